// The Secret Service (org.freedesktop.secrets) through libsecret.
#include "platform/secret_store.h"

// The item-path calls (secret-paths.h) read a token without setting up an item proxy.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vesk::platform {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {"ai.vesk.desktop.token",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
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
      : table(
            secret_attributes_build(token_schema(), "service", service.c_str(), "account", account.c_str(), nullptr)) {}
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

std::optional<std::string> secret_text(SecretValue* value) {
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes, length);
  secret_value_unref(value);
  return text;
}

// Overwrites the bytes of a secret struct (oayays) that is about to be let go of: under a
// session that does not encrypt they are the secret itself, and freed memory is not wiped.
void wipe_secret_bytes(GVariant* secret) {
  GVariant* value = g_variant_get_child_value(secret, 2);
  gsize length = 0;
  const void* bytes = g_variant_get_fixed_array(value, &length, 1);
  // The reply's own copy, held by nothing but this reply.
  if (bytes && length) explicit_bzero(const_cast<void*>(bytes), length);
  g_variant_unref(value);
}

// The secret of the item at `path` in the body of a GetSecrets reply, its bytes in the
// reply wiped; nullopt for a body of another shape or without the item.
std::optional<std::string> secret_in_reply(GVariant* body, const char* path, SecretService* service) {
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{o(oayays)})"))) return std::nullopt;
  GVariant* secrets = g_variant_get_child_value(body, 0);
  GVariant* one = g_variant_lookup_value(secrets, path, G_VARIANT_TYPE("(oayays)"));
  g_variant_unref(secrets);
  if (!one) return std::nullopt;
  std::optional<std::string> text = secret_text(secret_service_decode_dbus_secret(service, one));
  wipe_secret_bytes(one);
  g_variant_unref(one);
  return text;
}

using ReadDone = std::move_only_function<void(std::optional<SecretRead>)>;

// The started reads, by the serial of their GetSecrets call, and the connection's filter
// that finishes them on the connection's own thread as their replies come in.
struct StartedReads {
  struct Read {
    ReadDone done;
    std::string path;
    GDBusConnection* bus = nullptr;
    // Kept alive by the store until no started read names it.
    SecretService* service = nullptr;
  };
  std::mutex mutex;
  std::map<guint32, Read> reads;
  // Set when a started read found the kept item unusable: the next full read looks afresh.
  bool forget_item = false;

