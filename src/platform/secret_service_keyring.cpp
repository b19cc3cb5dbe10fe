/*
 * Keeps mail passwords in the desktop's Secret Service through libsecret, each filed under a
 * server and user pair. Searching, looking up and storing all go through one schema, so what one
 * call stores the others can find. Each call blocks until the service answers, and its failures
 * come back as text, never as exceptions from libsecret.
 */
#include <libsecret/secret.h>

#include "platform/keyring.h"

namespace rs {
namespace {

const SecretSchema* MailSchema() {
  static const SecretSchema schema = {"org.orchardgateworks.RidgeSentinel.Mail",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

// Takes over the error and frees it, so callers must not touch it afterwards. A null error gives
// the general text alone.
std::string Reason(GError* error) {
  std::string reason = kNoKeyring;
  if (error != nullptr && error->message != nullptr) reason += std::string(" (") + error->message + ")";
  if (error != nullptr) g_error_free(error);
  return reason;
}

class SecretService final : public PasswordKeyring {
 public:
  Lookup Find(const std::string& server, const std::string& user) override {
    GError* error = nullptr;
    // Looked at before the lookup, which would ask to unlock (a prompt that
    // cannot come up without a desktop) or find nothing: a locked password
    // is no missing one.
    GHashTable* attributes =
        secret_attributes_build(MailSchema(), "server", server.c_str(), "user", user.c_str(), nullptr);
    // SECRET_SEARCH_ALL returns every match instead of just one, and without the unlock flag the
    // search itself raises no prompt.
    GList* items =
        secret_service_search_sync(nullptr, MailSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) return {Lookup::Kind::Unavailable, {}, Reason(error)};
    bool locked = false;
    bool unlocked = false;
    for (GList* item = items; item != nullptr; item = item->next)
      (secret_item_get_locked(static_cast<SecretItem*>(item->data)) ? locked : unlocked) = true;
    g_list_free_full(items, g_object_unref);
    // One unlocked match is enough to go on: one locked and one unlocked item proceed to the
    // lookup, two locked ones stop here. No items at all also proceed, and the lookup then finds
    // nothing.
    if (locked && !unlocked) return {Lookup::Kind::Unavailable, {}, kKeyringLocked};

    gchar* password = secret_password_lookup_sync(MailSchema(), nullptr, &error, "server", server.c_str(),
                                                  "user", user.c_str(), nullptr);
    if (error != nullptr) return {Lookup::Kind::Unavailable, {}, Reason(error)};
    // Null without an error means that no password matches, which is not a failure.
    if (password == nullptr) return {};
    Lookup found{Lookup::Kind::Found, password, {}};
    secret_password_free(password);
    return found;
  }

  bool Store(const std::string& server, const std::string& user, const std::string& password,
             std::string& reason) override {
    GError* error = nullptr;
    const std::string label = "Ridge Sentinel mail login for " + user + " at " + server;
    // An item with the same server and user is replaced, so saving a changed password adds no
    // second one.
    const gboolean stored =
        secret_password_store_sync(MailSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                   nullptr, &error, "server", server.c_str(), "user", user.c_str(), nullptr);
    // On success the caller's reason is left as it was.
    if (stored && error == nullptr) return true;
    reason = Reason(error);
    return false;
  }
};

}  // namespace

PasswordKeyring& SecretServiceKeyring() {
  static SecretService keyring;
  return keyring;
}

}  // namespace rs
