#include "platform/SealKeyService.h"

#include "platform/DesktopServices.h"
#include "widgets/Guard.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <cstdio>
#include <sodium.h>

namespace kel {

namespace {
SealKeyService* current = nullptr;
// How long the service may take to answer one call (an open unlock prompt not counted).
constexpr int kAnswerMs = 5000;
// How often a locked, silent or dismissed keyring is asked again (without a new prompt).
constexpr int kRetryMs = 2000;
} // namespace

SealKeyService::SealKeyService(std::string passwordsFile, QObject* parent)
    : QObject(parent), passwordsFile_(std::move(passwordsFile)) {
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryMs);
    // A timer of this service's own: nothing of the user's runs from it but the lookup.
    connectGuarded(&retry_, &QTimer::timeout, this, [this] { ask(false); });
    pump_.setInterval(10);
    connectGuarded(&pump_, &QTimer::timeout, this, [] {
        // Nothing of the keyring's runs before its code is loaded for a lookup.
        if (const keyring::ModuleFunctions* m = keyring::loadedModule())
            m->iterateDefaultContext();
    });
}

SealKeyService::~SealKeyService() {
    migration_.reset();
    resolver_.reset();
    if (current == this) {
        current = nullptr;
        protection::setKeySource(nullptr);
    }
}

SealKeyService* SealKeyService::installed() { return current; }

void SealKeyService::start() {
    current = this;
    protection::setKeySource(this);
    // Qt on Debian runs GLib's main context in its event loop; with QT_NO_GLIB it does not,
    // and libsecret's answers would never arrive.
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        pump_.start();
}

void SealKeyService::askNow() {
    if (asked_)
        return;
    asked_ = true;
    ask(true);
}

void SealKeyService::ask(bool unlock) {
    keyring::Request r;
    r.sealedId = keyring::sealedKeyIdOf(passwordsFile_);
    r.probeFile = passwordsFile_;
    r.migrate = true;
    r.mayCreate = true;
    r.unlock = unlock;
    r.answerMs = kAnswerMs;
    if (phase_ != Phase::Prompting)
        phase_ = Phase::Asking;
    resolver_.reset();
    ++asking_;
    if (!keyring::sessionBusKnown()) {
        answered(keyring::keyFileOnly(r, true, ""));
        return;
    }
    if (serviceSeen_)
        lookUp(r);
    else
        askBus(r);
}

namespace {

QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

} // namespace

void SealKeyService::askBus(const keyring::Request& r) {
    // A Secret Service that runs, or one the bus starts when libsecret asks for it. Only a bus
    // that answers that it has neither rules the keyring out; whatever else it says (no
    // connection, no answer, a refusal) is left to libsecret itself.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        lookUp(r);
        return;
    }
    // One answer to each question, in this order; `then` gets the answer that settles it.
    auto ask = [this, r, asked = asking_](const QDBusMessage& call, auto then) {
        auto* watcher = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(call, kAnswerMs), this);
        connectGuarded(
            watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, r, asked, then] {
                watcher->deleteLater();
                if (asked != asking_)
                    return; // asked again meanwhile
                const QDBusMessage reply = watcher->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    lookUp(r);
                else
                    then(reply.arguments().constFirst());
            });
    };
    QDBusMessage owner = busCall(QStringLiteral("NameHasOwner"));
    owner << kSecretService;
    ask(owner, [this, r, ask](const QVariant& owned) {
        if (owned.toBool()) {
            lookUp(r);
            return;
        }
        ask(busCall(QStringLiteral("ListActivatableNames")), [this, r](const QVariant& names) {
            if (names.toStringList().contains(kSecretService))
                lookUp(r);
            else
                answered(
                    keyring::keyFileOnly(r, true, "на шине нет службы org.freedesktop.secrets"));
        });
    });
}

void SealKeyService::lookUp(const keyring::Request& r) {
    std::string why;
    const keyring::ModuleFunctions* module = keyring::loadModule(&why);
    if (!module) {
        answered(keyring::keyFileOnly(r, false, "модуль связки ключей не загружен: " + why));
        return;
    }
    serviceSeen_ = true;
    resolver_ = module->lookUp(
        r, [this](keyring::Outcome o) { answered(std::move(o)); },
        [this] { phase_ = Phase::Prompting; });
    resolver_->start();
}

