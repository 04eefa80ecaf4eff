#pragma once
// Runs a test body in a child process that sees a tiny private file system (a tmpfs of a few
// dozen KiB mounted in its own mount namespace), so that writes really fail with ENOSPC.
// The body returns 0 on success or a failure code; kSmallDiskUnavailable when the machine
// allows no namespaces (the test is then skipped).

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace veyra::testing_support {

inline constexpr int kSmallDiskUnavailable = 77;

namespace detail {
inline bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}
}  // namespace detail

/// Exit status of the child: the body's result, kSmallDiskUnavailable, or 100+signal.
inline int run_on_small_disk(std::size_t bytes, const std::function<int(const std::filesystem::path&)>& body) {
  const pid_t child = ::fork();
  if (child < 0) return kSmallDiskUnavailable;
  if (child == 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kSmallDiskUnavailable);
      detail::write_file("/proc/self/setgroups", "deny");
      if (!detail::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !detail::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        ::_exit(kSmallDiskUnavailable);
      }
    } else if (::unshare(CLONE_NEWNS) != 0) {
      ::_exit(kSmallDiskUnavailable);
    }
    char dir[] = "/tmp/veyra-small-disk-XXXXXX";
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !::mkdtemp(dir)) {
      ::_exit(kSmallDiskUnavailable);
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir, "tmpfs", 0, options.c_str()) != 0) {
      ::rmdir(dir);
      ::_exit(kSmallDiskUnavailable);
    }
    int status = 1;
    try {
      status = body(dir);
    } catch (...) {
      status = 99;
    }
    ::umount(dir);
    ::rmdir(dir);
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return kSmallDiskUnavailable;
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace veyra::testing_support
