#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace signin::testing {

// The repository root, wherever the test runs from.
std::string source_dir();
// $BROWSER value that runs the headless test browser.
std::string headless_browser_command();

// The local identity provider (services/identity) as a child process on a free port of
// 127.0.0.1. Its stdout lines are kept so tests can count what it did.
class ProviderProcess {
 public:
  explicit ProviderProcess(std::vector<std::string> extra_args = {});
  ~ProviderProcess();
  ProviderProcess(const ProviderProcess&) = delete;
  ProviderProcess& operator=(const ProviderProcess&) = delete;

  const std::string& issuer() const { return issuer_; }
  int port() const { return port_; }
  // Number of stdout lines containing `text` so far.
  size_t count_lines(const std::string& text);
  // Everything it printed so far.
  std::string output();
  void stop();

 private:
  void read_output();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::string issuer_;
  int port_ = 0;
  std::mutex mutex_;  // guards lines_, ready_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace signin::testing
