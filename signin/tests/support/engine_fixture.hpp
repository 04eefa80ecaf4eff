/*
 * Support for engine tests: an engine built against a live provider and a per-test keyring item,
 * with a clock the test can move, plus helpers to poll for a condition and to record published
 * snapshots. SetUp names and empties the keyring item, and make_engine wires the engine to that
 * item and to the fixture's now(). advance and advance_until_expiry_in shift only offset_ms_, so
 * engine time moves without sleeping. stored() reads the same item back so a test can check what
 * the engine persisted.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "signin/auth_engine.hpp"
#include "signin/keyring_token_store.hpp"
#include "signin/loopback_transport.hpp"
#include "support/provider_process.hpp"
#include "veyra/settings.hpp"

namespace signin::testing {

// Milliseconds since the Unix epoch; the fixture's engine clock adds its offset to this.
inline std::uint64_t wall_clock_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Polls every 20 ms until the limit, which defaults to 20 s. It checks one last time after the
// deadline, so a condition that turns true at the very end still counts.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Every snapshot an engine published, in order.
class SnapshotLog {
 public:
  // The callback may run on an engine thread, hence the lock. It captures this, so the log must
  // stay alive while the engine can still publish.
  void attach(AuthEngine& engine) {
    engine.subscribe([this](const AuthSnapshot& snap) {
      std::lock_guard lock(mutex_);
      seen_.push_back(snap);
    });
  }
  // Returns a copy made under the lock, so callers can iterate without holding it.
  std::vector<AuthSnapshot> all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool saw(AuthStatus status) {
    for (const auto& snap : all()) {
      if (snap.status == status) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<AuthSnapshot> seen_;
};

// An engine against a live provider, with the real loopback receiver, the headless browser
// through $BROWSER, a per-test Secret Service item and a clock the test can move forward.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("BROWSER", headless_browser_command().c_str(), 1);
    ::setenv("VEYRA_HEADLESS_MODE", "login", 1);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    service_ = std::string("veyra-test.") + info->test_suite_name() + "." + info->name();
    ASSERT_TRUE(KeyringTokenStore(service_, "oidc-session").clear());
  }
  // The result is ignored: a failed clear here must not fail a test that already passed.
  void TearDown() override { (void)KeyringTokenStore(service_, "oidc-session").clear(); }

  EngineConfig config(const ProviderProcess& provider) const {
    return EngineConfig(provider.issuer(), std::string(veyra::settings::kOidcClientId),
                        std::string(veyra::settings::kApiResource));
  }

  std::shared_ptr<AuthEngine> make_engine(const ProviderProcess& provider) {
    return make_engine(config(provider), std::make_unique<LoopbackTransport>("Veyra Test", provider.issuer()));
  }

  std::shared_ptr<AuthEngine> make_engine(EngineConfig engine_config,
                                          std::unique_ptr<RedirectTransport> transport) {
    // The engine's clock is this fixture's now(), so offset_ms_ drives its notion of time.
    return AuthEngine::create(std::move(engine_config),
                              std::make_unique<KeyringTokenStore>(service_, "oidc-session"),
                              std::move(transport), [this] { return now(); });
  }

  std::uint64_t now() const { return wall_clock_ms() + offset_ms_.load(); }
  void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }
  // Moves the engine's clock so the access token has `left` before it expires.
  void advance_until_expiry_in(AuthEngine& engine, std::chrono::milliseconds left) {
    auto expires_at = engine.snapshot().access_token_expires_at;
    ASSERT_TRUE(expires_at.has_value());
    // Signed arithmetic lets the offset go negative. Example: expires_at 1,000,000, now 990,000,
    // left 30,000 gives offset += -20,000, putting now at 970,000, 30 s before expiry. With left
    // of -7200 s, now lands 7200 s after expiry.
    offset_ms_ += static_cast<std::int64_t>(*expires_at) - static_cast<std::int64_t>(now()) -
                  left.count();
  }

  std::optional<PersistedSession> stored() {
    auto loaded = KeyringTokenStore(service_, "oidc-session").load();
    // EXPECT rather than ASSERT because the function returns a value: a failed load is recorded
    // and gives nullopt.
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().display());
    return loaded ? *loaded : std::nullopt;
  }

  std::string service_;
  // Atomic because the engine may read now() from its own threads while the test moves the clock.
  std::atomic<std::int64_t> offset_ms_{0};
};

}  // namespace signin::testing
