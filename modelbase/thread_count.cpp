#include "modelbase/thread_count.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

int shared_core_threads(int cores, int sharing, int local_index) noexcept {
  cores = std::max(cores, 1);
  sharing = std::max(sharing, 1);
  const int extra = local_index < cores % sharing ? 1 : 0;
  return std::max(1, cores / sharing + extra);
}

int default_thread_count(const cpu_set_t& mask, MPI_Comm node) {
  int size = 1;
  int rank = 0;
  MPI_Comm_size(node, &size);
  MPI_Comm_rank(node, &rank);
  std::vector<cpu_set_t> masks(static_cast<size_t>(size));
  MPI_Allgather(&mask, static_cast<int>(sizeof(cpu_set_t)), MPI_BYTE, masks.data(),
                static_cast<int>(sizeof(cpu_set_t)), MPI_BYTE, node);
  // Only processes with the very same cores share them; a process bound to
  // cores of its own keeps them all.
  int sharing = 0;
  int local_index = 0;
  for (int k = 0; k < size; ++k) {
    if (!CPU_EQUAL(&masks[static_cast<size_t>(k)], &mask)) continue;
    ++sharing;
    if (k < rank) ++local_index;
  }
  return shared_core_threads(CPU_COUNT(&mask), sharing, local_index);
}

void apply_default_thread_count(MPI_Comm world) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
    CPU_ZERO(&mask);
    const int procs = std::min(omp_get_num_procs(), static_cast<int>(CPU_SETSIZE));
    for (int c = 0; c < procs; ++c) CPU_SET(c, &mask);
  }
  // Every process takes part, whatever its environment says, so that the
  // collective calls match on every process.
  MPI_Comm node = MPI_COMM_NULL;
  MPI_Comm_split_type(world, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  const int threads = default_thread_count(mask, node);
  MPI_Comm_free(&node);
  const char* user = std::getenv("OMP_NUM_THREADS");
  if (user == nullptr || *user == '\0') omp_set_num_threads(threads);
}
