/*
 * Persists a session as JSON text in the desktop Secret Service through libsecret. Items are keyed
 * by service and account attributes under a generic schema. Each public call holds call_mutex_ and
 * runs one blocking libsecret operation through keyring::run_guarded, with the shared CallGate,
 * the watchdog and a GCancellable. If that operation fails with a dead connection, libsecret's
 * cached connection is dropped and the operation runs once more. load distinguishes "no item",
 * which is an empty optional, from "keyring locked", which is a Store error. clear refuses to
 * delete anything while a lock could hide an item.
 */
#include "signin/keyring_token_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include "guarded_call.hpp"

namespace signin {

using keyring::Attempt;
using keyring::CallGate;
using keyring::Failure;

namespace {

// SECRET_SCHEMA_DONT_MATCH_NAME makes lookups match on the service and account attributes only,
// whatever schema name an item was stored under. The function-local static is initialised once.
const SecretSchema* schema() {
  static const SecretSchema instance = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &instance;
}

// The deleter tolerates null because a wrapped lookup may return nothing.
struct ObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of the GError and frees it. A cancelled IO error is marked cancelled. Any D-Bus
// error, or any other IO error, is marked connection_dead, which is the flag the retry predicate
// in guarded reads.
Failure failure_from(GError* raw) {
  ErrorPtr error(raw);
  if (!error) return {"unknown Secret Service failure"};
  bool cancelled = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED;
  bool dead = error->domain == G_DBUS_ERROR || (error->domain == G_IO_ERROR && !cancelled);
  return {error->message ? error->message : "unknown Secret Service failure", dead, cancelled};
}

// g_hash_table_new is given no destroy functions, so the table stores raw pointers into service
// and account. Those strings must outlive the returned table.
std::unique_ptr<GHashTable, HashTableUnref> attributes(const std::string& service,
                                                       const std::string& account) {
  std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  return table;
}

// Obtains libsecret's shared service connection. On failure, the GError is turned into an
// unexpected Failure.
Attempt<GObjectPtr<SecretService>> connect(GCancellable* cancellable) {
  GError* error = nullptr;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error));
  if (!service) return std::unexpected(failure_from(error));
  return service;
}

// Whether the default collection is locked (a locked collection hides its items from lookups).
Attempt<bool> default_collection_locked(SecretService* service, GCancellable* cancellable) {
  // A missing default collection with no error counts as unlocked.
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
  if (error) return std::unexpected(failure_from(error));
  return collection && secret_collection_get_locked(collection.get());
}

// The stored text, nothing when no item exists, or a failure.
Attempt<std::optional<std::string>> read_secret(const std::string& service_name,
                                                const std::string& account,
                                                GCancellable* cancellable) {
  // Connects, searches for every item with matching attributes, and returns the text of the first
  // unlocked item that has a value.
  auto service = connect(cancellable);
  if (!service) return std::unexpected(service.error());
  auto attrs = attributes(service_name, account);
  GError* error = nullptr;
  // SECRET_SEARCH_ALL also returns locked items, and LOAD_SECRETS fetches values for the unlocked
  // ones. Without the unlock flag, nothing is unlocked and no prompt is shown.
  GList* items = secret_service_search_sync(
      service->get(), schema(), attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
      &error);
  if (error) return std::unexpected(failure_from(error));
  std::unique_ptr<GList, void (*)(GList*)> list(
      items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  // Locked items are skipped but remembered, so a miss can be reported as a lock rather than as
  // "no session".
  bool saw_locked = false;
  for (GList* node = items; node; node = node->next) {
    auto* item = SECRET_ITEM(node->data);
    if (secret_item_get_locked(item)) {
      saw_locked = true;
      continue;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Non-UTF-8 bytes produce a Failure without connection_dead, so guarded does not retry.
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
      return std::unexpected(Failure{"the stored session is not valid UTF-8"});
    }
    return std::optional<std::string>(std::string(bytes, length));
  }
  // The collection is queried only when no locked item turned up, because a locked collection may
  // hide its items from the search entirely.
  if (!saw_locked) {
    auto locked = default_collection_locked(service->get(), cancellable);
    if (!locked) return std::unexpected(locked.error());
    saw_locked = *locked;
  }
  // With no item found and no lock, the result is an empty optional, which load turns into "no
  // stored session".
  if (saw_locked) return std::unexpected(Failure{"the keyring holding the session is locked"});
  return std::optional<std::string>();
}

Attempt<bool> write_secret(const std::string& service_name, const std::string& account,
                           const std::string& text, GCancellable* cancellable) {
  auto service = connect(cancellable);
  if (!service) return std::unexpected(service.error());
  auto attrs = attributes(service_name, account);
  // Length -1 makes libsecret read text up to its NUL. The label shown in keyring tools is
  // "service (account)".
  std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(text.c_str(), -1, "text/plain"));
  std::string label = service_name + " (" + account + ")";
  GError* error = nullptr;
  // Stores into the default collection. libsecret updates an existing item whose attributes match
  // instead of adding a second one.
  if (!secret_service_store_sync(service->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), cancellable, &error)) {
    return std::unexpected(failure_from(error));
  }
  return true;
}

