// Tests that change the Secret Service itself (restart its daemon, lock its keyring for good), so
// they run in a keyring session of their own: a separate CTest entry sets
// VEYRA_OWN_KEYRING_SESSION and wraps the run in scripts/lib/with-keyring.sh.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "signin/keyring_token_store.hpp"
#include "support/engine_fixture.hpp"

namespace signin::testing {
namespace {

// The process that owns the Secret Service name on the session bus, or 0.
guint32 secret_service_pid() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

// Stops the Secret Service daemon and starts it again, unlocked, on the same keyring (same HOME
// and password as scripts/lib/with-keyring.sh): what a new login session finds.
void restart_unlocked_daemon() {
  guint32 pid = secret_service_pid();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  for (int i = 0; i < 100 && secret_service_pid() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(std::system("echo -n test-keyring-password | gnome-keyring-daemon --unlock "
                        "--components=secrets >/dev/null && gdbus wait --session --timeout 10 "
                        "org.freedesktop.secrets"),
            0);
  ASSERT_NE(secret_service_pid(), pid);
}

// Locks the default collection, as the desktop does on screen lock or with a keyring of its own.
void lock_default_collection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  ASSERT_EQ(locked, 1) << (error ? error->message : "");
  g_object_unref(collection);
  g_object_unref(service);
}

bool own_session() { return std::getenv("VEYRA_OWN_KEYRING_SESSION") != nullptr; }
constexpr const char* kOwnSessionOnly =
    "changes the Secret Service: runs only in a keyring session of its own";

class OwnKeyringSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!own_session()) GTEST_SKIP() << kOwnSessionOnly;
  }
};

// Engine tests that lock or stop the Secret Service.
class OwnKeyringEngine : public EngineFixture {
 protected:
  void SetUp() override {
    if (!own_session()) GTEST_SKIP() << kOwnSessionOnly;
    // An earlier test may have left the keyring locked.
    restart_unlocked_daemon();
    EngineFixture::SetUp();
  }
  void TearDown() override {
    if (own_session()) EngineFixture::TearDown();
  }
};

TEST_F(OwnKeyringSession, WatchdogCutsOffAHungDaemon) {
  KeyringTokenStore store("veyra-hang-test", "oidc-session", std::chrono::seconds(1));
  ASSERT_TRUE(store.save(PersistedSession{"kept", std::nullopt}));
  guint32 pid = secret_service_pid();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  auto start = std::chrono::steady_clock::now();
  auto loaded = store.load();
  auto waited = std::chrono::steady_clock::now() - start;
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "Token store error: the Secret Service did not answer within 1 s");
  EXPECT_LT(waited, std::chrono::seconds(4));
  // Once the daemon answers again, so does the store.
  auto again = store.load();
  ASSERT_TRUE(again) << again.error().display();
  ASSERT_TRUE(*again);
  EXPECT_EQ((*again)->refresh_token, "kept");
}

TEST_F(OwnKeyringSession, StoreReconnectsOnceAfterTheDaemonRestarted) {
  KeyringTokenStore store("veyra-restart-test", "oidc-session", std::chrono::seconds(5));
  ASSERT_TRUE(store.save(PersistedSession{"kept", std::nullopt}));
  ASSERT_TRUE(store.load());  // libsecret now holds a connection to this daemon

  // The same keyring comes back.
  restart_unlocked_daemon();

  auto loaded = store.load();
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->refresh_token, "kept");
}

TEST_F(OwnKeyringSession, LockedKeyringFailsLoadAndSaveInsteadOfReportingNothing) {
  KeyringTokenStore store("veyra-locked-test", "oidc-session", std::chrono::seconds(3));
  ASSERT_TRUE(store.save(PersistedSession{"refresh", std::nullopt}));
  lock_default_collection();

  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "Token store error: the keyring holding the session is locked");
  // A write cannot unlock it without a person: it fails (or is cut off by the watchdog) too.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.save(PersistedSession{"other", std::nullopt}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  // Nor can it be cleared: that would report a removal that did not happen.
  auto cleared = store.clear();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().display(), "Token store error: the keyring holding the session is locked");
}

TEST_F(OwnKeyringSession, ShutDownReleasesACallIntoAHungDaemon) {
  KeyringTokenStore store("veyra-shutdown-test", "oidc-session");  // 10 s watchdog
  guint32 pid = secret_service_pid();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  auto loading = std::async(std::launch::async, [&] { return store.load(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  store.shut_down();
  auto status = loading.wait_for(std::chrono::seconds(3));
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_EQ(status, std::future_status::ready);
  auto loaded = loading.get();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "Token store error: the credential store is shutting down");
  EXPECT_FALSE(store.save(PersistedSession{"later", std::nullopt}));
}

TEST_F(OwnKeyringEngine, SignOutWithALockedKeyringFailsAndTheSessionIsNeverRestored) {
  const std::string record = ::testing::TempDir() + "veyra-signed-out-" + service_;
  ::unlink(record.c_str());
  ProviderProcess provider;
  auto make = [&] {
    return make_engine(config(provider).with_signed_out_record(record),
                       std::make_unique<LoopbackTransport>("Veyra Test", provider.issuer()));
  };
  auto engine = make();
  ASSERT_TRUE(engine->sign_in());
  ASSERT_TRUE(stored());
  lock_default_collection();

  auto signed_out = engine->sign_out();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().display(),
            "Token store error: signed out, but the stored session could not be removed: the "
            "keyring holding the session is locked");
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedOut);

  // The next start finds the keyring unlocked and the session still in it.
  restart_unlocked_daemon();
  ASSERT_TRUE(stored());
  auto next = make();
  SnapshotLog log;
  log.attach(*next);
  AuthEngine::restore_in_background(next);
  EXPECT_TRUE(eventually([&] { return !stored().has_value(); }));
  EXPECT_TRUE(eventually([&] { return ::access(record.c_str(), F_OK) != 0; }));
  EXPECT_EQ(next->snapshot().status, AuthStatus::SignedOut);
  EXPECT_TRUE(log.all().empty());
}

TEST_F(OwnKeyringEngine, AHungKeyringDoesNotHoldUpTheStartAndTheSessionArrivesLater) {
  ASSERT_TRUE(KeyringTokenStore(service_, "oidc-session")
                  .save(PersistedSession{"r", AuthClaims{"u", "u@example.com", std::nullopt}}));
  guint32 pid = secret_service_pid();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  const std::string issuer = "http://127.0.0.1:9";
  auto engine = make_engine(EngineConfig(issuer, "desktop", "http://127.0.0.1:8"),
                            std::make_unique<LoopbackTransport>("Veyra Test", issuer));
  SnapshotLog log;
  log.attach(*engine);
  AuthEngine::restore_in_background(engine);
  // The daemon still does not answer, yet the engine is there and answers: signed out for now.
  EXPECT_EQ(engine->snapshot().status, AuthStatus::SignedOut);
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_TRUE(eventually([&] { return log.saw(AuthStatus::Degraded); }));
  EXPECT_EQ(log.all().front().to_json().dump(),
            R"({"status":"degraded","claims":{"sub":"u","email":"u@example.com"}})");
}

}  // namespace
}  // namespace signin::testing
