/*
 * Reads and writes grid files through MPI-IO and makes every process agree on a failure. A failure
 * is a code with up to two entry texts: agreed_failure takes the failure of the lowest failing
 * rank to all processes, so settle_failures throws the same one everywhere and no process is left
 * waiting in a collective call. Transfers are cut into pieces of at most IO_PIECE bytes, so each
 * count fits an int. Writers get a shared temporary from open_shared_temporary, then write
 * scattered runs with mpi_write_runs or single spans with mpi_write_at.
 */
#include "modelbase/file_kind.h"
#include "modelbase/gridfile_mpi.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "modelbase/diagstream.h"
#include "modelbase/mapped_output.h"
#include "modelbase/modelobject.h"
#include "modelbase/outputfile.h"

namespace {

// Largest piece of one MPI-IO call, well inside an int count. [bytes]
constexpr long long IO_PIECE = 1LL << 30;

// The length goes first so that receivers can size text before the pieces arrive; every process
// must call this with the same root.
void broadcast_string_from(const communicator& comm, std::string& text, int root) {
  long long length = static_cast<long long>(text.size());
  comm.broadcast(length, root);
  text.resize(static_cast<size_t>(length));
  long long done = 0;
  while (done < length) {
    const int n = static_cast<int>(std::min(length - done, IO_PIECE));
    comm.broadcast(text.data() + done, n, root);
    done += n;
  }
}

// name as seen from any working folder: relative names get this process's
// working folder in front.
std::string absolute_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  // PATH_MAX + 1 bytes hold the longest folder and its terminator, and the string is then cut at
  // the first NUL; when getcwd fails, the name is returned as given.
  std::string folder(PATH_MAX + 1, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return name;
  folder.resize(std::strlen(folder.c_str()));
  return folder + "/" + name;
}

}  // namespace

// Writes the entries that are not empty, then throws the code itself, so the catcher gets the
// number and not the texts.
void throw_failure(DiagStream& diag, const file_failure& failure) {
  if (!failure.text.empty()) diag_entry(diag, "FATAL: ", failure.text);
  if (!failure.detail.empty()) diag_entry(diag, "FATAL: ", failure.detail);
  throw failure.code;
}

file_failure agreed_failure(const communicator& comm, const file_failure& mine) {
  // A process without a failure offers INT_MAX, so the minimum is the lowest failing rank.
  // Example: ranks 2 and 5 fail, all_min gives 2, and every process takes rank 2's code and texts.
  const int me = mine.code != 0 ? comm.rank() : INT_MAX;
  const int lowest = comm.all_min(me);
  if (lowest == INT_MAX) return {};
  file_failure agreed = mine;
  comm.broadcast(agreed.code, lowest);
  broadcast_string_from(comm, agreed.text, lowest);
  broadcast_string_from(comm, agreed.detail, lowest);
  return agreed;
}

void settle_failures(const communicator& comm, DiagStream& diag, const file_failure& mine) {
  const file_failure agreed = agreed_failure(comm, mine);
  if (agreed.code != 0) throw_failure(diag, agreed);
}

void broadcast_string(const communicator& comm, std::string& text, int root) {
  broadcast_string_from(comm, text, root);
}

// Opens with MPI_COMM_SELF, so a failure stays local until the caller settles it; the rank is
// named because each process may see a different file.
file_failure open_own_reader(const communicator& comm, const std::string& path, MPI_File& file) {
  file = MPI_FILE_NULL;
  // Each process reaches the file from its own working folder.
  const std::string kind = unreadable_kind_text("grid file", path);
  if (!kind.empty())
    return {21, kind + " (process " + std::to_string(comm.rank()) + ")"};
  const int opened =
      MPI_File_open(MPI_COMM_SELF, path.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &file);
  if (opened == MPI_SUCCESS) return {};
  file = MPI_FILE_NULL;
  return {21, "error opening " + path + mpi_error_text(opened) + " (process " +
                  std::to_string(comm.rank()) + ")"};
}

// Collective: true only when every process opened path. Each process closes its own handle.
bool every_process_opens(const communicator& comm, const std::string& path) {
  MPI_File file;
  const int mine = open_own_reader(comm, path, file).code == 0 ? 1 : 0;
  if (mine != 0) MPI_File_close(&file);
  return comm.all_min(mine) != 0;
}

