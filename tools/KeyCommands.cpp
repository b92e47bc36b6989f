/*
 * Carries out the `key` subcommands: it reports where the seal key is, and moves it between the
 * keyring and key files. Callers ask isKeyCommand first, then keyCommand picks the action by its
 * first word. An action returns 0 on success and throws its refusal as a message. The sealed
 * passwords table, if one is found, decides which key is the right one. Checks come before
 * changes: an import stores a key only after it has opened that table, and the key file is removed
 * only after the keyring has given back the same bytes.
 */
#include "tools/KeyCommands.h"

#include "platform/keyring/SealKeyring.h"
#include "platform/posix/DataProtection.h"
#include "tables/engine/SecretText.h"
#include "tables/engine/TableFormat.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>

namespace kel::tool {

namespace {

using keyring::Outcome;
using protection::KeyId;
using protection::SealKey;

std::runtime_error refused(const std::string& why) { return std::runtime_error(why); }

std::string shortId(const KeyId& id) { return protection::keyIdHex(id); }

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// The passwords table whose key this is: the one in the current folder, else the one in the
// per-user data folder (where the menu entry keeps the tables); empty when there is none.
std::string passwordsTable() {
    if (exists("clip1.cds"))
        return "clip1.cds";
    const std::string base = protection::xdgBaseFolder("XDG_DATA_HOME", ".local/share");
    const std::string path = base + "/kelvarin/tables/clip1.cds";
    // An empty base means that no data folder could be named. The path would then start at the
    // root, so it is not used.
    return !base.empty() && exists(path) ? path : std::string();
}

// Whether `key` opens the sealed table at `path`.
bool opens(const std::string& path, const SealKey& key) {
    // A real trial: the table is parsed with the key, and an exception counts as no. The decrypted
    // records are wiped at once, since only the yes or no is wanted.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    try {
        TableData d = tableformat::parse(bytes, &key);
        for (Record& r : d.records)
            for (Value& v : r)
                wipeValue(v);
        sodium_memzero(bytes.data(), bytes.size());
        return true;
    } catch (const std::exception&) {
        sodium_memzero(bytes.data(), bytes.size());
        return false;
    }
}

int status() {
    const std::string keyFile = protection::keyFilePath();
    std::optional<KeyId> fileId;
    std::cout << "Файл ключа: " << keyFile << " — ";
    try {
        if (auto key = protection::loadUserKey()) {
            fileId = key->id();
            std::cout << "есть, ключ " << shortId(*fileId) << '\n';
        } else {
            std::cout << "нет\n";
        }
    } catch (const std::exception& e) {
        // A key file that is rejected does not end the report. `fileId` stays empty, and the lines
        // below treat the file as holding no key.
        std::cout << "отклонён: " << e.what() << '\n';
    }
    const keyring::KeyringView view = keyring::inspect();
    std::cout << "Связка ключей: ";
    if (!view.reachable) {
        std::cout << "не отвечает (" << view.detail << ")\n";
    } else if (view.ids.empty()) {
        std::cout << "отвечает, ключа Kelvarin в ней нет\n";
    } else {
        std::cout << "ключ" << (view.ids.size() > 1 ? "и" : "");
        for (const KeyId& id : view.ids)
            std::cout << ' ' << shortId(id);
        std::cout << (view.locked ? " (заблокирована)" : "") << '\n';
    }
    const std::string table = passwordsTable();
    std::optional<KeyId> tableId = table.empty() ? std::nullopt : keyring::sealedKeyIdOf(table);
    if (tableId) {
        const bool inKeyring =
            std::find(view.ids.begin(), view.ids.end(), *tableId) != view.ids.end();
        // `tableId` holds a value here, so an empty `fileId` compares as different.
        const bool inFile = fileId == tableId;
        std::cout << "Таблица паролей: " << table << " запечатана ключом " << shortId(*tableId)
                  << " — "
                  << (inKeyring && inFile ? "он в связке ключей и в файле ключа"
                      : inKeyring         ? "он в связке ключей"
                      : inFile            ? "он в файле ключа"
                               : "его нет ни в связке ключей, ни в файле ключа")
                  << '\n';
    } else if (!table.empty()) {
        std::cout << "Таблица паролей: " << table << " не запечатана\n";
    }
    std::cout << "Согласие: ";
    if (!fileId || !view.reachable || view.ids.empty())
        std::cout << "сравнивать нечего (ключ только в одном месте или нигде)\n";
    else if (view.ids.size() == 1 && view.ids[0] == *fileId)
        std::cout << "файл и связка ключей хранят один и тот же ключ\n";
    else
        std::cout << "в файле и в связке ключей разные ключи\n";
    return 0;
}

// The user's key: the one the passwords table names (keyring first, then the file), else
// whichever there is. Never made here.
SealKey currentKey() {
    keyring::Request r;
    const std::string table = passwordsTable();
    // Without a table `sealedId` stays unset, and the lookup is not tied to a particular key.
    if (!table.empty())
        r.sealedId = keyring::sealedKeyIdOf(table);
    Outcome o = keyring::resolve(r);
    if (o.kind != Outcome::Kind::Ready)
        throw refused(o.kind == Outcome::Kind::NoKey
                          ? "ключа нет ни в связке ключей, ни в файле ключа"
                          : keyring::explain(o, table.empty() ? "clip1.cds" : table));
    // Only an outcome of kind Ready gets here. The key is moved out because `o` ends with this
    // function.
    return std::move(*o.key);
}

int exportKey(const std::string& path) {
    const SealKey key = currentKey();
    // A false result is reported as a file already there: an export never replaces a file, which
    // might be the only copy of another key.
    if (!protection::writeKeyFileAt(path, key))
        throw refused(path + " уже есть: файл не перезаписан, выберите другое имя");
    std::cout << "Ключ " << shortId(key.id()) << " записан в " << path
              << " (права 0600). Храните его отдельно от копий таблиц.\n";
    return 0;
}

int importKey(const std::string& path) {
    std::optional<SealKey> key;
    try {
        key = protection::readKeyFileAt(path);
    } catch (const protection::KeyFileError& e) {
        throw refused(e.what());
    }
    // A missing file comes back as an empty value, while a bad one throws KeyFileError above, so
    // the two get different messages.
    if (!key)
        throw refused("файла ключа " + path + " нет");
    const KeyId id = key->id();
    const std::string table = passwordsTable();
    const std::optional<KeyId> tableId =
        table.empty() ? std::nullopt : keyring::sealedKeyIdOf(table);
    // The ids are compared first because this can name both keys in the message. An equal id is
    // still not taken as proof: the trial opening below must succeed too. Without a sealed table
    // both checks are skipped.
    if (tableId && *tableId != id)
        throw refused("ключ " + shortId(id) + " из " + path + " не открывает " + table +
                      " (она запечатана ключом " + shortId(*tableId) +
                      "); связка ключей не изменена");
    if (tableId && !opens(table, *key))
        throw refused("пробная расшифровка " + table + " ключом из " + path +
                      " не удалась; связка ключей не изменена");
    const keyring::KeyringView view = keyring::inspect();
    if (!view.reachable)
        throw refused("связка ключей не отвечает (" + view.detail +
                      "); без неё ключ хранится в файле: положите его на место " +
                      protection::keyFilePath());
    // Importing the same key again is a success and stores nothing. This must stand before the
    // next check, which would otherwise refuse the very key being imported.
    if (std::find(view.ids.begin(), view.ids.end(), id) != view.ids.end()) {
        std::cout << "Ключ " << shortId(id) << " уже есть в связке ключей\n";
        return 0;
    }
    // The import does not add a second key beside another one, so the keyring does not end up with
    // two to choose from.
    if (!view.ids.empty())
        throw refused("в связке ключей уже другой ключ (" + shortId(view.ids[0]) +
                      "): второй ключ не добавлен");
    keyring::store(*key);
    std::cout << "Ключ " << shortId(id) << " сохранён в связке ключей и прочитан обратно"
              << (tableId ? ", " + table + " им открывается" : std::string()) << '\n';
    return 0;
}

int retireFile() {
    std::optional<SealKey> fileKey;
    try {
        fileKey = protection::loadUserKey();
    } catch (const protection::KeyFileError& e) {
        throw refused(e.what());
    }
    const std::string keyFile = protection::keyFilePath();
    if (!fileKey)
        throw refused("файла ключа " + keyFile + " нет");
    keyring::Request r;
    r.sealedId = fileKey->id();
    // Asks for the file's own key but with the file ruled out as a source. Otherwise the file
    // could vouch for itself and then be deleted.
    r.useFile = false;
    const Outcome o = keyring::resolve(r);
    if (o.kind != Outcome::Kind::Ready || o.where != keyring::Where::Keyring) {
        // Looked at again only to word the refusal. The locked case is set last because it
        // overrides the reasons drawn from the list of ids.
        const keyring::KeyringView view = keyring::inspect();
        std::string why = !view.reachable ? "связка ключей не отвечает"
                          : view.ids.empty()
                              ? "в связке ключей нет ключа"
                              : "в связке ключей другой ключ (" + shortId(view.ids[0]) + ")";
        if (view.reachable && o.kind == Outcome::Kind::Locked)
            why = "связка ключей заблокирована";
        throw refused(why + ": файл ключа " + keyFile + " не удалён (ключ " +
                      shortId(fileKey->id()) + ")");
    }
    // The last check before a step that cannot be undone: the id matched, and now the key bytes
    // themselves must match. sodium_memcmp takes the same time wherever they differ.
    if (sodium_memcmp(o.key->bytes(), fileKey->bytes(), protection::kKeyBytes) != 0)
        throw refused("ключ в связке ключей не совпадает с файлом: файл ключа не удалён");
    protection::retireUserKeyFile();
    std::cout << "Файл ключа " << keyFile << " затёрт и удалён; ключ " << shortId(fileKey->id())
              << " хранится в связке ключей\n";
    return 0;
}

} // namespace

bool isKeyCommand(const std::vector<std::string>& args) {
    if (args.empty())
        return false;
    const std::string& c = args[0];
    // Checks the word together with the number of arguments. keyCommand reads args[0] and args[1]
    // without checking, so it may be called only when this is true.
    return (args.size() == 1 && (c == "status" || c == "retire-file")) ||
           (args.size() == 2 && (c == "export" || c == "import"));
}

int keyCommand(const std::vector<std::string>& args) {
    const std::string& c = args[0];
    if (c == "status")
        return status();
    if (c == "export")
        return exportKey(args[1]);
    if (c == "import")
        return importKey(args[1]);
    // Any word not matched above ends up here, which is right only because isKeyCommand has let
    // through no fourth word but `retire-file`.
    return retireFile();
}

} // namespace kel::tool
