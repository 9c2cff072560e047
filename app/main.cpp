#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

#include "app/programentry.h"

int main(int argc, char** argv) {
  // Threads waiting at the end of a parallel region sleep instead of
  // spinning: on a node shared by several processes (or other programs) a
  // spinning thread takes the core from the thread it waits for. The OpenMP
  // runtime reads its wait policy only when it is loaded, before main, so the
  // program starts itself once more with the default set (a policy or spin
  // count the user sets is kept; should the new start fail, the run goes on
  // with the runtime's own default).
  if (std::getenv("OMP_WAIT_POLICY") == nullptr && std::getenv("GOMP_SPINCOUNT") == nullptr &&
      setenv("OMP_WAIT_POLICY", "passive", 1) == 0)
    execv("/proc/self/exe", argv);
  // Large scratch blocks (formatted lines, transfer buffers) stay in the
  // process's heap when released, for the next file: fresh pages cost a fault
  // each, which on a virtual machine is far more than the work done on them.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return program_entry(argc, argv);
}