  // The secret of the item in a GetSecrets reply; nullopt for anything else.
  static std::optional<std::string> secret_in(GDBusMessage* reply, const Read& read) {
    if (g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    return secret_in_reply(g_dbus_message_get_body(reply), read.path.c_str(), read.service);
  }

  static GDBusMessage* filter(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return message;
    auto* self = static_cast<StartedReads*>(data);
    ReadDone done;
    std::optional<std::string> secret;
    {
      std::lock_guard lock(self->mutex);
      auto it = self->reads.find(g_dbus_message_get_reply_serial(message));
      if (it == self->reads.end() || it->second.bus != bus) return message;
      // Decoded under the lock: the store lets go of a service only when no read names it.
      secret = secret_in(message, it->second);
      done = std::move(it->second.done);
      self->reads.erase(it);
      if (!secret) self->forget_item = true;
    }
    g_object_unref(message);
    if (secret)
      done(SecretRead{std::move(*secret)});
    else
      done(std::nullopt);
    return nullptr;
  }
};

class LinuxSecretStore final : public SecretStore {
 public:
  SecretRead read(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    {
      std::lock_guard started(started_->mutex);
      if (std::exchange(started_->forget_item, false)) item_path_.clear();
    }
    release_retired();
    auto target = open_item(service, account);
    if (!target) return std::unexpected(target.error());

    // The item found last time, read at once: a search matches every item of every
    // collection, each tick. Gone, locked or failing, it is looked for afresh.
    std::string key = item_key(service, account);
    if (!item_path_.empty() && item_key_ == key) {
      GError* error = nullptr;
      if (auto secret = secret_at(target->service, item_path_.c_str(), &error)) return secret;
      g_clear_error(&error);
    }
    item_path_.clear();

    // The common case, an unlocked item: a search for its path and one fetch of its secret
    // over the kept session. An item proxy (its properties, its signal match rules) and an
    // unlock of what is unlocked already would triple the bus traffic of every tick.
    GError* error = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(target->service, token_schema(), target->attrs->table, nullptr,
                                                   &unlocked, &locked, &error) ||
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
      auto secret = secret_at(target->service, path.c_str(), &error);
      if (error) return std::unexpected(failed(error, "search failed"));
      if (!secret) return std::unexpected(SecretStoreError{false, "the item holds no secret"});
      item_path_ = std::move(path);
      item_key_ = std::move(key);
      return secret;
    }
    // Only a locked item: the search that asks the keyring to unlock it.
    GList* items = secret_service_search_sync(
        target->service, token_schema(), target->attrs->table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    if (error) return std::unexpected(failed(error, "search failed"));
    if (!items) return std::optional<std::string>{};

    auto* item = static_cast<SecretItem*>(items->data);
    SecretRead result;
    // A locked keyring hides the secret; reporting "no item" would look like a sign-out.
    if (secret_item_get_locked(item)) {
      result = std::unexpected(SecretStoreError{false, "the keyring is locked"});
    } else if (auto secret = secret_text(secret_item_get_secret(item))) {
      result = std::move(secret);
    } else {
      result = std::unexpected(SecretStoreError{false, "the item holds no secret"});
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  std::expected<void, SecretStoreError> store(std::string_view service, std::string_view account,
                                              std::string_view secret) override {
    return change_item(service, account, [&](const OpenItem& target) -> std::expected<void, SecretStoreError> {
      SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
      const std::string label = "Vesk sign-in (" + std::string(account) + ")";
      GError* error = nullptr;
      gboolean ok = secret_service_store_sync(target.service, token_schema(), target.attrs->table,
                                              SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
      secret_value_unref(value);
      if (!ok || error) return std::unexpected(failed(error, "store failed"));
      return {};
    });
  }

  std::expected<void, SecretStoreError> remove(std::string_view service, std::string_view account) override {
    return change_item(service, account, [&](const OpenItem& target) -> std::expected<void, SecretStoreError> {
      GError* error = nullptr;
      // FALSE without an error: nothing matched, which counts as removed.
      secret_service_clear_sync(target.service, token_schema(), target.attrs->table, nullptr, &error);
      if (error) return std::unexpected(failed(error, "delete failed"));
      return {};
    });
  }

  // The kept item's secret by one GetSecrets call whose reply the connection's filter
  // takes: no thread waits for it, where the blocking read keeps a pool thread and the
  // connection's thread handing the reply to each other.
  bool start_read(std::string_view service, std::string_view account, ReadDone done) override {
    std::lock_guard lock(mutex_);
    release_retired();
    if (!service_ || item_path_.empty() || item_key_ != item_key(service, account)) return false;
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));
    const gchar* session = secret_service_get_session_dbus_path(service_.get());
    const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(service_.get()));
    if (!bus || !session || !name || g_dbus_connection_is_closed(bus)) return false;
    if (filtered_.empty() || filtered_.back().get() != bus) {
      g_dbus_connection_add_filter(bus, &StartedReads::filter, started_, nullptr);
      filtered_.emplace_back(static_cast<GDBusConnection*>(g_object_ref(bus)));
    }
    GDBusMessage* call = g_dbus_message_new_method_call(name, "/org/freedesktop/secrets",
                                                        "org.freedesktop.Secret.Service", "GetSecrets");
    const gchar* paths[] = {item_path_.c_str(), nullptr};
    g_dbus_message_set_body(call, g_variant_new("(^aoo)", paths, session));
    bool sent = false;
    {
      // Filed before the reply can be looked for: the filter takes the same lock.
      std::lock_guard started(started_->mutex);
      guint32 serial = 0;
      if (g_dbus_connection_send_message(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, nullptr)) {
        started_->reads.emplace(serial, StartedReads::Read{std::move(done), item_path_, bus, service_.get()});
        sent = true;
      }
    }
    g_object_unref(call);
    return sent;
  }

  void abandon_reads() override {
    std::lock_guard lock(mutex_);
    {
      std::lock_guard started(started_->mutex);
      started_->reads.clear();
    }
    drop_service();
  }

