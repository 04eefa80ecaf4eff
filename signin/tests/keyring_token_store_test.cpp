/*
 * Tests the keyring-backed token store against the real Secret Service, the JSON form of the
 * session record, and the guarded-call helper that bounds keyring calls. Each fixture test uses a
 * service name built from the test's name, clears it before and after the test, and counts items
 * through its own libsecret search. The guarded-call tests pass a gate, a callable that receives a
 * GCancellable, and time limits. They check when a late answer is kept, that a closed gate
 * releases the caller, and that a thrown exception becomes a failure.
 */
#include "signin/keyring_token_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "guarded_call.hpp"

namespace signin::testing {
namespace {

// Built once by the lambda. SECRET_SCHEMA_DONT_MATCH_NAME lets searches match items by their
// attributes alone, whatever schema name they were stored under.
const SecretSchema* generic_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Number of items the Secret Service holds for (service, account), read independently.
int item_count(const std::string& service, const std::string& account) {
  // The table borrows its keys and values without copying them, so it is released right after the
  // search, while service and account are still alive.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every matching item, not just the first, so a duplicate item would
  // show in the count.
  GList* items = secret_password_searchv_sync(generic_schema(), attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // Returns -1 together with a test failure, so an error never equals an expected count.
    return -1;
  }
  int count = static_cast<int>(g_list_length(items));
  // Each item in the list holds a reference, which is dropped along with the list.
  g_list_free_full(items, g_object_unref);
  return count;
}

class KeyringTokenStoreTest : public ::testing::Test {
 protected:
  // Starting from an empty item makes each test independent of leftovers from earlier runs.
  void SetUp() override { ASSERT_TRUE(store_.clear()); }
  void TearDown() override { (void)store_.clear(); }

  // A service name per test keeps the tests from seeing each other's items.
  std::string service_ = std::string("veyra-store-test.") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
  KeyringTokenStore store_{service_, "oidc-session"};
};

TEST_F(KeyringTokenStoreTest, SavingTwiceReplacesTheOneItem) {
  PersistedSession first{"refresh-1", AuthClaims{"u1", "a@example.com", std::nullopt}};
  PersistedSession second{"refresh-2", AuthClaims{"u2", std::nullopt, "Bo"}};
  ASSERT_TRUE(store_.save(first));
  ASSERT_TRUE(store_.save(second));
  // The second save replaces the item instead of adding another one.
  EXPECT_EQ(item_count(service_, "oidc-session"), 1);
  auto loaded = store_.load();
  ASSERT_TRUE(loaded) << loaded.error().display();
  // load returns a result holding an optional: the first check is for an error, the second for a
  // stored session.
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->refresh_token, "refresh-2");
  EXPECT_EQ((*loaded)->claims, second.claims);
  // Another account of the same service is a different item.
  KeyringTokenStore other(service_, "other-account");
  // A missing item is a success with no session, not an error.
  auto nothing = other.load();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

TEST_F(KeyringTokenStoreTest, ClearingTwiceSucceedsAndLoadsNothing) {
  ASSERT_TRUE(store_.save(PersistedSession{"r", std::nullopt}));
  EXPECT_TRUE(store_.clear());
  // Clearing when nothing is stored also succeeds.
  EXPECT_TRUE(store_.clear());
  auto loaded = store_.load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(item_count(service_, "oidc-session"), 0);
}

TEST_F(KeyringTokenStoreTest, UnreadableRecordIsAnErrorAndIsLeftInPlace) {
  struct Case {
    const char* stored;
    const char* message_prefix;
  };
  const std::vector<Case> cases = {
      {"not json", "Token store error: stored session unreadable: "},
      {R"({"claims":{"sub":"u"}})", "Token store error: stored session unreadable: "},
      {R"({"refresh_token":7})", "Token store error: stored session unreadable: "},
      {R"({"refresh_token":"r","claims":{"email":"x"}})", "Token store error: stored session unreadable: "},
  };
  for (const auto& c : cases) {
    GError* error = nullptr;
    // Writes straight through libsecret, bypassing the store, to plant records the store cannot
    // read; the count of one after each case shows that each write replaces the same item.
    ASSERT_TRUE(secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, "test",
                                           c.stored, nullptr, &error, "service", service_.c_str(),
                                           "account", "oidc-session", nullptr));
    auto loaded = store_.load();
    ASSERT_FALSE(loaded) << c.stored;
    EXPECT_EQ(loaded.error().display().rfind(c.message_prefix, 0), 0u) << loaded.error().display();
    // A failed load leaves the unreadable record in place.
    EXPECT_EQ(item_count(service_, "oidc-session"), 1);
  }
  // The next save replaces it.
  ASSERT_TRUE(store_.save(PersistedSession{"fresh", std::nullopt}));
  auto loaded = store_.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->refresh_token, "fresh");
}

