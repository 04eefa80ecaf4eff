#pragma once
// The process's asynchronous runtime: an io_context run by worker threads (UDP listeners,
// command replies) and a separate pool for blocking work (sign-in calls that wait on the
// network or the credential store). Executors may be used from any thread.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace veyra {

class Runtime {
 public:
  /// Starts `workers` threads on the io_context (at least 2) and `blocking` pool threads.
  explicit Runtime(unsigned workers = default_workers(), unsigned blocking = 4);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Shutdown order: the destructor releases the work guard and stops the io_context and the
  // blocking pool; then the members are destroyed in reverse order: the worker jthreads join
  // first (declared last), the blocking pool joins, and the io_context destroys the handlers
  // still queued (listeners release their sockets there, without printing).
  ~Runtime();

  /// Stops the io_context and the blocking pool and joins every thread; handlers still queued
  /// are not run. Idempotent. Call it before destroying what running handlers refer to.
  void stop();

  /// As stop(), but waits at most `limit` for the blocking pool's running tasks. False when
  /// some still run: they may use anything, so the caller should end the process (std::_Exit)
  /// rather than destroy what they refer to; destroying the runtime waits for them.
  [[nodiscard]] bool stop_within(std::chrono::milliseconds limit);

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }

  static unsigned default_workers();

 private:
  // Stops the io_context and the blocking pool (queued handlers never run) and joins the
  // io_context's threads.
  void stop_accepting();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::shared_future<void> blocking_joined_;  // set by stop_within: the pool has been joined
  std::vector<std::jthread> workers_;
};

}  // namespace veyra