std::string mpi_error_text(int mpi_error) {
  // The text starts with ": " so that it can follow a path directly; it is empty on success or
  // when MPI gives no text for the code.
  if (mpi_error == MPI_SUCCESS) return "";
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  if (MPI_Error_string(mpi_error, text, &length) != MPI_SUCCESS) return "";
  return ": " + std::string(text, static_cast<size_t>(length));
}

// Returns the bytes read; the result is less than bytes after a failing call or at the end of the
// file, and the caller compares the two.
long long mpi_read_at(MPI_File file, long long offset, unsigned char* buffer, long long bytes) {
  long long done = 0;
  while (done < bytes) {
    const int n = static_cast<int>(std::min(bytes - done, IO_PIECE));
    MPI_Status status;
    if (MPI_File_read_at(file, static_cast<MPI_Offset>(offset + done), buffer + done, n, MPI_BYTE,
                         &status) != MPI_SUCCESS)
      break;
    int got = 0;
    MPI_Get_count(&status, MPI_BYTE, &got);
    if (got <= 0) break;
    done += got;
    if (got < n) break;
  }
  return done;
}

// Writes buffer as one contiguous stream onto the runs, each an offset from data_start and a
// length; the file view makes the runs the only bytes the stream reaches. Collective: every
// process must call it, even with no runs. reason keeps the first error text.
bool mpi_write_runs(const communicator& comm, MPI_File file, long long data_start,
                    const byte_runs& runs, const std::vector<unsigned char>& buffer,
                    std::string& reason) {
  reason.clear();
  auto note = [&](int mpi_error) {
    if (reason.empty()) reason = mpi_error_text(mpi_error);
  };
  // A run longer than an int count is split.
  std::vector<int> lengths;
  std::vector<MPI_Aint> offsets;
  for (const auto& [offset, length] : runs) {
    for (long long done = 0; done < length; done += IO_PIECE) {
      offsets.push_back(static_cast<MPI_Aint>(offset + done));
      lengths.push_back(static_cast<int>(std::min(length - done, IO_PIECE)));
    }
  }
  bool ok = true;
  MPI_Datatype view = MPI_BYTE;
  const bool own_type = !lengths.empty();
  if (own_type) {
    int made = MPI_Type_create_hindexed(static_cast<int>(lengths.size()), lengths.data(),
                                        offsets.data(), MPI_BYTE, &view);
    if (made == MPI_SUCCESS) made = MPI_Type_commit(&view);
    ok = made == MPI_SUCCESS;
    // A process whose type failed still sets a view and joins every round below with total 0, so
    // the others are not left waiting.
    if (!ok) {
      note(made);
      view = MPI_BYTE;
    }
  }
  const int viewed = MPI_File_set_view(file, static_cast<MPI_Offset>(data_start), MPI_BYTE, view,
                                       "native", MPI_INFO_NULL);
  if (viewed != MPI_SUCCESS) {
    ok = false;
    note(viewed);
  }
  // The collective write needs the same number of calls everywhere.
  const long long total = ok ? static_cast<long long>(buffer.size()) : 0;
  // The number of rounds follows the largest buffer of all processes, and a process that is done
  // passes n = 0. Example: buffers of 2^30 + 5 and 0 bytes give two rounds; the first writes 2^30
  // and 0 bytes, the second 5 and 0.
  const long long longest = comm.all_max(total);
  long long done = 0;
  for (long long round = 0; round < longest; round += IO_PIECE) {
    const int n = static_cast<int>(std::clamp(total - done, 0LL, IO_PIECE));
    MPI_Status status;
    const int wrote = MPI_File_write_all(file, buffer.data() + done, n, MPI_BYTE, &status);
    if (wrote != MPI_SUCCESS) {
      ok = false;
      note(wrote);
    } else {
      int written = 0;
      MPI_Get_count(&status, MPI_BYTE, &written);
      if (written != n) {
        ok = false;
        // No error code: the layer took fewer bytes than it was given.
        if (reason.empty())
          reason = ": " + std::to_string(written) + " of " + std::to_string(n) + " bytes written";
      }
    }
    done += n;
  }
  if (own_type) MPI_Type_free(&view);
  return ok;
}

std::string output_create_error(const std::string& path, const std::string& mode,
                                const std::string& reason) {
  return "error creating " + path + reason + " for writing in " + mode + " mode.";
}

