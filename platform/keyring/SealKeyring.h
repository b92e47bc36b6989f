// The seal key in the desktop keyring (the freedesktop Secret Service, through libsecret),
// with the key file where no service answers. GLib and libsecret, no Qt: the tables tool
// uses it as well as the program.
//
// One rule above all: never a second key. A key is made only when no sealed passwords file
// names one and no key exists in the keyring or the file. A keyring that is locked, does not
// answer or whose prompt was dismissed never leads to a new key.
#pragma once

#include "platform/posix/DataProtection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kel::keyring {

// The keyring's own code (Resolver, resolve, inspect, store, iterateDefaultContext) is in
// SealKeyring.cpp, over libsecret; the rest (SealKeyRules.cpp) needs none. The program loads
// the former as a module only when it asks the keyring (KeyringModule.h); the tables tool
// links both.

// Whether this session has a bus to ask: DBUS_SESSION_BUS_ADDRESS, or the bus socket in
// XDG_RUNTIME_DIR. Without one the keyring is not asked at all (GLib would otherwise start
// a bus of its own through dbus-launch).
bool sessionBusKnown();

// The id of the key that sealed the file at `path`, from its header; none when the file is
// missing, unreadable or not sealed.
std::optional<protection::KeyId> sealedKeyIdOf(const std::string& path);

enum class Where { Nowhere, Keyring, File };

struct Outcome {
    enum class Kind {
        Ready,     // `key` holds the key
        Locked,    // the keyring holds the key but is locked (an unlock was asked, or not)
        Cancelled, // the unlock prompt was dismissed
        NoAnswer,  // the Secret Service did not answer in time
        NoKey,     // neither the keyring nor the key file holds a key (for a sealed file: its key)
        Failed,    // the key file refused, the keyring refused to store or answered wrongly
    };
    Kind kind = Kind::Failed;
    std::optional<protection::SealKey> key;
    Where where = Where::Nowhere;
    bool noService = false; // no Secret Service on this session: the key file serves
    bool created = false;   // a new key, made now (no sealed file, no key anywhere)
    bool migrated = false;  // the file's key was stored in the keyring, read back and proven
    // The key came from the file and the keyring answered without it: the caller may move
    // it there (a Request with storeKey and migrate), once the table is open.
    bool migratable = false;
    // A move into the keyring put off (no default collection, or a locked one): the key file
    // serves as before, nothing went wrong.
    bool putOff = false;
    std::string detail; // what went wrong, for the message (UTF-8), may be empty
};

struct Request {
    // The key a sealed file names; none: the user's key, whichever there is.
    std::optional<protection::KeyId> sealedId;
    // The passwords file: a sealed one proves a key read back from the keyring by opening
    // it (the migration's probe decrypt).
    std::string probeFile;
    // With storeKey: the key is the file's, moved into the keyring (proven by a probe decrypt
    // of probeFile); a failure keeps the file's key. Without: a key found only in the file
    // is answered as migratable.
    bool migrate = false;
    bool mayCreate = false; // with no sealed file and no key anywhere, a new key is made
    bool unlock = true;     // a locked keyring is asked to unlock (the desktop's prompt)
    bool useFile = true;    // false: the keyring alone (the key file is not read)
    int answerMs = 10000;   // how long the service may take to answer (prompts not counted)
    // Store this key (no lookup first), find it again by its id, read it back and compare.
    const protection::SealKey* storeKey = nullptr;
};

// Where the keyring cannot be asked, the key file alone. `noService`: the session has no
// Secret Service: the file's key serves, or its refusal, and a first key is made there by the
// same rule as in the keyring. Otherwise a keyring is there but out of reach (`why`): what it
// holds is unknown, so the file's key serves only where it fits the request, and no key is
// ever made. The first form reads the key file itself.
Outcome keyFileOnly(const Request& r, bool noService, const std::string& why);
Outcome keyFileOnly(const Request& r, const std::optional<protection::SealKey>& fileKey,
                    const std::string& fileRefused, bool noService, const std::string& why);

// One resolution, run in the thread-default GLib main context (for the program: Qt's GLib
// event loop, so nothing blocks). `locked` is told when the keyring turns out to be locked
// and an unlock prompt is open; `done` gets the outcome exactly once, from start() itself
// only when there is no session bus to ask.
// Destroying the resolver cancels what is pending; `done` is then not called.
class Resolver {
public:
    using Done = std::function<void(Outcome)>;
    using Notice = std::function<void()>;
    Resolver(Request request, Done done, Notice locked = {});
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    void start();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The same, waited for in a main context of its own (for the tables tool, and before the
// program has windows).
Outcome resolve(Request request);

// What the keyring holds of ours: for `key status` and the `key` commands.
struct KeyringView {
    bool reachable = false; // a Secret Service answered
    bool locked = false;    // it holds a key of ours, locked
    std::string detail;
    std::vector<protection::KeyId> ids; // the keys it holds, by id
};
KeyringView inspect(int answerMs = 10000);

// Stores `key` in the keyring (default collection), reads it back and compares. Throws
// std::runtime_error with the reason (UTF-8).
void store(const protection::SealKey& key, int answerMs = 10000);

// A message for the user about an outcome that is not Ready, for the table `fileName`, which
// could not be opened (or, `saving`, saved).
std::string explain(const Outcome& o, const std::string& fileName, bool saving = false);

// One non-blocking turn of GLib's default main context (where the event loop is not GLib's).
void iterateDefaultContext();

// Said once per process on standard error: no Secret Service here, the key file serves.
void noteKeyFileFallback();

// The key source of the tables tool (and of the program before its windows exist): asks the
// keyring and the file synchronously through `resolve` (the tool: keyring::resolve), at most
// once per key; never migrates; makes a key only by the rule above. Says nothing of the
// fallback to the file (`key status` tells where the key is; the program says it once when
// it runs).
class SyncKeySource : public protection::KeySource {
public:
    explicit SyncKeySource(std::function<Outcome(Request)> resolve);
    std::optional<protection::SealKey> keyFor(const protection::KeyId& id,
                                              const std::string& fileName) override;
    protection::SealKey keyToSeal(const std::string& fileName) override;

private:
    // The key `r` asks for, kept for the calls after; else the refusal, thrown as a key
    // source's (the key file's own, or why the key is not there, for a load or a save).
    protection::SealKey resolved(const Request& r, const std::string& fileName, bool saving);

    std::function<Outcome(Request)> resolve_;
    std::optional<protection::SealKey> key_;
};

} // namespace kel::keyring
