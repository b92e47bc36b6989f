/*
 * Finds, loads and checks the keyring module, and answers key requests through it. load() makes
 * the single attempt, loadModule() keeps its result for the rest of the run, and
 * resolveWithModule() chooses between the module and the key file alone.
 */
#include "platform/keyring/KeyringModule.h"

#include <cstdio>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace kel::keyring {

namespace {

constexpr char kModuleFile[] = "kelvarin-keyring.so";

// The folder the running program is in.
std::string programFolder() {
    char path[PATH_MAX];
    // readlink() writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string p(path, static_cast<std::size_t>(n));
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// Either `functions` is set, or `why` says what prevented it.
struct Loaded {
    const ModuleFunctions* functions = nullptr;
    std::string why;
};

Loaded load() {
    Loaded out;
    const std::string folder = programFolder();
    if (folder.empty()) {
        out.why = "не найдена папка программы";
        return out;
    }
    // Installed: the private library folder, found from the program's own folder (so an
    // installation in another prefix or a staging tree finds its own module). A build: the
    // module beside the program.
    for (const std::string& path :
         {folder + "/" KELVARIN_MODULE_DIR "/" + kModuleFile, folder + "/" + kModuleFile}) {
        // Only a missing file leads on to the next candidate. The first one that exists decides,
        // even when it fails to load.
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW makes unresolved symbols fail here rather than in a later call. On success the
        // handle stays open, since the returned functions live in the module.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = ::dlerror();
            out.why = e ? e : path;
            return out;
        }
        auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle, kModuleEntryName));
        out.functions = entry ? entry(KELVARIN_KEYRING_BUILD) : nullptr;
        if (!out.functions) {
            // Another build's module: its types may not be ours.
            ::dlclose(handle);
            out.why = path + " — от другой сборки Kelvarin";
        }
        return out;
    }
    out.why = "нет файла " + folder + "/" KELVARIN_MODULE_DIR "/" + kModuleFile;
    return out;
}

const ModuleFunctions* loadedFunctions = nullptr;

} // namespace

const ModuleFunctions* loadedModule() { return loadedFunctions; }

const ModuleFunctions* loadModule(std::string* why) {
    // Runs once, so a failure is remembered like a success: no second attempt, and no second
    // message.
    static const Loaded loaded = [] {
        Loaded l = load();
        if (!l.functions)
            std::fprintf(stderr,
                         "Kelvarin: модуль связки ключей не загружен (%s): ключ таблицы паролей "
                         "берётся только из файла ключа, и новый ключ не создаётся.\n",
                         l.why.c_str());
        loadedFunctions = l.functions;
        return l;
    }();
    if (why)
        *why = loaded.why;
    return loaded.functions;
}

Outcome resolveWithModule(Request request) {
    // The flag passed on decides what the file may do: with true a first key may be created if the
    // request allows it, with false only a fitting key is used.
    if (!sessionBusKnown())
        return keyFileOnly(request, true, "");
    std::string why;
    if (const ModuleFunctions* m = loadModule(&why))
        return m->resolve(std::move(request));
    return keyFileOnly(request, false, "модуль связки ключей не загружен: " + why);
}

} // namespace kel::keyring