 private:
  // One connection and one open session for the process: setting them up is most of the
  // cost of a read (about a dozen bus messages). Under the mutex.
  std::expected<SecretService*, SecretStoreError> open() {
    if (service_) return service_.get();
    GError* error = nullptr;
    ServicePtr svc(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!svc || error) return std::unexpected(SecretStoreError{true, take_message(error, "no Secret Service")});
    service_ = std::move(svc);
    return service_.get();
  }

  // The secret of the item at `path` by one GetSecrets over the kept session, its reply
  // read here: libsecret's own call for this (before 0.21.2) never frees the reply, the
  // secret's bytes with it. None when the call set `error` or the reply holds no secret.
  static std::optional<std::string> secret_at(SecretService* svc, const char* path, GError** error) {
    const gchar* session = secret_service_get_session_dbus_path(svc);
    if (!session) {
      // A service without its session is set up afresh, as one that went away.
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "no open session");
      return std::nullopt;
    }
    const gchar* paths[] = {path, nullptr};
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(svc), "GetSecrets", g_variant_new("(^aoo)", paths, session),
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
    if (!reply) return std::nullopt;
    std::optional<std::string> secret = secret_in_reply(reply, path, svc);
    g_variant_unref(reply);
    return secret;
  }

  // A failed call on a service that went away (the keyring daemon restarted, the bus
  // closed) drops the kept connection, so the next call sets up a fresh one.
  SecretStoreError failed(GError* error, const char* fallback) {
    const bool gone = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    if (gone) drop_service();
    return SecretStoreError{false, take_message(error, fallback)};
  }

  // The open service and the attributes of the item of `service` and `account`. Under the
  // mutex.
  struct OpenItem {
    SecretService* service;
    std::unique_ptr<Attributes> attrs;
  };
  std::expected<OpenItem, SecretStoreError> open_item(std::string_view service, std::string_view account) {
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    auto attrs = attributes(service, account);
    if (!attrs) return std::unexpected(attrs.error());
    return OpenItem{*svc, std::move(*attrs)};
  }

  // Runs `change` on the item of `service` and `account` under the mutex. The kept item path
  // is forgotten first: the item a change replaces or removes is not the one read last.
  template <typename Change>
  std::expected<void, SecretStoreError> change_item(std::string_view service, std::string_view account,
                                                    Change&& change) {
    std::lock_guard lock(mutex_);
    item_path_.clear();
    auto target = open_item(service, account);
    if (!target) return std::unexpected(target.error());
    return std::forward<Change>(change)(*target);
  }

  [[nodiscard]] static std::expected<std::unique_ptr<Attributes>, SecretStoreError> attributes(
      std::string_view service, std::string_view account) {
    if (!usable_attribute(service) || !usable_attribute(account))
      return std::unexpected(SecretStoreError{false, "the account name is not valid UTF-8 text"});
    auto attrs = std::make_unique<Attributes>(std::string(service), std::string(account));
    if (!attrs->table) return std::unexpected(SecretStoreError{false, "could not build the item attributes"});
    return attrs;
  }

  // The kept service is let go of; a started read that still names it keeps it until its
  // reply has come. Under the mutex.
  void drop_service() {
    if (service_) retired_.push_back(std::move(service_));
    item_path_.clear();
    release_retired();
  }

  // Releases the services no started read names any more, on a thread of the store's
  // callers: never on the connection's thread, which a service's last release would call.
  void release_retired() {
    if (retired_.empty()) return;
    std::vector<ServicePtr> free;
    {
      std::lock_guard started(started_->mutex);
      for (auto it = retired_.begin(); it != retired_.end();) {
        bool named = false;
        for (const auto& [serial, read] : started_->reads) named = named || read.service == it->get();
        if (named) {
          ++it;
        } else {
          free.push_back(std::move(*it));
          it = retired_.erase(it);
        }
      }
    }
  }

  std::mutex mutex_;
  ServicePtr service_;
  std::vector<ServicePtr> retired_;
  // Never freed: the connections' filters hold it.
  StartedReads* started_ = new StartedReads;
  // Every connection given the filter, the current one last, kept so that a connection's
  // address is never reused by another without it.
  std::vector<std::unique_ptr<GDBusConnection, ObjectUnref>> filtered_;
  static std::string item_key(std::string_view service, std::string_view account) {
    return std::string(service) + '\0' + std::string(account);
  }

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
