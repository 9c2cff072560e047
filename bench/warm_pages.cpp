// Takes mib MiB of memory from the system, writes every page and gives it
// back, so that a program started right after finds that much memory the
// machine already holds (on a virtual machine whose free memory goes back to
// its host after a few seconds, a fresh page costs a fetch from the host; see
// bench/bench_setup.sh, PAGES=warm).
//   build/warm_pages <mib>
// Code 1 on a bad call or when the memory cannot be had.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  char* end = nullptr;
  const long long mib = argc == 2 ? std::strtoll(argv[1], &end, 10) : -1;
  if (argc != 2 || end == argv[1] || *end != '\0' || mib <= 0) {
    std::fprintf(stderr, "usage: warm_pages <MiB>\n");
    return 1;
  }
  const auto bytes = static_cast<size_t>(mib) << 20;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    std::fprintf(stderr, "warm_pages: cannot map %lld MiB\n", mib);
    return 1;
  }
  // Huge pages where offered, as the program's grid blocks; pages the system
  // cannot populate ahead are written one by one.
#ifdef MADV_HUGEPAGE
  ::madvise(block, bytes, MADV_HUGEPAGE);
#endif
  bool populated = false;
#ifdef MADV_POPULATE_WRITE
  populated = ::madvise(block, bytes, MADV_POPULATE_WRITE) == 0;
#endif
  if (!populated) std::memset(block, 1, bytes);
  ::munmap(block, bytes);
  return 0;
}
