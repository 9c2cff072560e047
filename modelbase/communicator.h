// The processes a run shares its grid with. Every transfer, reduction and
// barrier of the model goes through one handle, which the application sets
// once before the settings are read (all started processes unless it says
// otherwise) and which every model object takes from the settings. So a run,
// or a test, can work on part of the processes without any other change.
//
// The operations are the message-passing calls the model uses, with the
// element type taken from the C++ type; each maps to exactly one call of the
// library, so results stay the same bit for bit.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <type_traits>

template <class T>
MPI_Datatype mpi_type_of() {
  if constexpr (std::is_same_v<T, double>) return MPI_DOUBLE;
  else if constexpr (std::is_same_v<T, int>) return MPI_INT;
  else if constexpr (std::is_same_v<T, long>) return MPI_LONG;
  else if constexpr (std::is_same_v<T, long long>) return MPI_LONG_LONG;
  else if constexpr (std::is_same_v<T, unsigned>) return MPI_UNSIGNED;
  else if constexpr (std::is_same_v<T, char>) return MPI_CHAR;
  else static_assert(sizeof(T) == 0, "no message type for this element type");
}

class communicator {
 public:
  // All processes of the run.
  communicator();
  explicit communicator(MPI_Comm handle) : comm_(handle) {}

  MPI_Comm handle() const { return comm_; }
  // Ends every process of the job at once, whatever communicator the run
  // uses (a fault that leaves no way back).
  static void abort_all(int code);
  // 0 and 1 before the message-passing layer is started.
  int rank() const;
  int size() const;

  void barrier() const { MPI_Barrier(comm_); }

  template <class T>
  void broadcast(T* data, int count, int root) const {
    MPI_Bcast(data, count, mpi_type_of<T>(), root, comm_);
  }
  template <class T>
  void broadcast(T& value, int root) const {
    broadcast(&value, 1, root);
  }
  // Records of a derived type (see the record's own header for its type).
  void broadcast(void* data, int count, MPI_Datatype type, int root) const {
    MPI_Bcast(data, count, type, root, comm_);
  }

  // In place, every process gets the result.
  template <class T>
  void all_max(T* data, int count = 1) const {
    all_reduce(data, count, MPI_MAX);
  }
  template <class T>
  void all_min(T* data, int count = 1) const {
    all_reduce(data, count, MPI_MIN);
  }
  template <class T>
  void all_sum(T* data, int count = 1) const {
    all_reduce(data, count, MPI_SUM);
  }
  template <class T>
  T all_max(T value) const {
    all_max(&value);
    return value;
  }
  template <class T>
  T all_min(T value) const {
    all_min(&value);
    return value;
  }
  template <class T>
  T all_sum(T value) const {
    all_sum(&value);
    return value;
  }

  // Into out at root (out is not written elsewhere).
  template <class T>
  void sum_to(const T* in, T* out, int count, int root) const {
    MPI_Reduce(in, out, count, mpi_type_of<T>(), MPI_SUM, root, comm_);
  }
  template <class T>
  void max_to(const T* in, T* out, int count, int root) const {
    MPI_Reduce(in, out, count, mpi_type_of<T>(), MPI_MAX, root, comm_);
  }

  // Blocking point-to-point transfers.
  template <class T>
  void send(const T* data, int count, int to, int tag) const {
    MPI_Send(data, count, mpi_type_of<T>(), to, tag, comm_);
  }
  template <class T>
  void receive(T* data, int count, int from, int tag) const {
    MPI_Recv(data, count, mpi_type_of<T>(), from, tag, comm_, MPI_STATUS_IGNORE);
  }

 private:
  template <class T>
  void all_reduce(T* data, int count, MPI_Op op) const {
    MPI_Allreduce(MPI_IN_PLACE, data, count, mpi_type_of<T>(), op, comm_);
  }

  MPI_Comm comm_;
};
