/*
 * Starts the identity provider as a child process and reads its stdout line by line on a thread.
 * The constructor waits until the "listening" line gives the issuer and port. The constructor, the
 * reader thread, count_lines and output share lines_ and ended_ under mutex_, and changed_ wakes
 * the waiting constructor. stop, run by the destructor, ends the whole process group, closes the
 * provider's stdin and only then joins the reader.
 */
#include "support/provider_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace signin::testing {

// VEYRA_SOURCE_DIR is a macro that must be defined when this file is compiled.
std::string source_dir() { return VEYRA_SOURCE_DIR; }

std::string headless_browser_command() {
  return source_dir() + "/services/identity/headless-browser.sh";
}

ProviderProcess::ProviderProcess(std::vector<std::string> extra_args) {
  int pipe_fds[2];
  int stdin_fds[2];
  // Both pipes are close-on-exec, so only the ends duplicated onto stdin and stdout reach the
  // child.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0 || ::pipe2(stdin_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The provider ends when its stdin closes, so it never outlives this process.
  std::vector<std::string> args{source_dir() + "/node_modules/.bin/tsx",
                                source_dir() + "/services/identity/main.ts", "--port", "0",
                                "--exit-with-stdin"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stdin_fds[0], STDIN_FILENO);
  // A glibc extension: the child runs from the source directory.
  posix_spawn_file_actions_addchdir_np(&actions, source_dir().c_str());
  // Its own process group, so stopping it also stops the node process under tsx.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, so kill(-pid_) reaches tsx and the node process
  // under it.
  posix_spawnattr_setpgroup(&attributes, 0);
  int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  ::close(stdin_fds[0]);
  // The parent keeps only the write end of stdin; closing it in stop tells the provider to exit.
  in_fd_ = stdin_fds[1];
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("could not start the identity provider");
  }
  out_fd_ = pipe_fds[0];
  reader_ = std::thread([this] { read_output(); });

  const std::string marker = "identity: listening on ";
  std::unique_lock lock(mutex_);
  bool ready = changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    for (const auto& line : lines_) {
      if (line.rfind(marker, 0) == 0) {
        issuer_ = line.substr(marker.size());
        return true;
      }
    }
    return ended_;
  });
  if (!ready || issuer_.empty()) {
    // Unlocked first because stop joins the reader, which needs mutex_ to finish.
    lock.unlock();
    stop();
    throw std::runtime_error("the identity provider did not start");
  }
  // The port is the text after the last colon, 41234 in the example above.
  port_ = std::stoi(issuer_.substr(issuer_.rfind(':') + 1));
}

ProviderProcess::~ProviderProcess() { stop(); }

// Splits the output into lines and wakes waiters after each one. At end of file, text after the
// last newline is dropped and ended_ is set.
void ProviderProcess::read_output() {
  std::string pending;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

// Counts matching lines, not occurrences: a line holding text twice counts once.
size_t ProviderProcess::count_lines(const std::string& text) {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& line : lines_) count += line.find(text) != std::string::npos;
  return count;
}

std::string ProviderProcess::output() {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& line : lines_) all += line + "\n";
  return all;
}

// Sends SIGTERM to the group and polls every 20 ms for up to 5 s, then sends SIGKILL and waits.
// Setting fds and pid to -1 makes a second call do nothing. The reader is joined only after the
// child has exited, once its pipe reaches end of file.
void ProviderProcess::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

}  // namespace signin::testing
