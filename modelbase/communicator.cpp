/*
 * Keeps the handle and answers rank and size, with rank 0 of 1 whenever the message-passing layer
 * is not running.
 */
#include "modelbase/communicator.h"

communicator::communicator() : comm_(MPI_COMM_WORLD) {}

void communicator::abort_all(int code) {
  MPI_Abort(MPI_COMM_WORLD, code);
}

namespace {

// True only between initialization and finalization, the span in which rank and size may be asked.
bool started() {
  int initialized = 0;
  int finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  return initialized != 0 && finalized == 0;
}

}  // namespace

int communicator::rank() const {
  int rank = 0;
  if (started()) MPI_Comm_rank(comm_, &rank);
  return rank;
}

int communicator::size() const {
  int size = 1;
  if (started()) MPI_Comm_size(comm_, &size);
  return size;
}
