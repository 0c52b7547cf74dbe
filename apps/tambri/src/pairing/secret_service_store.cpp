// Each operation opens the Secret Service on the session bus for itself and lets it go, so a
// keyring started or stopped while the program runs is seen at the next operation. Failures are
// logged by kind only: no secret and no slot's credentials reach the log.
#include <libsecret/secret.h>  // before Qt: glib uses names that Qt defines as macros

#include "pairing/secret_service_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cstdio>
#include <memory>

namespace tambri {

namespace {

constexpr const char* kService = "Tambri";

// Shared by storing and searching, so both use the same schema name and attributes. It is static
// because callers get a pointer to it; the entry with a null name ends the attribute list.
const SecretSchema* credentialSchema() {
    static const SecretSchema schema = {"com.ostrabyn.tambri.Credentials",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

// unique_ptr skips its deleter for null, so a libsecret call that returned nothing can be wrapped
// directly.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Collection = std::unique_ptr<SecretCollection, ObjectUnref>;
struct HashUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashUnref>;

// Takes the error, if any, and logs its kind once; true when there was one.
bool failedWith(GError* error, const char* doing) {
    if (!error)
        return false;
    // Prints the error's domain, not its message. The error is freed right after, so callers must
    // not touch it once it has been handed over.
    std::fprintf(stderr, "keyring: could not %s (%s)\n", doing, g_quark_to_string(error->domain));
    g_error_free(error);
    return true;
}

// A service that stays away is said once, not at every operation that finds it gone.
Service openService() {
    // Shared by every store and thread, hence atomic.
    static std::atomic<bool> away = false;
    GError* error = nullptr;
    Service service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr,
                                             &error));
    if (!error) {
        // Resets the flag, so a later outage is logged again.
        away = false;
        return service;
    }
    // exchange returns the earlier value: the first failure finds false and is logged, later ones
    // find true and only free the error.
    if (away.exchange(true))
        g_error_free(error);
    else
        failedWith(error, "reach the Secret Service");
    return nullptr;
}

Attributes attributesFor(const std::string* account) {
    // The keys are string literals and get no free function; the values are g_strdup copies that
    // the table frees.
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), g_strdup(kService));
    // Leaving the attribute out widens the search to items of every account.
    if (account)
        g_hash_table_insert(attributes.get(), const_cast<char*>("account"), g_strdup(account->c_str()));
    return attributes;
}

// Drops the reference to each item as well as the list, so item pointers taken in a loop are valid
// only while the Items holder lives.
struct ListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ListFree>;

// Every item of the slot (of every slot for none), locked ones too, with the secrets of the
// unlocked ones; the user is never asked to unlock. False when the service did not answer.
bool findItems(SecretService* service, const std::string* account, Items& found, SecretSearchFlags flags) {
    GError* error = nullptr;
    // SECRET_SEARCH_ALL is needed because libsecret otherwise returns a single match. The
    // temporary attribute table lasts until the end of this statement, which covers the blocking
    // call. An empty result is a null list and still counts as success.
    found.reset(secret_service_search_sync(service, credentialSchema(), attributesFor(account).get(),
                                           static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &error));
    return !failedWith(error, "list credentials");
}

// The slot's items gone, or none there; false when the service refused or an item is locked (the
// service's own clearing passes over locked items and still reports success).
bool clear(SecretService* service, const std::string& account) {
    Items found;
    if (!findItems(service, &account, found, SECRET_SEARCH_NONE))
        return false;
    bool cleared = true;
    for (GList* entry = found.get(); entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        // A locked item makes the result false, but the loop goes on, so the unlocked items are
        // removed even then.
        if (secret_item_get_locked(item)) {
            cleared = false;
            continue;
        }
        GError* error = nullptr;
        const gboolean deleted = secret_item_delete_sync(item, nullptr, &error);
        if (failedWith(error, "remove credentials") || !deleted)
            cleared = false;
    }
    return cleared;
}

// Strict on shape: all four keys must hold strings, and a missing key fails the same test. The
// email and ids may be empty here, the token may not.
std::optional<Pairing::Stored> decode(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    std::string fields[4];
    const char* keys[4] = {"token", "email", "accountId", "deviceId"};
    for (int i = 0; i < 4; ++i) {
        if (!object.value(keys[i]).isString())
            return std::nullopt;
        fields[i] = object.value(keys[i]).toString().toStdString();
    }
    if (fields[0].empty())
        return std::nullopt;
    return Pairing::Stored{fields[0], fields[1], fields[2], fields[3]};
}

