#include "platform/keyring/SealKeyring.h"

#include "tables/engine/TableFormat.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The keyring's rules that need no keyring: whether there is a session bus to ask, the key a
// sealed file names, the key file where no keyring can be asked, and what the user is told.
// No libsecret here: the program links this, and loads the keyring's own code only when it
// asks the keyring (KeyringModule.h).

namespace kel::keyring {

using protection::KeyId;
using protection::SealKey;

bool sessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<KeyId> sealedKeyIdOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char header[tableformat::kSealedHeaderBytes];
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t r = ::read(fd, header + got, sizeof header - got);
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return tableformat::sealedKeyId({header, got});
}

Outcome keyFileOnly(const Request& r, const std::optional<SealKey>& fileKey,
                    const std::string& fileRefused, bool noService, const std::string& why) {
    Outcome o;
    o.noService = noService;
    const bool fits = fileKey && (!r.sealedId || fileKey->id() == *r.sealedId);
    if (!noService) {
        // A keyring is there, out of reach: what it holds is unknown, so the file's key serves
        // only where it fits, and no key is made.
        if (fits) {
            o.kind = Outcome::Kind::Ready;
            o.where = Where::File;
            o.key = fileKey->clone();
        } else {
            o.kind = Outcome::Kind::Failed;
            o.detail = why;
        }
        return o;
    }
    o.detail = why;
    if (!fileRefused.empty()) {
        o.kind = Outcome::Kind::Failed;
        o.where = Where::File;
        o.detail = fileRefused;
    } else if (fileKey) {
        o.kind = Outcome::Kind::Ready;
        o.where = Where::File;
        o.key = fileKey->clone();
    } else if (!r.sealedId && r.mayCreate) {
        // No sealed file and no key anywhere: the first key is made, in the file.
        try {
            o.key = protection::userKey();
            o.kind = Outcome::Kind::Ready;
            o.where = Where::File;
            o.created = true;
        } catch (const std::exception& e) {
            o.kind = Outcome::Kind::Failed;
            o.detail = e.what();
        }
    } else {
        o.kind = Outcome::Kind::NoKey;
    }
    return o;
}

Outcome keyFileOnly(const Request& r, bool noService, const std::string& why) {
    std::optional<SealKey> fileKey;
    std::string refused;
    try {
        if (r.useFile)
            fileKey = protection::loadUserKey();
    } catch (const std::exception& e) {
        refused = e.what();
    }
    return keyFileOnly(r, fileKey, refused, noService, why);
}

// ---- messages ------------------------------------------------------------------------------

std::string explain(const Outcome& o, const std::string& fileName, bool saving) {
    // What happened to the table, and what comes of it once the key is there.
    const std::string table = saving ? "Таблица паролей " + fileName + " не сохранена: "
                                     : "Таблица паролей " + fileName + " не открыта: ";
    const std::string then = saving ? ", и сохраните запись снова" : " — таблица откроется сама";
    switch (o.kind) {
    case Outcome::Kind::Ready: return {};
    case Outcome::Kind::Locked:
        return table +
               "связка ключей рабочего стола, где хранится её ключ, заблокирована. "
               "Разблокируйте связку ключей (окно запроса пароля или программа «Пароли "
               "и ключи»)" +
               then;
    case Outcome::Kind::Cancelled:
        return table +
               "запрос на разблокировку связки ключей отменён, а её ключ хранится там. "
               "Разблокируйте связку ключей" +
               then;
    case Outcome::Kind::NoAnswer:
        return table + "служба связки ключей (Secret Service) не ответила. " +
               (saving ? std::string("Повторите, когда она ответит")
                       : std::string("Когда она ответит, таблица откроется сама"));
    case Outcome::Kind::NoKey: {
        std::string keyFile;
        try {
            keyFile = protection::keyFilePath();
        } catch (const std::exception&) {
        }
        return "Файл " + fileName + " запечатан, а его ключа нет ни в связке ключей, ни в файле " +
               "ключа " + keyFile +
               ": без него таблицу не прочитать. Верните ключ из резервной копии "
               "(kelvarin-tables key import ФАЙЛ, или файл ключа на его место) либо войдите в "
               "сеанс, где открыта связка ключей с этим ключом";
    }
    case Outcome::Kind::Failed:
        if (o.where == Where::File && !o.detail.empty())
            return o.detail; // the key file's own refusal names the file
        return table + "ключ не получен (" + (o.detail.empty() ? "неизвестная ошибка" : o.detail) +
               ")";
    }
    return {};
}

void noteKeyFileFallback() {
    static bool said = false;
    if (said)
        return;
    said = true;
    std::string path;
    try {
        path = protection::keyFilePath();
    } catch (const std::exception&) {
    }
    std::fprintf(stderr,
                 "Kelvarin: связка ключей (Secret Service) в этом сеансе не отвечает — ключ "
                 "таблицы паролей хранится в файле %s.\n",
                 path.c_str());
}

// ---- the synchronous key source ----------------------------------------------------------

SyncKeySource::SyncKeySource(std::function<Outcome(Request)> resolve)
    : resolve_(std::move(resolve)) {}

std::optional<SealKey> SyncKeySource::keyFor(const KeyId& id, const std::string& fileName) {
    if (key_ && key_->id() == id)
        return key_->clone();
    Request r;
    r.sealedId = id;
    return resolved(r, fileName, false);
}

SealKey SyncKeySource::keyToSeal(const std::string& fileName) {
    if (key_)
        return key_->clone();
    Request r;
    r.mayCreate = true;
    return resolved(r, fileName, true);
}

SealKey SyncKeySource::resolved(const Request& r, const std::string& fileName, bool saving) {
    Outcome o = resolve_(r);
    if (o.kind == Outcome::Kind::Ready) {
        key_ = o.key->clone();
        return std::move(*o.key);
    }
    if (o.kind == Outcome::Kind::Failed && o.where == Where::File)
        throw protection::KeyFileError(o.detail);
    throw protection::KeyUnavailable(explain(o, fileName, saving));
}

} // namespace kel::keyring
