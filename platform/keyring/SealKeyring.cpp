#include "platform/keyring/SealKeyring.h"

#include "tables/engine/SecretText.h"
#include "tables/engine/TableFormat.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::keyring {

using protection::KeyId;
using protection::SealKey;

namespace {

// Stored with each item and used to look it up, so a different name here would leave keys already
// in a keyring unfound.
constexpr char kIdAttribute[] = "key-id";
constexpr char kContentType[] = "application/octet-stream";

const SecretSchema* schema() {
    // With SECRET_SCHEMA_NONE libsecret matches the schema name too, so a search with no
    // attributes still returns just the items stored under this name. Static, because asynchronous
    // calls are given a pointer to it and go on after their caller has returned.
    static const SecretSchema s = {
        "org.example.kelvarin.SealKey",
        SECRET_SCHEMA_NONE,
        {{kIdAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

// Attributes that find one key by its id, or (empty) every key of ours.
GHashTable* attributesFor(const std::optional<KeyId>& id) {
    // The table owns its keys and values and frees them with g_free, hence the g_strdup on both.
    // The caller drops it with g_hash_table_unref.
    GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    if (id)
        g_hash_table_insert(attrs, g_strdup(kIdAttribute),
                            g_strdup(protection::keyIdHex(*id).c_str()));
    return attrs;
}

std::optional<KeyId> idOfItem(SecretItem* item) {
    GHashTable* attrs = secret_item_get_attributes(item);
    std::optional<KeyId> out;
    const auto* hex =
        attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, kIdAttribute)) : nullptr;
    // Other programs can write to the keyring as well, so the text must be exactly two hex digits
    // for each id byte and decode in full. Otherwise the item counts as having no id, and callers
    // do not take it for one of our keys.
    if (hex && std::strlen(hex) == 2 * protection::kKeyIdBytes) {
        KeyId id{};
        size_t len = 0;
        if (sodium_hex2bin(id.data(), id.size(), hex, std::strlen(hex), nullptr, &len, nullptr) ==
                0 &&
            len == id.size())
            out = id;
    }
    if (attrs)
        g_hash_table_unref(attrs);
    return out;
}

// The key an item holds once its secret is loaded; none when it holds no key of ours.
std::optional<SealKey> keyOfItem(SecretItem* item) {
    // Null until the secret has been loaded, so this function gives a key only after load() has
    // done its work.
    SecretValue* value = secret_item_get_secret(item);
    if (!value)
        return std::nullopt;
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    std::optional<SealKey> key;
    // fromBytes is given no length, so the size is checked first; a secret of another size yields
    // no key.
    if (bytes && len == protection::kKeyBytes)
        key = SealKey::fromBytes(reinterpret_cast<const unsigned char*>(bytes));
    secret_value_unref(value);
    return key;
}

// A missing answer can be reported in GIO's or in D-Bus's error domain. A code has a meaning only
// within its domain, so the two are compared together.
bool isTimeout(const GError* e) {
    return e && ((e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT) ||
                 (e->domain == G_DBUS_ERROR && e->code == G_DBUS_ERROR_TIMEOUT) ||
                 (e->domain == G_DBUS_ERROR && e->code == G_DBUS_ERROR_NO_REPLY));
}

// The time limit and the Resolver's destructor cancel through the same GCancellable, so this alone
// does not say which of them did it; State::timedOut tells them apart.
bool isCancel(const GError* e) {
    return e && e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED;
}

// Accepts a null error and gives an empty text for it, so callers can pass on whatever the library
// left in their pointer.
std::string what(const GError* e) { return e && e->message ? e->message : ""; }

// The text under which a keyring program lists the item; searches go by the attribute, not by
// this. An id that begins 1a2b3c4d5e gives a label ending in 1a2b3c4d.
std::string label(const KeyId& id) {
    return "Kelvarin: ключ таблицы паролей " + protection::keyIdHex(id).substr(0, 8);
}

} // namespace

// ---- one resolution ------------------------------------------------------------------------

struct Resolver::State : std::enable_shared_from_this<Resolver::State> {
    Request req;
    Done done;
    Notice lockedNotice;
    // Cleared by the Resolver's destructor. From then on finish() no longer calls `done`, and
    // callbacks just release what the library handed them.
    bool alive = true;
    // Makes the report a single one: a second finish() does nothing but stop the timer.
    bool finished = false;
    // Set by the time limit before it cancels, so that the resulting "cancelled" error is read as
    // a silent service and not as a Resolver that is gone.
    bool timedOut = false;
    // The thread's default context at start(). The timer is attached to it so that it runs in the
    // same loop that delivers libsecret's answers.
    GMainContext* context = nullptr;
    // Shared by the calls of this resolution. It is not reset, so once the limit has passed no
    // further call can succeed.
    GCancellable* cancel = g_cancellable_new();
    // Our own reference to the running time limit; null while none is running, as during a prompt.
    GSource* timer = nullptr;
    SecretService* service = nullptr;
    // The chosen item, with a reference of its own, because the search result it came from is
    // freed when the callback ends.
    SecretItem* item = nullptr;
    // The key file's key, or for a migration a copy of the key being moved; either way the one to
    // fall back on.
    std::optional<SealKey> fileKey;
    std::string fileRefused;        // the key file's refusal, when it was refused
    // While this is set, found() and loaded() treat the item as a read-back of what was stored,
    // and errors go to storeFailed().
    std::optional<SealKey> storing; // the key being stored (migrated or new)
    // Tells a new or handed-in key (true) from a migration (false). It decides whether a locked
    // keyring may be prompted for, whether probe() runs and how a failure is reported.
    bool creating = false;
    // Marks a migration that can simply be tried at a later start, so that the caller can keep
    // quiet about it.
    bool putOff = false;

    ~State() {
        // Comes first because the timer holds a bare pointer to this state and must not fire once
        // it is gone.
        disarm();
        if (item)
            g_object_unref(item);
        if (service)
            g_object_unref(service);
        g_object_unref(cancel);
        if (context)
            g_main_context_unref(context);
    }

    // A pointer that keeps this state alive until the callback it is given to has run.
    gpointer hold() { return new std::shared_ptr<State>(shared_from_this()); }
    // Counterpart of hold(), to be called exactly once for each. The returned copy keeps the state
    // alive to the end of the callback, even when `done` destroys the Resolver meanwhile.
    static std::shared_ptr<State> take(gpointer p) {
        auto* held = static_cast<std::shared_ptr<State>*>(p);
        std::shared_ptr<State> s = *held;
        delete held;
        return s;
    }

    // Starts the limit afresh, so answerMs applies to each step and not to the whole chain: with
    // 5000, the search and the loading get five seconds each.
    void arm() {
        disarm();
        timer = g_timeout_source_new(static_cast<guint>(req.answerMs));
        g_source_set_callback(
            timer,
            [](gpointer p) -> gboolean {
                // A bare pointer is enough here, since the destructor and disarm() remove the
                // source. The reference is dropped and the field cleared at this point so that a
                // later disarm() does not release it twice.
                auto* s = static_cast<State*>(p);
                s->timedOut = true;
                g_cancellable_cancel(s->cancel);
                g_source_unref(s->timer);
                s->timer = nullptr;
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timer, context);
    }
    void disarm() {
        if (timer) {
            // Destroying detaches the source from the context, while the unref gives up our own
            // reference; both are needed.
            g_source_destroy(timer);
            g_source_unref(timer);
            timer = nullptr;
        }
    }

    void finish(Outcome o) {
        // Stops the limit even when the answer is no longer wanted, so that no timer is left
        // running for a finished resolution.
        disarm();
        if (finished || !alive)
            return;
        finished = true;
        // May run from inside start(): without a session bus the outcome is known at once. The
        // owner must therefore have its Resolver in place before it calls start().
        if (done)
            done(std::move(o));
    }

    Outcome fileOutcome() const {
        Outcome o;
        o.where = Where::File;
        // A refusal outranks the other cases, so a key file that exists but was turned down is not
        // reported as a missing key.
        if (!fileRefused.empty()) {
            o.kind = Outcome::Kind::Failed;
            o.detail = fileRefused;
        } else if (fileKey) {
            o.kind = Outcome::Kind::Ready;
            o.key = fileKey->clone();
        } else {
            o.kind = Outcome::Kind::NoKey;
            o.where = Where::Nowhere;
        }
        return o;
    }

    bool fileKeyFits() const {
        // Without a sealed file any key from the key file will do; with one, its id must be the id
        // the file names.
        return fileKey && (!req.sealedId || fileKey->id() == *req.sealedId);
    }

    void start() {
        context = g_main_context_ref_thread_default();
        // A refused key file does not end the resolution. Its message is kept for fileOutcome(),
        // and the keyring is asked all the same, since it may hold the key.
        try {
            if (req.useFile && !req.storeKey)
                fileKey = protection::loadUserKey();
        } catch (const protection::KeyFileError& e) {
            fileRefused = e.what();
        } catch (const std::exception& e) {
            fileRefused = e.what();
        }
        // The key is copied, so the caller's own needs to live only until start() returns; later
        // steps just test whether storeKey is null.
        if (req.storeKey) {
            storing = req.storeKey->clone();
            // A migration falls back on the file's key; a key given to store has nothing.
            creating = !req.migrate;
            if (req.migrate)
                fileKey = req.storeKey->clone();
        }
        // Decided before any D-Bus call. For a lookup this leads straight to the key file, with no
        // time spent waiting for an answer.
        if (!sessionBusKnown()) {
            if (storing) {
                Outcome o;
                o.detail = "нет сеансовой шины D-Bus";
                finish(std::move(o));
                return;
            }
            noService("");
            return;
        }
        arm();
        // No session yet: a search needs none, and one is opened (encrypted where the
        // service can) only when a secret moves. A locked keyring asked again and again
        // leaves no sessions behind.
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancel,
                            &State::onService, hold());
    }

    // No Secret Service on this session (or none that works): the key file serves, and a
    // key is made there only by the same rule as in the keyring.
    void noService(const std::string& why) {
        finish(keyFileOnly(req, fileKey, fileRefused, true, why));
    }

    void failedCall(const GError* e) {
        // Tested before isCancel, because the time limit works by cancelling: its error is a
        // cancellation too and would otherwise be dropped without any report.
        if (isTimeout(e) || timedOut) {
            // The service is there but silent: its key cannot be had now. The file's key
            // still opens a file it sealed.
            if (fileKeyFits()) {
                finish(fileOutcome());
                return;
            }
            Outcome o;
            o.kind = Outcome::Kind::NoAnswer;
            finish(std::move(o));
            return;
        }
        if (isCancel(e))
            return; // the resolver is gone
        if (fileKeyFits()) {
            finish(fileOutcome());
            return;
        }
        Outcome o;
        o.kind = Outcome::Kind::Failed;
        o.detail = what(e);
        finish(std::move(o));
    }

    static void onService(GObject*, GAsyncResult* result, gpointer p) {
        auto s = take(p);
        GError* e = nullptr;
        SecretService* service = secret_service_open_finish(result, &e);
        // The open may have succeeded although the Resolver is gone, so the service is still
        // released here.
        if (!s->alive) {
            if (service)
                g_object_unref(service);
            g_clear_error(&e);
            return;
        }
        // A timeout is kept apart from an absent service. A silent service may well hold the key,
        // so noService(), which can create a new one in the key file, is not called for it.
        if (!service) {
            // No such name on the bus, nothing to start it, or it refused a session.
            const bool timeout = isTimeout(e) || s->timedOut;
            if (s->storing && !isCancel(e) && !timeout)
                s->storeFailed(what(e));
            else if (s->storing && timeout)
                s->storeFailed("служба связки ключей не ответила");
            else if (timeout)
                s->failedCall(e);
            else if (!isCancel(e))
                s->noService(what(e));
            g_clear_error(&e);
            return;
        }
        s->service = service;
        if (s->storing)
            s->storeNow();
        else
            s->search(s->req.sealedId);
    }

    void search(const std::optional<KeyId>& id) {
        arm();
        GHashTable* attrs = attributesFor(id);
        // SECRET_SEARCH_ALL asks for every match instead of the first. Neither unlocking nor
        // loading is requested, so locked items are listed too and no prompt appears here.
        secret_service_search(service, schema(), attrs, SECRET_SEARCH_ALL, cancel, &State::onSearch,
                              hold());
        g_hash_table_unref(attrs);
    }

    static void onSearch(GObject*, GAsyncResult* result, gpointer p) {
        auto s = take(p);
        GError* e = nullptr;
        GList* items = secret_service_search_finish(s->service, result, &e);
        if (!s->alive) {
            g_list_free_full(items, g_object_unref);
            g_clear_error(&e);
            return;
        }
        // The error is tested and not the list, since an empty result is a null list without an
        // error.
        if (e) {
            // No service behind the name after all (nothing on the bus may start it).
            if (e->domain == G_DBUS_ERROR && (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                              e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
                s->noService(what(e));
            else
                s->failedCall(e);
            g_clear_error(&e);
            return;
        }
        // Must come before the list is freed; found() takes its own reference to the item it
        // keeps.
        s->found(items);
        g_list_free_full(items, g_object_unref);
    }

    // Which item holds the key: the one the sealed file names; without one, the file's key
    // when the keyring has it too, else the newest.
    SecretItem* choose(GList* items) const {
        // Items without a readable id are passed over. Of two created at 100 and 200 the one from
        // 200 wins, and at equal times the earlier in the list stays. A match with the file's key
        // ends the search at once.
        SecretItem* best = nullptr;
        for (GList* l = items; l; l = l->next) {
            auto* it = SECRET_ITEM(l->data);
            const auto id = idOfItem(it);
            if (!id)
                continue;
            if (req.sealedId && *id != *req.sealedId)
                continue;
            if (!req.sealedId && fileKey && *id == fileKey->id())
                return it;
            if (!best || secret_item_get_created(it) > secret_item_get_created(best))
                best = it;
        }
        return best;
    }

    void found(GList* items) {
        // Storing is looked at first: an empty result then means that the store did not take, and
        // absent() must not run and generate another key.
        if (storing) { // reading back what was just stored
            SecretItem* it = choose(items);
            if (!it) {
                storeFailed("сохранённый ключ не найден в связке ключей");
                return;
            }
            item = SECRET_ITEM(g_object_ref(it));
            load();
            return;
        }
        SecretItem* it = choose(items);
        if (!it) {
            absent();
            return;
        }
        item = SECRET_ITEM(g_object_ref(it));
        if (!secret_item_get_locked(item)) {
            load();
            return;
        }
        // Locked. The file's copy of the same key opens the table without a prompt.
        if (fileKey && idOfItem(item) == fileKey->id()) {
            finish(fileOutcome());
            return;
        }
        // Repeated lookups come with unlock off, so a locked keyring is reported as such and the
        // user is not prompted again each time.
        if (!req.unlock) {
            Outcome o;
            o.kind = Outcome::Kind::Locked;
            finish(std::move(o));
            return;
        }
        // The prompt waits for the user, as long as it takes: no time limit on it.
        disarm();
        if (lockedNotice)
            lockedNotice();
        // The notice is the owner's code and may have destroyed the Resolver, in which case no
        // prompt should appear.
        if (!alive)
            return;
        // The list only borrows the item, so g_list_free releases the list itself and leaves our
        // reference as it is.
        GList* objects = g_list_append(nullptr, item);
        secret_service_unlock(service, objects, cancel, &State::onUnlock, hold());
        g_list_free(objects);
    }

    // The keyring answered and holds no key of ours (for a sealed file: not its key).
    void absent() {
        if (fileKeyFits()) {
            // The table opens with the file's key now; moving it is the caller's next step.
            Outcome o = fileOutcome();
            o.migratable = req.migrate;
            finish(std::move(o));
            return;
        }
        if (!fileRefused.empty() || fileKey) {
            finish(fileOutcome()); // refused, or another key (the file then says so)
            return;
        }
        // For a sealed file, or a caller that did not allow a new key, the missing key is reported
        // and nothing is generated.
        if (req.sealedId || !req.mayCreate) {
            Outcome o;
            o.kind = Outcome::Kind::NoKey;
            finish(std::move(o));
            return;
        }
        // Both are set before storeNow(), because the callbacks from there on use them to tell a
        // new key from a migration.
        creating = true;
        storing = SealKey::generate();
        storeNow();
    }

    // The default collection first: a service without one would make one with a prompt for
    // a new keyring password, and a locked one asks to unlock; neither for a migration,
    // which can wait for a later start.
    void storeNow() {
        arm();
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    cancel, &State::onDefault, hold());
    }

    static void onDefault(GObject*, GAsyncResult* result, gpointer p) {
        auto s = take(p);
        GError* e = nullptr;
        SecretCollection* c = secret_collection_for_alias_finish(result, &e);
        if (!s->alive) {
            if (c)
                g_object_unref(c);
            g_clear_error(&e);
            return;
        }
        if (e) {
            s->storeFailed(s->timedOut ? "служба связки ключей не ответила" : what(e));
            g_clear_error(&e);
            return;
        }
        // Read before the collection is released; a null collection without an error means that no
        // default one is set.
        const bool locked = c && secret_collection_get_locked(c);
        if (c)
            g_object_unref(c);
        if (!c) {
            // No keyring to keep it in: for a first key, the key file serves.
            if (s->creating && !s->req.storeKey) {
                // The generated key is dropped and the state goes back to a plain lookup.
                // noService() then makes the key in the key file, by way of userKey().
                s->storing.reset();
                s->creating = false;
                s->noService("в службе связки ключей нет основной связки");
            } else {
                s->putOff = true;
                s->storeFailed("в службе связки ключей нет основной связки");
            }
            return;
        }
        // A new key goes on even when the collection is locked, so the store below may prompt; a
        // migration stops here.
        if (locked && !s->creating) {
            s->putOff = true;
            s->storeFailed("связка ключей заблокирована, перенос отложен до следующего запуска");
            return;
        }
        s->storeInto();
    }

    void storeInto() {
        // Storing may ask to unlock the default collection: the prompt is the user's time.
        disarm();
        // The id becomes the item's attribute, and it is by this id that onStore() searches for
        // the item afterwards.
        const KeyId id = storing->id();
        GHashTable* attrs = attributesFor(id);
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(storing->bytes()),
                                              protection::kKeyBytes, kContentType);
        secret_service_store(service, schema(), attrs, SECRET_COLLECTION_DEFAULT, label(id).c_str(),
                             value, cancel, &State::onStore, hold());
        // Both can go as soon as the call has started; libsecret keeps what it still needs of
        // them.
        secret_value_unref(value);
        g_hash_table_unref(attrs);
    }

    static void onStore(GObject*, GAsyncResult* result, gpointer p) {
        auto s = take(p);
        GError* e = nullptr;
        const bool ok = secret_service_store_finish(s->service, result, &e);
        if (!s->alive) {
            g_clear_error(&e);
            return;
        }
        if (!ok) {
            if (!isCancel(e) || s->timedOut)
                s->storeFailed(e ? what(e) : "связка ключей не приняла ключ");
            g_clear_error(&e);
            return;
        }
        if (s->item) {
            g_object_unref(s->item);
            s->item = nullptr;
        }
        // Success is not reported yet. The chain runs again through search, load and loaded(),
        // this time to read the stored key back.
        s->search(s->storing->id());
    }

    // The key is not where it was to go. A migration keeps the file's key (nothing lost);
    // a new key is not kept anywhere (no table is sealed with it yet).
    void storeFailed(const std::string& why) {
        if (creating) {
            Outcome o;
            o.kind = Outcome::Kind::Failed;
            o.detail =
                req.storeKey ? why : "новый ключ не удалось сохранить в связке ключей: " + why;
            finish(std::move(o));
            return;
        }
        // For a migration start() put the key into fileKey, so this outcome is Ready with a usable
        // key, and `detail` merely says why the move did not happen.
        Outcome o = fileOutcome();
        o.detail = "ключ не перенесён в связку ключей: " + why;
        o.putOff = putOff;
        finish(std::move(o));
    }

    static void onUnlock(GObject*, GAsyncResult* result, gpointer p) {
        auto s = take(p);
        GError* e = nullptr;
        GList* unlocked = nullptr;
        const gint n = secret_service_unlock_finish(s->service, result, &unlocked, &e);
        g_list_free_full(unlocked, g_object_unref);
        if (!s->alive) {
            g_clear_error(&e);
            return;
        }
        if (e) {
            s->failedCall(e);
            g_clear_error(&e);
            return;
        }
        // No error and nothing unlocked means that the prompt was dismissed.
        if (n <= 0) {
            Outcome o;
            o.kind = Outcome::Kind::Cancelled;
            s->finish(std::move(o));
            return;
        }
        s->load();
    }

    void load() {
        // The limit was off during a prompt; from here on the service is expected to answer by
        // itself again.
        arm();
        secret_item_load_secret(item, cancel, &State::onLoad, hold());
    }

    static void onLoad(GObject*, GAsyncResult* result, gpointer p) {
        auto s = take(p);
        GError* e = nullptr;
        const bool ok = secret_item_load_secret_finish(s->item, result, &e);
        if (!s->alive) {
            g_clear_error(&e);
            return;
        }
        if (!ok) {
            // While storing, an error means the copy could not be confirmed, which is a failed
            // store and not a failed lookup.
            if (s->storing)
                s->storeFailed(what(e));
            else
                s->failedCall(e);
            g_clear_error(&e);
            return;
        }
        s->loaded();
    }

    void loaded() {
        // The id is worked out from the loaded bytes and compared with the attribute, so an item
        // whose label and contents disagree is not accepted.
        std::optional<SealKey> key = keyOfItem(item);
        const auto id = idOfItem(item);
        // An item that does not hold the key its id names is not our key.
        if (!key || !id || key->id() != *id) {
            if (storing) {
                storeFailed("связка ключей вернула не тот ключ");
                return;
            }
            if (fileKeyFits()) {
                finish(fileOutcome());
                return;
            }
            Outcome o;
            o.kind = Outcome::Kind::Failed;
            o.detail = "запись связки ключей не содержит ключа";
            finish(std::move(o));
            return;
        }
        Outcome o;
        o.kind = Outcome::Kind::Ready;
        o.where = Where::Keyring;
        if (storing) {
            // The ids already agree with each other; this compares the whole key with the one that
            // was sent, using libsodium's constant-time comparison.
            if (sodium_memcmp(key->bytes(), storing->bytes(), protection::kKeyBytes) != 0) {
                storeFailed("связка ключей вернула не тот ключ");
                return;
            }
            // A new or handed-in key skips the trial: the byte comparison is its check. A migrated
            // one must also show that it decrypts.
            if (!creating && !probe(*key)) {
                storeFailed("пробная расшифровка не удалась");
                return;
            }
            o.created = creating;
            o.migrated = !creating;
        }
        o.key = std::move(key);
        finish(std::move(o));
    }

    // The key read back opens the sealed passwords file; with no sealed file, a sample
    // sealed with the file's key.
    bool probe(const SealKey& back) const {
        // Used only when the file names this very key. A file that is absent, unsealed or sealed
        // with another key leads to the sample below.
        if (!req.probeFile.empty() && sealedKeyIdOf(req.probeFile) == back.id()) {
            const int fd = ::open(req.probeFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return false;
            std::string bytes;
            char buf[65536];
            for (;;) {
                const ssize_t r = ::read(fd, buf, sizeof buf);
                if (r <= 0)
                    break;
                bytes.append(buf, static_cast<std::size_t>(r));
            }
            ::close(fd);
            try {
                TableData d = tableformat::parse(bytes, &back);
                // The parsed table was needed only for the trial, so its decrypted values are
                // wiped before they are released.
                for (Record& r : d.records)
                    for (Value& v : r)
                        wipeValue(v);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }
        static constexpr char sample[] = "kelvarin probe";
        const protection::Nonce nonce = protection::randomNonce();
        // Sealed with the key that was sent and opened with the one read back, so the round trip
        // works only if both do the same job.
        const std::string sealed = protection::seal(sample, "", nonce, *storing);
        std::string plain;
        return protection::unseal(sealed, "", nonce, back, plain) && plain == sample;
    }
};

// Only stores the request and the handlers. Nothing can call back before start(), which leaves the
// owner time to keep the pointer.
Resolver::Resolver(Request request, Done done, Notice locked) : state_(std::make_shared<State>()) {
    state_->req = std::move(request);
    state_->done = std::move(done);
    state_->lockedNotice = std::move(locked);
}

Resolver::~Resolver() {
    // Cleared before cancelling, so that the cancelled calls find it false when their callbacks
    // run. Those callbacks hold the state and release it.
    state_->alive = false;
    state_->disarm();
    g_cancellable_cancel(state_->cancel);
}

void Resolver::start() { state_->start(); }

namespace {

// The tool's own main context: every synchronous call runs its libsecret calls there.
GMainContext* toolContext() {
    // Kept for the life of the process. Waiting in a context of its own means that sources of the
    // default context are not dispatched in the middle of a synchronous call.
    static GMainContext* context = g_main_context_new();
    return context;
}

template <class Start>
void runInToolContext(bool& finished, Start start) {
    GMainContext* context = toolContext();
    // Made the thread's default before start(), because GLib delivers the answer of an
    // asynchronous call to the context that was the default when the call began.
    g_main_context_push_thread_default(context);
    start();
    // Blocks between events and has no limit of its own, so whatever `start` begins has to set
    // `finished` in the end. If it is already set when `start` returns, this loop does not run.
    while (!finished)
        g_main_context_iteration(context, TRUE);
    // Lets callbacks that are already due run while the objects they use still exist.
    while (g_main_context_pending(context))
        g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
}

} // namespace

Outcome resolve(Request request) {
    std::optional<Outcome> out;
    bool finished = false;
    std::unique_ptr<Resolver> r;
    // No notice is passed for a locked keyring, so with unlocking requested this simply blocks for
    // as long as the prompt is open.
    runInToolContext(finished, [&] {
        r = std::make_unique<Resolver>(std::move(request), [&](Outcome o) {
            out = std::move(o);
            finished = true;
        });
        r->start();
    });
    // The handler refers to locals of this function, so the Resolver goes before they do.
    r.reset();
    // Always filled, since the handler sets `out` just before `finished`, and nothing else ends
    // the wait.
    return std::move(*out);
}

// ---- inspecting and storing (the key commands) ------------------------------------------

namespace {

// One look at the keyring: the service opened, then every key of ours searched for, each step
// in a callback of the tool's context; `finished` once the view is filled in or the answer
// will not come.
struct Inspection {
    KeyringView* view;
    bool finished = false;
    SecretService* service = nullptr;
    GCancellable* cancel = g_cancellable_new();

    // The service did not answer in time: what is under way is cancelled.
    static gboolean timedOut(gpointer p) {
        g_cancellable_cancel(static_cast<Inspection*>(p)->cancel);
        return G_SOURCE_REMOVE;
    }

    static void opened(GObject*, GAsyncResult* res, gpointer p) {
        auto* c = static_cast<Inspection*>(p);
        GError* e = nullptr;
        c->service = secret_service_open_finish(res, &e);
        if (!c->service) {
            c->view->detail = isCancel(e) ? "служба связки ключей не ответила" : what(e);
            g_clear_error(&e);
            c->finished = true;
            return;
        }
        GHashTable* attrs = attributesFor(std::nullopt);
        secret_service_search(c->service, schema(), attrs, SECRET_SEARCH_ALL, c->cancel, searched,
                              c);
        g_hash_table_unref(attrs);
    }

    static void searched(GObject*, GAsyncResult* res, gpointer p) {
        auto* c = static_cast<Inspection*>(p);
        GError* e = nullptr;
        GList* items = secret_service_search_finish(c->service, res, &e);
        if (e) {
            c->view->detail = isCancel(e) ? "служба связки ключей не ответила" : what(e);
            g_clear_error(&e);
        } else {
            c->view->reachable = true;
            for (GList* l = items; l; l = l->next) {
                auto* it = SECRET_ITEM(l->data);
                if (const auto id = idOfItem(it))
                    c->view->ids.push_back(*id);
                if (secret_item_get_locked(it))
                    c->view->locked = true;
            }
        }
        g_list_free_full(items, g_object_unref);
        c->finished = true;
    }
};

} // namespace

KeyringView inspect(int answerMs) {
    KeyringView view;
    if (!sessionBusKnown()) {
        view.detail = "нет сеансовой шины D-Bus";
        return view;
    }
    Inspection ctx{&view};
    GSource* timer = nullptr;
    runInToolContext(ctx.finished, [&] {
        timer = g_timeout_source_new(static_cast<guint>(answerMs));
        g_source_set_callback(timer, Inspection::timedOut, &ctx, nullptr);
        g_source_attach(timer, toolContext());
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, ctx.cancel,
                            Inspection::opened, &ctx);
    });
    g_source_destroy(timer);
    g_source_unref(timer);
    if (ctx.service)
        g_object_unref(ctx.service);
    g_object_unref(ctx.cancel);
    return view;
}

void store(const SealKey& key, int answerMs) {
    if (!sessionBusKnown())
        throw std::runtime_error("нет сеансовой шины D-Bus, а значит и связки ключей");
    Request r;
    r.answerMs = answerMs;
    r.storeKey = &key;
    // Goes through the full chain, so returning without an exception means the key was stored,
    // found again and read back with the same bytes.
    const Outcome o = resolve(r);
    if (o.kind != Outcome::Kind::Ready)
        throw std::runtime_error(o.detail.empty() ? "связка ключей не приняла ключ" : o.detail);
}

// Runs what is ready in GLib's default context and returns without waiting, so it can be called
// from a timer of another event loop.
void iterateDefaultContext() { g_main_context_iteration(nullptr, FALSE); }

} // namespace kel::keyring
