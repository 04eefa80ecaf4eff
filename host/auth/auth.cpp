#include "auth/auth.hpp"

namespace veyra::auth {

std::expected<void, std::string> initialize(HostServices) { return {}; }

void sign_out_from_menu(HostServices) {
  // No sign-in state is registered: nothing to sign out of.
}

}  // namespace veyra::auth
