#include "runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace veyra {
namespace {

using namespace std::chrono_literals;

// Blocking work that runs until released, and tells when it has started.
struct HeldTask {
  std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

  void post_to(Runtime& runtime) {
    asio::post(runtime.blocking(), [started = started, released = released] {
      started->store(true);
      while (!released->load()) std::this_thread::sleep_for(5ms);
    });
    while (!started->load()) std::this_thread::sleep_for(5ms);
  }
};

TEST(Runtime, StopWithinGivesUpOnBlockingWorkThatOutlastsTheLimitAndWaitsForWorkThatEnds) {
  {
    Runtime runtime{2, 1};
    HeldTask task;
    task.post_to(runtime);
    EXPECT_FALSE(runtime.stop_within(100ms));
    EXPECT_FALSE(task.released->load());
    // Once the work ends, the pool is joined; destroying the runtime waits for that.
    task.released->store(true);
  }
  {
    Runtime runtime{2, 1};
    HeldTask task;
    task.post_to(runtime);
    std::thread releaser([&] {
      std::this_thread::sleep_for(100ms);
      task.released->store(true);
    });
    EXPECT_TRUE(runtime.stop_within(1h));
    releaser.join();
  }
}

}  // namespace
}  // namespace veyra
