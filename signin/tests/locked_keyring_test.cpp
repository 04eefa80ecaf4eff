// A locked keyring must read as an error, never as "no stored session". Locking cannot be undone
// without a person at a prompt, so this runs in a keyring session of its own (a separate CTest
// entry sets VEYRA_OWN_KEYRING_SESSION).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "signin/keyring_token_store.hpp"

namespace signin::testing {
namespace {

TEST(LockedKeyring, LoadAndSaveFailInsteadOfReportingNothing) {
  if (!std::getenv("VEYRA_OWN_KEYRING_SESSION")) {
    GTEST_SKIP() << "locks the keyring: runs only in a keyring session of its own";
  }
  KeyringTokenStore store("veyra-locked-test", "oidc-session", std::chrono::seconds(3));
  ASSERT_TRUE(store.save(PersistedSession{"refresh", std::nullopt}));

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

  auto loaded = store.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "Token store error: the keyring holding the session is locked");
  // A write cannot unlock it without a person: it fails (or is cut off by the watchdog) too.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.save(PersistedSession{"other", std::nullopt}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

}  // namespace
}  // namespace signin::testing
