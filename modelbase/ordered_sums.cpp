/*
 * Sums values over processes in one fixed rank order. add_in_row_order sends a running vector from
 * process 0 to the highest rank, then down rank by rank, with each process adding its own share
 * and rank 0 ending with the total. The zone-record helpers ride on it by packing each record as a
 * count, sum and weight triple. The remaining functions make all processes agree: an exact sum
 * through a custom reduction, the value at the lowest noted position, the first failing cell to
 * rethrow, and codes in order of first appearance.
 */
#include "modelbase/ordered_sums.h"

#include <string>
#include <utility>

namespace {

// Separate tags keep the running and carried messages between the same pair of ranks from matching
// each other's receives.
constexpr int FIRST_RUNNING_TAG = 32461;  // process 0 to the highest rank
constexpr int RUNNING_TAG = 32462;        // down from rank to rank
constexpr int CARRIED_TAG = 32463;
constexpr int CELL_ENTRIES_TAG = 32464;  // a failing cell's entries to process 0

// Probes first to learn the message length, so the receiver needs no size in advance; it blocks
// until a message with this tag from source arrives.
std::vector<double> receive_doubles(MPI_Comm comm, int source, int tag) {
  MPI_Status status;
  MPI_Probe(source, tag, comm, &status);
  int count = 0;
  MPI_Get_count(&status, MPI_DOUBLE, &count);
  std::vector<double> values(static_cast<size_t>(count));
  MPI_Recv(values.data(), count, MPI_DOUBLE, source, tag, comm, MPI_STATUS_IGNORE);
  return values;
}

void send_doubles(MPI_Comm comm, const std::vector<double>& values, int dest, int tag) {
  MPI_Send(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, dest, tag, comm);
}

// An element-wise exact_sum addition used as a custom reduction; it is registered as commutative
// (the 1 in MPI_Op_create).
void add_exact(void* in, void* inout, int* count, MPI_Datatype*) {
  const exact_sum* a = static_cast<const exact_sum*>(in);
  exact_sum* b = static_cast<exact_sum*>(inout);
  for (int i = 0; i < *count; ++i) b[i] += a[i];
}

}  // namespace

// Traced for 3 processes: rank 0 sends its running to rank 2. Rank 2 adds its share and passes
// running and carried to rank 1, which adds and passes them to rank 0, which adds last. Only rank
// 0's starting running counts, because every other rank's is overwritten. With a single process,
// add_own runs directly with an empty carried.
void add_in_row_order(MPI_Comm comm, std::vector<double>& running, const add_own_share& add_own) {
  int rank = 0, processes = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &processes);
  std::vector<double> carried;
  if (processes == 1) {
    add_own(running, carried);
    return;
  }
  const int highest = processes - 1;
  if (rank == 0) send_doubles(comm, running, highest, FIRST_RUNNING_TAG);
  if (rank == highest) {
    running = receive_doubles(comm, 0, FIRST_RUNNING_TAG);
  } else {
    running = receive_doubles(comm, rank + 1, RUNNING_TAG);
    carried = receive_doubles(comm, rank + 1, CARRIED_TAG);
  }
  add_own(running, carried);
  // Rank 0 sends nothing on, so it alone ends holding the full result.
  if (rank > 0) {
    send_doubles(comm, running, rank - 1, RUNNING_TAG);
    send_doubles(comm, carried, rank - 1, CARRIED_TAG);
  }
}

void pack_zone_records(const std::vector<zone_record*>& records, std::vector<double>& running) {
  // The layout is three doubles per record: count, sum and weight.
  running.resize(3 * records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    running[3 * i] = records[i]->count;
    running[3 * i + 1] = records[i]->sum;
    running[3 * i + 2] = records[i]->weight;
  }
}

void unpack_zone_records(const std::vector<double>& running,
                         const std::vector<zone_record*>& records) {
  // Stops at whichever runs out first, records or complete triples, so a short running leaves
  // trailing records unchanged.
  for (size_t i = 0; i < records.size() && 3 * i + 2 < running.size(); ++i) {
    records[i]->count = running[3 * i];
    records[i]->sum = running[3 * i + 1];
    records[i]->weight = running[3 * i + 2];
  }
}

// Adds this process's own record values into the incoming sums, skipping zeros, before its cells
// are added.
void join_held_values(const std::vector<zone_record*>& records, std::vector<double>& running) {
  std::vector<double> held;
  pack_zone_records(records, held);
  for (size_t i = 0; i < held.size() && i < running.size(); ++i)
    if (held[i] != 0) running[i] += held[i];
}

void add_records_in_row_order(MPI_Comm comm, const std::vector<zone_record*>& records,
                              const std::function<void()>& add_own_cells) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  std::vector<double> running;
  // Rank 0 seeds the chain with its records. Other ranks instead join their held values on
  // arrival, so no process's values are counted twice.
  if (rank == 0) pack_zone_records(records, running);
  add_in_row_order(comm, running, [&](std::vector<double>& sums, std::vector<double>&) {
    if (rank != 0) join_held_values(records, sums);
    unpack_zone_records(sums, records);
    add_own_cells();
    pack_zone_records(records, sums);
  });
  // Clears the non-zero ranks' records afterwards, so only rank 0's records carry the totals.
  if (rank != 0)
    for (zone_record* z : records) z->count = z->sum = z->weight = 0;
}

