#pragma once
// The host's sign-in module: builds the process's one sign-in engine, answers the page's seven
// sign-in commands, forwards every change of the sign-in state to the page as "auth:onChange",
// and offers the menu's sign-out.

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
/// created: builds the engine from the settings, registers the sign-in state and the page's
/// sign-in commands, forwards state changes to the page and starts loading and restoring a
/// stored session in the background (never on the UI thread: the keyring may hang). At quit it
/// shuts the engine down so blocking work ends at once. An error aborts start-up.
std::expected<void, std::string> initialize(HostServices host);

/// Handler of the menu item "Account" → "Sign Out" (UI thread; must not block). Starts the
/// engine's sign-out as blocking work and returns at once; does nothing while no sign-in state
/// is registered. A failed revocation or removal of the stored session is only logged: the
/// local sign-out happens regardless.
void sign_out_from_menu(HostServices host);

}  // namespace veyra::auth