void SealKeyService::answered(keyring::Outcome o) {
    using Kind = keyring::Outcome::Kind;
    if (o.noService && o.where == keyring::Where::File)
        keyring::noteKeyFileFallback();
    if (o.kind == Kind::Ready && key_ && o.key &&
        sodium_memcmp(o.key->bytes(), key_->bytes(), protection::kKeyBytes) != 0)
        return; // never another key than the one the tables are opened with
    if (o.kind == Kind::Ready) {
        key_ = std::move(o.key);
        phase_ = Phase::Ready;
        // A move that went wrong part-way is said; one put off (no keyring to take it now)
        // is not: the key file serves as before, and `kelvarin-tables key status` tells.
        if (o.where == keyring::Where::File && !o.noService && !o.putOff && !o.detail.empty())
            std::fprintf(stderr, "Kelvarin: %s.\n", o.detail.c_str());
        if (o.migrated && !migratedSaid_) {
            migratedSaid_ = true;
            std::string keyFile;
            try {
                keyFile = protection::keyFilePath();
            } catch (const std::exception&) {
            }
            const QString text =
                QStringLiteral("Ключ таблицы паролей теперь хранится в связке ключей рабочего "
                               "стола: он сохранён там, прочитан обратно и проверен на файле "
                               "таблицы. Файл ключа %1 больше не нужен. Сохраните копию ключа "
                               "(kelvarin-tables key export ФАЙЛ) и удалите файл командой "
                               "kelvarin-tables key retire-file.")
                    .arg(QString::fromStdString(keyFile));
            std::fprintf(stderr, "Kelvarin: %s\n", text.toUtf8().constData());
            later(this, [text] {
                if (DesktopServices::installed())
                    DesktopServices::instance().messageBox(
                        nullptr, text, QStringLiteral("Kelvarin v1.0"),
                        DesktopServices::Icon::Information, DesktopServices::Buttons::Ok);
            });
        }
        if (o.migratable)
            migrate();
        if (refusals_ > 0)
            emit keyReady();
        return;
    }
    last_ = std::move(o);
    answeredOnce_ = true;
    // What may come right by itself is asked again; a key that is nowhere is not.
    const bool later =
        last_.kind == Kind::Locked || last_.kind == Kind::Cancelled || last_.kind == Kind::NoAnswer;
    phase_ = later ? Phase::Waiting : Phase::Refused;
    if (later)
        retry_.start();
}

// The file's key goes into the keyring while the program runs on; the table is open already.
void SealKeyService::migrate() {
    const keyring::ModuleFunctions* module = keyring::loadModule();
    if (!module)
        return; // the answer that asked for it came from the module
    keyring::Request r;
    r.storeKey = &*key_;
    r.migrate = true;
    r.probeFile = passwordsFile_;
    r.answerMs = kAnswerMs;
    migration_ = module->lookUp(r, [this](keyring::Outcome o) { answered(std::move(o)); }, {});
    migration_->start();
}

void SealKeyService::waitForAnswer(int ms) {
    askNow();
    if (phase_ != Phase::Asking)
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll; // the answer arrives from GLib's side: looked at every few milliseconds
    connectGuarded(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (phase_ != Phase::Asking)
            loop.quit();
    });
    limit.start(ms);
    poll.start(5);
    loop.exec(); // also ended by QCoreApplication::exit when the user ends the program
}

void SealKeyService::refuse(const std::string& fileName, bool saving) {
    askNow();
    ++refusals_;
    keyring::Outcome o;
    if (phase_ == Phase::Prompting) {
        o.kind = keyring::Outcome::Kind::Locked;
    } else if (phase_ == Phase::Asking && !answeredOnce_) {
        o.kind = keyring::Outcome::Kind::NoAnswer;
    } else {
        o.kind = last_.kind;
        o.where = last_.where;
        o.detail = last_.detail;
    }
    if (o.kind == keyring::Outcome::Kind::Failed && o.where == keyring::Where::File)
        throw protection::KeyFileError(o.detail);
    throw protection::KeyUnavailable(keyring::explain(o, fileName, saving));
}

std::optional<protection::SealKey> SealKeyService::keyFor(const protection::KeyId&,
                                                          const std::string& fileName) {
    // One key per user: a file sealed with another one reads as such.
    if (key_)
        return key_->clone();
    refuse(fileName, false);
}

protection::SealKey SealKeyService::keyToSeal(const std::string& fileName) {
    if (key_)
        return key_->clone();
    refuse(fileName, true);
}

} // namespace kel
