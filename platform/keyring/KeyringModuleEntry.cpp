// The keyring module's entry: the program's way to the code of SealKeyring.cpp.
#include "platform/keyring/KeyringModule.h"

#include <string_view>

namespace kel::keyring {
namespace {

// Owns the Resolver by value, so deleting the Lookup in the program also destroys the Resolver.
class ResolverLookup : public Lookup {
public:
    ResolverLookup(Request request, Resolver::Done done, Resolver::Notice locked)
        : resolver_(std::move(request), std::move(done), std::move(locked)) {}
    void start() override { resolver_.start(); }

private:
    Resolver resolver_;
};

std::unique_ptr<Lookup> lookUp(Request request, Resolver::Done done, Resolver::Notice locked) {
    return std::make_unique<ResolverLookup>(std::move(request), std::move(done), std::move(locked));
}

// Has static storage, so the pointer handed to the program holds as long as the module stays
// loaded.
const ModuleFunctions functions{lookUp, resolve, iterateDefaultContext};

} // namespace
} // namespace kel::keyring

// C linkage keeps the name unmangled, as dlsym() looks it up.
extern "C" __attribute__((visibility("default"))) const kel::keyring::ModuleFunctions*
kelvarin_keyring_module(const char* build) {
    // Null is ruled out first, because a string_view cannot be made from it.
    return build && std::string_view(build) == KELVARIN_KEYRING_BUILD ? &kel::keyring::functions
                                                                      : nullptr;
}