// Reduces the records as opaque bytes with add_exact, in place, so every process ends with the
// all-process sums. The type and operation are created and freed on each call.
void sum_exact_over_processes(MPI_Comm comm, std::vector<exact_sum>& values) {
  MPI_Datatype type;
  MPI_Type_contiguous(static_cast<int>(sizeof(exact_sum)), MPI_BYTE, &type);
  MPI_Type_commit(&type);
  MPI_Op op;
  MPI_Op_create(&add_exact, 1, &op);
  MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), type, op, comm);
  MPI_Op_free(&op);
  MPI_Type_free(&type);
}

first_noted first_over_processes(MPI_Comm comm, long long position, double value) {
  first_noted first{position, 0.0};
  // The lowest position wins. Each process holding exactly that position contributes its value, so
  // ties are summed. Example: positions 7 (value 2.5) and 4 (value 1.0) give position 4 and value
  // 1.0 on every process.
  MPI_Allreduce(MPI_IN_PLACE, &first.position, 1, MPI_LONG_LONG, MPI_MIN, comm);
  if (first.position == NOT_SEEN) return first;
  first.value = first.position == position ? value : 0.0;
  MPI_Allreduce(MPI_IN_PLACE, &first.value, 1, MPI_DOUBLE, MPI_SUM, comm);
  return first;
}

void rethrow_first_over_processes(MPI_Comm comm, cell_failures& failures, DiagStream& diag,
                                  const std::function<void(int64_t key)>& name_cell) {
  // Alone, or without the message-passing layer (a module driven by a
  // benchmark), there is nobody to agree with.
  int started = 0;
  // Checks that MPI is initialised before asking for the size, since MPI_Comm_size cannot be
  // called before MPI_Init.
  MPI_Initialized(&started);
  int processes = 1;
  if (started != 0) MPI_Comm_size(comm, &processes);
  if (processes == 1) {
    failures.rethrow_first(name_cell);
    return;
  }
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // The first failing cell and the process that holds it; the lowest rank
  // among equal keys (a thread's work arrays, before any cell).
  struct {
    // The long-then-int layout matches MPI_LONG_INT, and MPI_MINLOC picks the smallest key,
    // breaking ties by lowest rank.
    long key;
    int rank;
  } mine{failures.failed() ? static_cast<long>(failures.first_key()) : static_cast<long>(NOT_SEEN),
         rank},
      first{};
  MPI_Allreduce(&mine, &first, 1, MPI_LONG_INT, MPI_MINLOC, comm);
  if (first.key == static_cast<long>(NOT_SEEN)) return;
  int code = rank == first.rank ? failures.first_code() : 0;
  // Broadcasts the code from the holder so every rank throws the same code.
  MPI_Bcast(&code, 1, MPI_INT, first.rank, comm);
  diag.note_agreed_failure();
  // A holder other than rank 0 packs its cell's entries and sends them to rank 0 before
  // throw_first.
  if (rank == first.rank) {
    if (rank == 0) failures.rethrow_first(name_cell);
    const std::string entries = failures.packed_first(name_cell);
    MPI_Send(entries.data(), static_cast<int>(entries.size()), MPI_CHAR, 0, CELL_ENTRIES_TAG, comm);
    failures.throw_first();
  }
  // Rank 0, when not the holder, sizes the packed entries by probing, then replays them into its
  // own diagnostics before throwing the agreed code.
  if (rank == 0) {
    MPI_Status status;
    MPI_Probe(first.rank, CELL_ENTRIES_TAG, comm, &status);
    int bytes = 0;
    MPI_Get_count(&status, MPI_CHAR, &bytes);
    std::string entries(static_cast<size_t>(bytes), '\0');
    MPI_Recv(entries.data(), bytes, MPI_CHAR, first.rank, CELL_ENTRIES_TAG, comm,
             MPI_STATUS_IGNORE);
    diag_pieces pieces = unpack_diag_pieces(entries, diag);
    replay_diag_pieces(pieces);
  }
  throw code;
}

std::vector<int> codes_in_row_order(MPI_Comm comm, long long& first_invalid,
                                    std::vector<long long>& first_seen) {
  // Both arrays are overwritten in place with their minima over all processes.
  MPI_Allreduce(MPI_IN_PLACE, &first_invalid, 1, MPI_LONG_LONG, MPI_MIN, comm);
  MPI_Allreduce(MPI_IN_PLACE, first_seen.data(), static_cast<int>(first_seen.size()),
                MPI_LONG_LONG, MPI_MIN, comm);
  std::vector<std::pair<long long, int>> appearance;  // (first position, code)
  // Keeps only codes first seen before the first invalid position and sorts them by position, then
  // code. Example: first_seen {9, 3} with first_invalid 8 returns [1].
  for (size_t code = 0; code < first_seen.size(); ++code)
    if (first_seen[code] < first_invalid)
      appearance.emplace_back(first_seen[code], static_cast<int>(code));
  std::sort(appearance.begin(), appearance.end());
  std::vector<int> codes;
  codes.reserve(appearance.size());
  for (const auto& entry : appearance) codes.push_back(entry.second);
  return codes;
}
