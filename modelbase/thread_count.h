// The number of OpenMP threads a process starts with when the user does not
// set OMP_NUM_THREADS: the cores available to it. A process bound to its own
// cores takes all of them; processes that share one set of cores (started
// unbound on one node) divide it, so that a node never runs more threads
// than it has cores. Results do not depend on the thread count.
#pragma once

#include <mpi.h>
#include <sched.h>

// Threads of the process with local_index among `sharing` processes that
// share the same `cores` cores: an equal share, the first cores % sharing
// processes one more, at least 1.
int shared_core_threads(int cores, int sharing, int local_index) noexcept;

// The default thread count of the calling process with the affinity mask
// `mask`; collective over `node`, the processes of one node.
int default_thread_count(const cpu_set_t& mask, MPI_Comm node);

// Sets the process's thread count to default_thread_count of its own
// affinity mask unless OMP_NUM_THREADS is set. Collective over `world`.
void apply_default_thread_count(MPI_Comm world);