TEST(PersistedSession, WritesCompactJsonInOrderAndReadsMinimalRecords) {
  PersistedSession session{"r\"1", AuthClaims{"u", "e@x", std::nullopt}};
  // Fields come out as refresh_token then claims, with quotes escaped and no spaces, and claims is
  // left out when absent.
  EXPECT_EQ(session.to_json_text(), R"({"refresh_token":"r\"1","claims":{"sub":"u","email":"e@x"}})");
  EXPECT_EQ((PersistedSession{"r", std::nullopt}.to_json_text()), R"({"refresh_token":"r"})");
  std::string error;
  // Reading accepts null claims and ignores unknown members.
  auto minimal = PersistedSession::from_json_text(R"({"refresh_token":"r","claims":null,"x":1})", error);
  ASSERT_TRUE(minimal) << error;
  EXPECT_FALSE(minimal->claims);
}

struct GuardedCase {
  const char* name;
  std::chrono::milliseconds answer_after;
  bool honours_cancellation;
  const char* expected;  // the value, or the failure's message
};

TEST(GuardedKeyringCall, KeepsAnAnswerThatArrivesWhileTheCallIsCancelled) {
  using namespace std::chrono_literals;
  // With the 200 ms limit and 1 s allowance passed below, an answer at 500 ms from a callable that
  // ignores cancellation is still kept. The same delay in a callable that honours cancellation
  // stops at the limit and fails, and an answer at 3 s comes too late either way.
  const std::vector<GuardedCase> cases = {
      {"answers in time", 0ms, true, "value"},
      {"answers during the grace period", 500ms, false, "value"},
      {"is cancelled", 500ms, true, "the Secret Service did not answer within 0 s"},
      {"never answers in time", 3s, false, "the Secret Service did not answer within 0 s"},
  };
  for (const auto& c : cases) {
    auto gate = std::make_shared<keyring::CallGate>();
    auto result = keyring::run_guarded<std::string>(
        gate,
        [c](GCancellable* cancellable) -> keyring::Attempt<std::string> {
          auto until = std::chrono::steady_clock::now() + c.answer_after;
          while (std::chrono::steady_clock::now() < until) {
            if (c.honours_cancellation && g_cancellable_is_cancelled(cancellable)) {
              return std::unexpected(keyring::Failure{"cancelled", false, true});
            }
            std::this_thread::sleep_for(5ms);
          }
          return std::string("value");
        },
        200ms, 1s);
    // Compares either the value or the failure message against a single expected text.
    EXPECT_EQ(result ? *result : result.error().message, c.expected) << c.name;
  }
}

TEST(GuardedKeyringCall, AClosedGateReleasesTheCallerWhileTheCallStillHangs) {
  using namespace std::chrono_literals;
  auto gate = std::make_shared<keyring::CallGate>();
  // Shared so that the callable, which is still running when run_guarded returns, keeps a valid
  // flag.
  auto hanging = std::make_shared<std::atomic<bool>>(true);
  // Closes the gate after 100 ms, long before the hour-long limits, so only the gate can release
  // the caller.
  std::thread closer([gate] {
    std::this_thread::sleep_for(100ms);
    gate->close();
  });
  auto result = keyring::run_guarded<int>(
      gate,
      [hanging](GCancellable*) -> keyring::Attempt<int> {
        while (hanging->load()) std::this_thread::sleep_for(5ms);
        return 1;
      },
      1h, 1h);
  // Reads and clears the flag in one step: true proves the callable was still hanging when the
  // caller got back, and clearing it lets that thread finish.
  bool still_hanging = hanging->exchange(false);
  closer.join();
  EXPECT_TRUE(still_hanging);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the credential store is shutting down");
  // Later calls fail without starting.
  EXPECT_FALSE(keyring::run_guarded<int>(gate, [](GCancellable*) -> keyring::Attempt<int> { return 1; }, 1s));
}

TEST(GuardedKeyringCall, AnExceptionInTheCallIsAFailureNotTheEndOfTheProcess) {
  auto gate = std::make_shared<keyring::CallGate>();
  // The callable throws, and run_guarded must catch the exception and report it as a failure.
  auto result = keyring::run_guarded<int>(
      gate, [](GCancellable*) -> keyring::Attempt<int> { throw std::runtime_error("boom"); },
      std::chrono::seconds(5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the credential store failed unexpectedly");
}

}  // namespace
}  // namespace signin::testing
