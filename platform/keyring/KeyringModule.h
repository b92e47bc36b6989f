// The keyring's own code (libsecret, and the GLib/GIO stack under it) is a module of its own,
// loaded by the program the first time it asks the keyring: a start never loads it before the
// tray icon is up, and a session without a Secret Service never loads it at all. The tables
// tool links that code directly instead.
#pragma once

#include "platform/keyring/SealKeyring.h"

#include <memory>
#include <string>

namespace kel::keyring {

// One lookup running in the module (a Resolver there). Destroying it cancels what is pending;
// `done` is then not called.
class Lookup {
public:
    virtual ~Lookup() = default;
    virtual void start() = 0;
};

// What the module hands out: Resolver, resolve() and iterateDefaultContext() of SealKeyring.h.
struct ModuleFunctions {
    std::unique_ptr<Lookup> (*lookUp)(Request request, Resolver::Done done,
                                      Resolver::Notice locked);
    Outcome (*resolve)(Request request);
    void (*iterateDefaultContext)();
};

// The module's one exported function: its functions when `build` names the build it was made
// in (the types above cross between the two as they are), else null.
using ModuleEntry = const ModuleFunctions* (*)(const char* build);
inline constexpr char kModuleEntryName[] = "kelvarin_keyring_module";

// The module, loaded on the first call (installed in the program's private library folder,
// or next to the program in a build); null when it cannot be loaded, with the reason in
// `why`. Said once on standard error.
const ModuleFunctions* loadModule(std::string* why = nullptr);
// The module when it has been loaded already (loads nothing); else null.
const ModuleFunctions* loadedModule();

// resolve() for the program: the key file alone where there is no session bus (nothing is
// loaded then), the module's answer otherwise; where the module cannot be loaded, the key
// file's key only where it fits and never a new one (the keyring may hold the key).
Outcome resolveWithModule(Request request);

} // namespace kel::keyring
