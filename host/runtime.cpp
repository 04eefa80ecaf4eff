#include "runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

namespace veyra {

unsigned Runtime::default_workers() { return std::max(2u, std::thread::hardware_concurrency()); }

Runtime::Runtime(unsigned workers, unsigned blocking)
    : work_(asio::make_work_guard(io_)), blocking_(std::max(1u, blocking)) {
  workers = std::max(2u, workers);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      // A handler that throws must not take the process down: report it and keep serving.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "runtime: a task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "runtime: a task failed\n");
        }
      }
    });
  }
}

void Runtime::stop_accepting() {
  work_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void Runtime::stop() {
  stop_accepting();
  if (blocking_joined_.valid()) {
    blocking_joined_.wait();  // an earlier stop_within's helper is joining the pool
  } else {
    blocking_.join();
  }
}

bool Runtime::stop_within(std::chrono::milliseconds limit) {
  stop_accepting();
  if (!blocking_joined_.valid()) {
    // asio::thread_pool has no timed join: a helper joins it while this thread waits.
    auto joined = std::make_shared<std::promise<void>>();
    blocking_joined_ = joined->get_future().share();
    std::thread([this, joined] {
      blocking_.join();
      joined->set_value();
    }).detach();
  }
  return blocking_joined_.wait_for(limit) == std::future_status::ready;
}

Runtime::~Runtime() { stop(); }

}  // namespace veyra