// Deletes every matching item. A locked item, or a locked default collection that may hide one,
// is a failure: the Secret Service's own clear call skips locked items and reports nothing.
Attempt<bool> delete_secret(const std::string& service_name, const std::string& account,
                            GCancellable* cancellable) {
  auto service = connect(cancellable);
  if (!service) return std::unexpected(service.error());
  auto attrs = attributes(service_name, account);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service->get(), schema(), attrs.get(),
                                            SECRET_SEARCH_ALL, cancellable, &error);
  if (error) return std::unexpected(failure_from(error));
  std::unique_ptr<GList, void (*)(GList*)> list(
      items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  // An item's own flag can be stale in this process, so the collection is asked as well.
  auto locked = default_collection_locked(service->get(), cancellable);
  if (!locked) return std::unexpected(locked.error());
  // Folds every item's lock flag into the collection's answer, so one locked match blocks the
  // whole clear.
  for (GList* node = items; node; node = node->next) {
    *locked = *locked || secret_item_get_locked(SECRET_ITEM(node->data));
  }
  // Checking before any deletion means a lock never leaves a partial clear behind.
  if (*locked) return std::unexpected(Failure{"the keyring holding the session is locked"});
  for (GList* node = items; node; node = node->next) {
    // Stops at the first failed delete, so items deleted before it stay deleted.
    if (!secret_item_delete_sync(SECRET_ITEM(node->data), cancellable, &error)) {
      return std::unexpected(failure_from(error));
    }
  }
  return true;
}

// Runs `op` under the store's watchdog; after a dead connection, drops libsecret's cached
// connection and tries once more.
template <class T>
Attempt<T> guarded(const std::shared_ptr<CallGate>& gate,
                   std::function<Attempt<T>(GCancellable*)> op,
                   std::chrono::milliseconds watchdog) {
  // Only failures flagged connection_dead trigger secret_service_disconnect and the single retry.
  // kCancelGrace is passed through to run_guarded alongside the watchdog.
  return keyring::run_guarded<T>(
      gate, std::move(op), watchdog, keyring::kCancelGrace,
      [](const Failure& failure) { return failure.connection_dead; },
      [] { secret_service_disconnect(); });
}

}  // namespace

// gate_ is created once and shared with every guarded call this store makes.
KeyringTokenStore::KeyringTokenStore(std::string service, std::string account,
                                     std::chrono::milliseconds watchdog)
    : service_(std::move(service)),
      account_(std::move(account)),
      watchdog_(watchdog),
      gate_(std::make_shared<CallGate>()) {}

// Closes the gate shared with guarded runs.
void KeyringTokenStore::shut_down() { gate_->close(); }

Result<std::optional<PersistedSession>> KeyringTokenStore::load() {
  // Serialises load, save and clear on this store.
  std::lock_guard lock(call_mutex_);
  auto text = guarded<std::optional<std::string>>(
      gate_,
      [service = service_, account = account_](GCancellable* c) {
        return read_secret(service, account, c);
      },
      watchdog_);
  if (!text) return fail(Error::Store{text.error().message});
  // No item found gives Ok(nullopt). Text that fails to parse as a session gives a Store error,
  // not an empty result.
  if (!*text) return std::optional<PersistedSession>();
  std::string error;
  auto session = PersistedSession::from_json_text(**text, error);
  if (!session) return fail(Error::Store{"stored session unreadable: " + error});
  return std::optional<PersistedSession>(std::move(*session));
}

Result<void> KeyringTokenStore::save(const PersistedSession& session) {
  // The session is serialised before the lock is taken, and the text is moved into the operation.
  std::string text = session.to_json_text();
  std::lock_guard lock(call_mutex_);
  auto written = guarded<bool>(
      gate_,
      [service = service_, account = account_, text = std::move(text)](GCancellable* c) {
        return write_secret(service, account, text, c);
      },
      watchdog_);
  if (!written) return fail(Error::Store{written.error().message});
  return {};
}

Result<void> KeyringTokenStore::clear() {
  std::lock_guard lock(call_mutex_);
  // Delegates to delete_secret, which deletes every matching item and fails while any could be
  // locked.
  auto deleted = guarded<bool>(
      gate_,
      [service = service_, account = account_](GCancellable* c) {
        return delete_secret(service, account, c);
      },
      watchdog_);
  if (!deleted) return fail(Error::Store{deleted.error().message});
  return {};
}

}  // namespace signin
