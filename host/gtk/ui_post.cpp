/*
 * Lets any thread queue work on the GLib main loop and check whether it is running on the thread
 * recorded as the UI thread. post boxes the callable on the heap as a one-shot idle source;
 * run_task calls it once and logs any exception, and free_task deletes it when GLib drops the
 * source.
 */
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "ui.hpp"

namespace veyra::ui {

namespace {

std::atomic<std::thread::id> ui_thread{};

using Task = std::move_only_function<void()>;

gboolean run_task(gpointer data) {
  try {
    (*static_cast<Task*>(data))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ui: a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ui: a task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

// Call this on the UI thread before relying on on_ui_thread, since the default id matches no
// running thread.
void bind_ui_thread() { ui_thread.store(std::this_thread::get_id()); }

bool on_ui_thread() { return ui_thread.load() == std::this_thread::get_id(); }

void post(std::move_only_function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), free_task);
}

namespace detail {
void not_on_ui_thread(const char* function) {
  std::fprintf(stderr, "ui: %s called off the UI thread\n", function);
  std::abort();
}
}  // namespace detail

}  // namespace veyra::ui
