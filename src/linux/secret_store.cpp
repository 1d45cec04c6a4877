// The Secret Service (org.freedesktop.secrets) through libsecret.
#include "platform/secret_store.h"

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

    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        svc->get(), token_schema(), (*attrs)->table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    if (error) return std::unexpected(SecretStoreError{false, take_message(error, "search failed")});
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
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = "Vesk sign-in (" + std::string(account) + ")";
    GError* error = nullptr;
    gboolean ok = secret_service_store_sync(svc->get(), token_schema(), (*attrs)->table,
                                            SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                            nullptr, &error);
    secret_value_unref(value);
    if (!ok || error) return std::unexpected(SecretStoreError{false, take_message(error, "store failed")});
    return {};
  }

  std::expected<void, SecretStoreError> remove(std::string_view service,
                                               std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());
    GError* error = nullptr;
    // FALSE without an error: nothing matched, which counts as removed.
    secret_service_clear_sync(svc->get(), token_schema(), (*attrs)->table, nullptr, &error);
    if (error) return std::unexpected(SecretStoreError{false, take_message(error, "delete failed")});
    return {};
  }

 private:
  static std::expected<ServicePtr, SecretStoreError> open() {
    GError* error = nullptr;
    ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!svc || error)
      return std::unexpected(SecretStoreError{true, take_message(error, "no Secret Service")});
    return svc;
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
};

}  // namespace

SecretStore& system_secret_store() {
  // Never destroyed: a blocking-pool thread may still be in a lookup while main returns.
  static auto* store = new LinuxSecretStore;
  return *store;
}

}  // namespace vesk::platform
