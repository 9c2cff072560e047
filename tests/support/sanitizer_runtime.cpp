/*
 * Walks the objects loaded into the process with dl_iterate_phdr and returns the first path
 * containing "/libasan.so", or an empty string.
 */
#include "support/sanitizer_runtime.h"

#include <link.h>

std::string sanitizer_runtime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("/libasan.so") == std::string::npos) return 0;
        *static_cast<std::string*>(data) = name;
        // A nonzero return ends the walk at the first match.
        return 1;
      },
      &found);
  return found;
}