// The keys must match the list in decode(), which returns nothing if one of them is absent.
QByteArray encode(const Pairing::Stored& stored) {
    const QJsonObject object{{"token", QString::fromStdString(stored.token)},
                             {"email", QString::fromStdString(stored.email)},
                             {"accountId", QString::fromStdString(stored.accountId)},
                             {"deviceId", QString::fromStdString(stored.deviceId)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

std::optional<Pairing::Stored> SecretServiceStore::load(const Library& library) {
    if (!library.held())
        return std::nullopt;
    const Service service = openService();
    if (!service)
        return std::nullopt;
    const std::string account = library.slot();
    Items found;
    // Loads secrets along with the items but does not unlock, so a locked item comes back without
    // a secret and is passed over below.
    if (!findItems(service.get(), &account, found, SECRET_SEARCH_LOAD_SECRETS))
        return std::nullopt;
    for (GList* entry = found.get(); entry; entry = entry->next) {
        SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(entry->data));
        if (!value)
            continue;  // locked
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        // Copies by the reported size while the value is still referenced; the bytes belong to the
        // value and must not be read after the unref.
        const QByteArray data(bytes, static_cast<qsizetype>(size));
        secret_value_unref(value);
        // The first item with a secret decides: if it does not decode, the result is none and
        // later items are not tried.
        return decode(data);
    }
    return std::nullopt;
}

bool SecretServiceStore::save(const Pairing::Stored& stored, const Library& library) {
    if (!library.held())
        return false;
    const Service service = openService();
    const std::string account = library.slot();
    // Clearing first keeps one item per slot, so load() has no old credentials to pick up. A
    // locked or undeletable item ends the save before anything new is written.
    if (!service || !clear(service.get(), account))
        return false;
    const QByteArray data = encode(stored);
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/json");
    const std::string label = std::string(kService) + " " + account;
    GError* error = nullptr;
    const gboolean kept = secret_service_store_sync(service.get(), credentialSchema(), attributesFor(&account).get(),
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    // failedWith comes first so that an error is logged and freed whatever kept says.
    return !failedWith(error, "keep credentials") && kept;
}

// True also when the slot had no items. Unlike load() and save(), it does not ask whether the
// library is held.
bool SecretServiceStore::forget(const Library& library) {
    const Service service = openService();
    return service && clear(service.get(), library.slot());
}

// Removes this program's items whose account attribute does not parse as a library slot. Each
// deletion stands alone: a failure is logged and the next item is still tried.
void SecretServiceStore::forgetUnnamed() {
    const Service service = openService();
    if (!service)
        return;
    Items items;
    if (!findItems(service.get(), nullptr, items, SECRET_SEARCH_NONE))
        return;
    for (GList* entry = items.get(); entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        const Attributes attributes(secret_item_get_attributes(item));
        // The text belongs to the attribute table, so the table must outlive its use. An item
        // without the attribute gives null, which is read as empty text below.
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
        if (Library::fromSlot(account ? account : "") || secret_item_get_locked(item))
            continue;  // a locked one goes at a later start
        GError* deleteError = nullptr;
        secret_item_delete_sync(item, nullptr, &deleteError);
        failedWith(deleteError, "remove credentials");
    }
}

bool SecretServiceStore::probe() {
    const Service service = openService();
    if (!service)
        return false;
    GError* error = nullptr;
    const Collection collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                 SECRET_COLLECTION_NONE, nullptr, &error));
    // No error but a null collection means that no keyring is set as the default.
    if (failedWith(error, "find the default keyring") || !collection)
        return false;
    if (!secret_collection_get_locked(collection.get()))
        return true;
    // The list only borrows the collection, so g_list_free below releases the list node alone and
    // the holder keeps its reference.
    GList* locked = g_list_append(nullptr, collection.get());
    // Blocks while the user is prompted and returns how many collections were unlocked; a
    // dismissed prompt gives 0 and so false. The error is still null here, since an earlier one
    // would have returned above.
    const gint unlocked = secret_service_unlock_sync(service.get(), locked, nullptr, nullptr, &error);
    g_list_free(locked);
    return !failedWith(error, "unlock the default keyring") && unlocked > 0;
}

// One locked item is enough for locked. A slot with no items counts as open, so open does not mean
// that credentials exist.
KeyringState SecretServiceStore::state(const Library& library) {
    const Service service = openService();
    const std::string account = library.slot();
    Items found;
    if (!service || !findItems(service.get(), &account, found, SECRET_SEARCH_NONE))
        return KeyringState::unreachable;
    for (GList* entry = found.get(); entry; entry = entry->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(entry->data)))
            return KeyringState::locked;
    return KeyringState::open;
}

}  // namespace tambri
