#pragma once
// Runs one blocking Secret Service call on a worker thread under a watchdog, so a daemon that
// does not answer never holds the caller longer than the watchdog (plus a short grace while the
// cancelled call returns), and a closed gate (shutdown) releases the caller at once.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace signin::keyring {

// A failed call: the credential layer's message, whether the D-Bus connection looked dead, and
// whether the call ended because it was cancelled.
struct Failure {
  std::string message;
  bool connection_dead = false;
  bool cancelled = false;
};

template <class T>
using Attempt = std::expected<T, Failure>;

// Shared by a store and the worker threads of its calls; closed once, for shutting down.
struct CallGate {
  std::mutex mutex;  // guards closed and the results of the calls waiting on it
  std::condition_variable changed;
  bool closed = false;

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    changed.notify_all();
  }
};

struct GCancellableUnref {
  void operator()(GCancellable* c) const noexcept { g_object_unref(c); }
};

inline constexpr std::chrono::milliseconds kCancelGrace{2'000};

// Runs `op` on a worker thread; `retry` decides whether a failed first attempt gets a second
// one (after `before_retry`). The caller waits at most `watchdog`, then cancels the call and
// waits up to `grace` for it to return: a result that arrives then is kept, a cancelled one
// reports the watchdog. A closed gate cancels the call and fails it without waiting.
template <class T>
Attempt<T> run_guarded(const std::shared_ptr<CallGate>& gate,
                       std::function<Attempt<T>(GCancellable*)> op,
                       std::chrono::milliseconds watchdog,
                       std::chrono::milliseconds grace = kCancelGrace,
                       std::function<bool(const Failure&)> retry = {},
                       std::function<void()> before_retry = {}) {
  const Failure closed{"the credential store is shutting down", false, true};
  struct Call {
    std::optional<Attempt<T>> result;  // guarded by the gate's mutex
    std::unique_ptr<GCancellable, GCancellableUnref> cancellable{g_cancellable_new()};
  };
  auto call = std::make_shared<Call>();
  {
    std::lock_guard lock(gate->mutex);
    if (gate->closed) return std::unexpected(closed);
  }
  std::thread([gate, call, op = std::move(op), retry = std::move(retry),
               before_retry = std::move(before_retry)] {
    GCancellable* cancellable = call->cancellable.get();
    Attempt<T> result = std::unexpected(Failure{"the credential store failed unexpectedly"});
    try {
      result = op(cancellable);
      if (!result && retry && retry(result.error()) && !g_cancellable_is_cancelled(cancellable)) {
        if (before_retry) before_retry();
        result = op(cancellable);
      }
    } catch (...) {
      // Reported as the failure above: an exception must not end the process from this thread.
    }
    std::lock_guard lock(gate->mutex);
    call->result = std::move(result);
    gate->changed.notify_all();
  }).detach();

  std::unique_lock lock(gate->mutex);
  bool settled = gate->changed.wait_for(lock, watchdog,
                                        [&] { return call->result.has_value() || gate->closed; });
  if (!settled || !call->result) {
    bool shutting_down = gate->closed;
    lock.unlock();
    g_cancellable_cancel(call->cancellable.get());
    lock.lock();
    if (!shutting_down) {
      // A cancelled call returns promptly; waiting for it keeps the next call from overlapping,
      // and a real answer that arrives meanwhile is still an answer.
      gate->changed.wait_for(lock, grace, [&] { return call->result.has_value(); });
    }
    if (!call->result || (!*call->result && call->result->error().cancelled)) {
      if (shutting_down || gate->closed) return std::unexpected(closed);
      return std::unexpected(Failure{"the Secret Service did not answer within " +
                                     std::to_string(watchdog.count() / 1000) + " s"});
    }
  }
  return std::move(*call->result);
}

}  // namespace signin::keyring