std::string output_write_error(const std::string& path, const std::string& reason) {
  return "write error " + path + reason + " ! (18)";
}

// The process given pending creates the temporary and sends out its absolute name and the in-place
// flag. Each process then checks alone that it can open the name, and only then comes the
// collective open. When mapped is given and blocks could be reserved, the name goes to mapped and
// MPI_FILE_NULL is returned.
MPI_File open_shared_temporary(const communicator& comm, DiagStream& diag, const std::string& path,
                               const std::string& mode, pending_file* pending, long long bytes,
                               file_failure& failure, std::string* mapped) {
  std::string temporary;
  int reserved = 0;
  int in_place = 0;
  if (pending != nullptr) {
    if (pending->create()) {
      // The others open it by this name from their own working folders.
      temporary = absolute_name(pending->temporary());
      in_place = pending->in_place() ? 1 : 0;
      if (mapped != nullptr && in_place == 0)
        reserved = mapped_output::reserve_blocks(temporary, bytes) ? 1 : 0;
    } else {
      // EIO is used when create left errno at 0.
      const int error = errno != 0 ? errno : EIO;
      // Refused as it was opened: as its claim would be.
      const std::string refusal = pending->refusal();
      if (!refusal.empty())
        failure = {HELD_BY_ANOTHER_RUN_CODE, refusal};
      else
        failure = {26, output_create_error(path, mode, errno_text(error))};
    }
  }
  // These broadcasts come before the settling, so every process makes the same calls whether or
  // not the creation failed.
  broadcast_string(comm, temporary);
  comm.broadcast(in_place, 0);
  settle_failures(comm, diag, failure);
  if (mapped != nullptr) {
    // reserved is only known on rank 0, so it is broadcast and every process takes the same
    // return.
    comm.broadcast(reserved, 0);
    mapped->clear();
    if (reserved != 0) {
      *mapped = temporary;
      return MPI_FILE_NULL;
    }
  }
  // Each process first opens it alone: a collective open that fails on one
  // process only would leave the others waiting in it.
  MPI_File file;
  int opened =
      MPI_File_open(MPI_COMM_SELF, temporary.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
  if (opened == MPI_SUCCESS)
    MPI_File_close(&file);
  else
    failure = {26, output_create_error(path, mode,
                                       mpi_error_text(opened) + " (process " +
                                           std::to_string(comm.rank()) + ")")};
  settle_failures(comm, diag, failure);
  opened = MPI_File_open(comm.handle(), temporary.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
  if (opened != MPI_SUCCESS) failure = {26, output_create_error(path, mode, mpi_error_text(opened))};
  settle_failures(comm, diag, failure);
  // A device (/dev/null) takes the pieces where they fall, unsized.
  if (in_place != 0) return file;
  // A failed size is put into failure but not settled here: the file is returned open, and the
  // caller must settle the failure.
  const int sized = MPI_File_set_size(file, static_cast<MPI_Offset>(bytes));
  if (sized != MPI_SUCCESS) failure = {18, output_write_error(path, mpi_error_text(sized))};
  return file;
}

// Writes without the other processes. It stops after the first failed or short piece, and it
// writes nothing when failure already holds a code, so the first failure is the one that stays.
void mpi_write_at(MPI_File file, long long offset, const void* data, long long bytes,
                  const std::string& path, file_failure& failure) {
  const auto* from = static_cast<const char*>(data);
  for (long long done = 0; done < bytes && failure.code == 0;) {
    const int n = static_cast<int>(std::min(bytes - done, IO_PIECE));
    MPI_Status status;
    int written = 0;
    int wrote = MPI_File_write_at(file, static_cast<MPI_Offset>(offset + done),
                                  const_cast<char*>(from + done), n, MPI_BYTE, &status);
    // A piece that wrote fewer bytes than it was given also fails with code 18.
    if (wrote == MPI_SUCCESS) wrote = MPI_Get_count(&status, MPI_BYTE, &written);
    if (wrote != MPI_SUCCESS)
      failure = {18, output_write_error(path, mpi_error_text(wrote))};
    else if (written != n)
      failure = {18, output_write_error(path, ": " + std::to_string(written) + " of " +
                                                  std::to_string(n) + " bytes written")};
    done += n;
  }
}
