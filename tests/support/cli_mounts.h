// Mounts for black-box tests that need a file system to refuse something
// also to root, which the CI runs as: a tmpfs of a given size (a disk that is
// full once the run's first files are on it), and a file bound onto itself
// (a mount point: no rename moves or replaces it, as with an immutable file
// or another user's file in a sticky folder). Mounting needs root; where it
// is refused, mounted() is false and the test skips with skip_reason(). The
// mount ends with the object, whatever the test did.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

#include "support/cli_support.h"

class cli_mount {
 public:
  cli_mount(const cli_mount&) = delete;
  cli_mount& operator=(const cli_mount&) = delete;
  ~cli_mount() { unmount(); }

  // A tmpfs of size bytes (whole pages) on the folder.
  static cli_mount tmpfs(const std::string& folder, long size) {
    return cli_mount(folder, "mount -t tmpfs -o size=" + std::to_string(size) + " tmpfs " +
                                 shell_quote(folder));
  }
  // The file bound onto itself.
  static cli_mount bound_onto_itself(const std::string& file) {
    return cli_mount(file, "mount --bind " + shell_quote(file) + " " + shell_quote(file));
  }

  bool mounted() const { return mounted_; }
  // Ends the mount now.
  void unmount() {
    if (!mounted_) return;
    mounted_ = false;
    const std::string quoted = shell_quote(point_);
    // A busy mount is detached instead, so that none outlives the test.
    if (std::system(("umount " + quoted + " 2>/dev/null").c_str()) != 0)
      [[maybe_unused]] const int detached = std::system(("umount -l " + quoted).c_str());
  }
  std::string skip_reason() const { return "mounting is not permitted here (" + command_ + ")"; }

 private:
  cli_mount(std::string point, std::string command)
      : point_(std::move(point)), command_(std::move(command)) {
    mounted_ = std::system((command_ + " 2>/dev/null").c_str()) == 0;
  }
  std::string point_;
  std::string command_;
  bool mounted_ = false;
};
