#pragma once
// The one way onto the UI (GTK main) thread.

#include <functional>

namespace veyra::ui {

/// Records the calling thread as the UI thread. Called once by the process entry.
void bind_ui_thread();

/// True on the UI thread.
bool on_ui_thread();

/// Runs `fn` on the UI thread at the next main-loop turn; callable from any thread. Exceptions
/// thrown by `fn` are reported and swallowed (they must not unwind through C frames).
void post(std::move_only_function<void()> fn);

}  // namespace veyra::ui

/// Functions that touch GTK or WebKit start with this.
#define VEYRA_ASSERT_UI_THREAD()                                                       \
  do {                                                                                 \
    if (!::veyra::ui::on_ui_thread()) ::veyra::ui::detail::not_on_ui_thread(__func__); \
  } while (false)

namespace veyra::ui::detail {
[[noreturn]] void not_on_ui_thread(const char* function);
}
