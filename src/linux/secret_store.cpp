// The Secret Service (org.freedesktop.secrets) through libsecret.
#include "platform/secret_store.h"

// The item-path calls (secret-paths.h) read a token without setting up an item proxy.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

namespace vesk::platform {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "ai.vesk.desktop.token",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// Attribute values travel as C strings: an embedded NUL would silently name another
// account, and libsecret refuses invalid UTF-8.
bool usable_attribute(std::string_view value) {
  return value.find('\0') == std::string_view::npos &&
         g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr);
}

struct Attributes {
  GHashTable* table = nullptr;
  Attributes(const std::string& service, const std::string& account)
      : table(secret_attributes_build(token_schema(), "service", service.c_str(), "account",
                                      account.c_str(), nullptr)) {}
  ~Attributes() {
    if (table) g_hash_table_unref(table);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

class LinuxSecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, SecretStoreError> read(
      std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());

    // The item found last time, read at once: a search matches every item of every
    // collection, each tick. Gone, locked or failing, it is looked for afresh.
    std::string key = std::string(service) + '\0' + std::string(account);
    if (!item_path_.empty() && item_key_ == key) {
      GError* error = nullptr;
      if (auto secret = secret_at(*svc, item_path_.c_str(), &error)) return secret;
      g_clear_error(&error);
    }
    item_path_.clear();

    // The common case, an unlocked item: a search for its path and one fetch of its secret
    // over the kept session. An item proxy (its properties, its signal match rules) and an
    // unlock of what is unlocked already would triple the bus traffic of every tick.
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(*svc, token_schema(), (*attrs)->table, nullptr, &unlocked, &locked,
                                                   &error) ||
        error) {
      g_strfreev(unlocked);
      g_strfreev(locked);
      return std::unexpected(failed(error, "search failed"));
    }
    const bool any_unlocked = unlocked && unlocked[0];
    const bool any_locked = locked && locked[0];
    std::string path = any_unlocked ? unlocked[0] : "";
    g_strfreev(unlocked);
    g_strfreev(locked);
    if (!any_unlocked && !any_locked) return std::optional<std::string>{};
    if (any_unlocked) {
      auto secret = secret_at(*svc, path.c_str(), &error);
      if (error) return std::unexpected(failed(error, "search failed"));
      if (!secret) return std::unexpected(SecretStoreError{false, "the item holds no secret"});
      item_path_ = std::move(path);
      item_key_ = std::move(key);
      return secret;
    }
    // Only a locked item: the search that asks the keyring to unlock it.
    GList* items = secret_service_search_sync(
        *svc, token_schema(), (*attrs)->table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    if (error) return std::unexpected(failed(error, "search failed"));
    if (!items) return std::optional<std::string>{};

    auto* item = static_cast<SecretItem*>(items->data);
    std::expected<std::optional<std::string>, SecretStoreError> result;
    // A locked keyring hides the secret; reporting "no item" would look like a sign-out.
    if (secret_item_get_locked(item)) {
      result = std::unexpected(SecretStoreError{false, "the keyring is locked"});
    } else {
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        result = std::unexpected(SecretStoreError{false, "the item holds no secret"});
      } else {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        result = std::optional<std::string>{std::string(bytes, length)};
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  std::expected<void, SecretStoreError> store(std::string_view service, std::string_view account,
                                              std::string_view secret) override {
    std::lock_guard lock(mutex_);
    item_path_.clear();
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = "Vesk sign-in (" + std::string(account) + ")";
    GError* error = nullptr;
    gboolean ok = secret_service_store_sync(*svc, token_schema(), (*attrs)->table,
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                            nullptr, &error);
    secret_value_unref(value);
    if (!ok || error) return std::unexpected(failed(error, "store failed"));
    return {};
  }

  std::expected<void, SecretStoreError> remove(std::string_view service,
                                               std::string_view account) override {
    std::lock_guard lock(mutex_);
    item_path_.clear();
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());
    GError* error = nullptr;
    // FALSE without an error: nothing matched, which counts as removed.
    secret_service_clear_sync(*svc, token_schema(), (*attrs)->table, nullptr, &error);
    if (error) return std::unexpected(failed(error, "delete failed"));
    return {};
  }

 private:
  // One connection and one open session for the process: setting them up is most of the
  // cost of a read (about a dozen bus messages). Under the mutex.
  std::expected<SecretService*, SecretStoreError> open() {
    if (service_) return service_.get();
    GError* error = nullptr;
    ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!svc || error)
      return std::unexpected(SecretStoreError{true, take_message(error, "no Secret Service")});
    service_ = std::move(svc);
    return service_.get();
  }

  // The secret of the item at `path`; none when the call set `error` or gave no value.
  static std::optional<std::string> secret_at(SecretService* svc, const char* path, GError** error) {
    SecretValue* value = secret_service_get_secret_for_dbus_path_sync(svc, path, nullptr, error);
    if (!value) return std::nullopt;
    std::optional<std::string> secret;
    if (!*error) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      secret.emplace(bytes, length);
    }
    secret_value_unref(value);
    return secret;
  }

  // A failed call on a service that went away (the keyring daemon restarted, the bus
  // closed) drops the kept connection, so the next call sets up a fresh one.
  SecretStoreError failed(GError* error, const char* fallback) {
    const bool gone = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    if (gone) {
      service_.reset();
      item_path_.clear();
    }
    return SecretStoreError{false, take_message(error, fallback)};
  }

  [[nodiscard]] static std::expected<std::unique_ptr<Attributes>, SecretStoreError> attributes(
      std::string_view service, std::string_view account) {
    if (!usable_attribute(service) || !usable_attribute(account))
      return std::unexpected(SecretStoreError{false, "the account name is not valid UTF-8 text"});
    auto attrs = std::make_unique<Attributes>(std::string(service), std::string(account));
    if (!attrs->table)
      return std::unexpected(SecretStoreError{false, "could not build the item attributes"});
    return attrs;
  }

  std::mutex mutex_;
  ServicePtr service_;
  // The item path of the last read that found one, and its service and account.
  std::string item_path_;
  std::string item_key_;
};

}  // namespace

SecretStore& system_secret_store() {
  // Never destroyed: a blocking-pool thread may still be in a lookup while main returns.
  static auto* store = new LinuxSecretStore;
  return *store;
}

}  // namespace vesk::platform
