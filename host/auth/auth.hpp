#pragma once
// Entry points of the host's sign-in module, called by the application's setup step and by the
// menu. The sign-in commands and the sign-in state live behind these two functions.

#include <expected>
#include <string>

namespace veyra {
class Runtime;
class Shell;
namespace bridge {
class Bridge;
}
}  // namespace veyra

namespace veyra::auth {

/// What the sign-in module may use of the host: the runtime (blocking work goes on
/// `runtime.blocking()`), the bridge (register the page's sign-in commands with
/// `bridge.register_command`, emit "auth:onChange" with `bridge.emit`) and the shell (bring the
/// window to the front). All three outlive the module's work.
struct HostServices {
  Runtime& runtime;
  bridge::Bridge& bridge;
  Shell& shell;
};

/// Initialises the sign-in subsystem in the setup step, on the UI thread, before the window is
/// created: builds the engine, registers the sign-in state and the page's sign-in commands,
/// forwards state changes to the page and starts restoring a stored session in the background.
/// An error aborts start-up. While no sign-in engine is built in, it registers nothing.
std::expected<void, std::string> initialize(HostServices host);

/// Handler of the menu item "Account" → "Sign Out" (UI thread; must not block). Starts the
/// engine's sign-out as blocking work and returns at once; does nothing while no sign-in state
/// is registered.
void sign_out_from_menu(HostServices host);

}  // namespace veyra::auth
