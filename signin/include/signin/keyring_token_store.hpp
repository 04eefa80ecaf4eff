#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "signin/token_store.hpp"

namespace signin {

namespace keyring {
struct CallGate;
}

// TokenStore on the freedesktop Secret Service (libsecret): one item in the default collection
// with the attributes service and account. Each call runs on its own worker thread (never the
// GTK thread) under a watchdog that cancels a call the daemon does not answer; calls are
// serialised; a locked keyring is an error, not "absent" (for reading and for clearing); after a
// dead daemon the connection is dropped and the call retried once.
class KeyringTokenStore final : public TokenStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultWatchdog{10'000};

  // Touches nothing until the first call.
  KeyringTokenStore(std::string service, std::string account,
                    std::chrono::milliseconds watchdog = kDefaultWatchdog);

  Result<std::optional<PersistedSession>> load() override;
  Result<void> save(const PersistedSession& session) override;
  Result<void> clear() override;
  void shut_down() override;

 private:
  std::string service_;
  std::string account_;
  std::chrono::milliseconds watchdog_;
  std::mutex call_mutex_;  // serialises calls into the Secret Service
  std::shared_ptr<keyring::CallGate> gate_;
};

}  // namespace signin
