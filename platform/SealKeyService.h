// The program's seal key: asked of the desktop keyring without blocking (libsecret's calls
// run in Qt's GLib event loop), the key file where no keyring answers, kept for the run.
#pragma once

#include "platform/keyring/KeyringModule.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace kel {

class SealKeyService : public QObject, public protection::KeySource {
    Q_OBJECT
public:
    // `passwordsFile`: the sealed file whose key is looked for, as the passwords window
    // names it (in the current directory).
    explicit SealKeyService(std::string passwordsFile, QObject* parent = nullptr);
    ~SealKeyService() override;

    // The service the program installed (also as the engine's key source), or none (tests:
    // the key file alone).
    static SealKeyService* installed();

    // Installs this service as the engine's key source.
    void start();
    // Begins the lookup, once: after the tray is up, so that the keyring costs the way to
    // the tray nothing. Everything that needs the key begins it too.
    void askNow();
    // During start-up: waits, with input going on, until the keyring has answered or shows
    // its unlock prompt, or `ms` have passed. Ends at once when the program is ended.
    void waitForAnswer(int ms);

    bool hasKey() const { return key_.has_value(); }
    // How many times a table had to go without the key; a window that was refused waits
    // for keyReady.
    int refusals() const { return refusals_; }

    std::optional<protection::SealKey> keyFor(const protection::KeyId& id,
                                              const std::string& fileName) override;
    protection::SealKey keyToSeal(const std::string& fileName) override;

signals:
    // The key is here, after a table had to go without it.
    void keyReady();

private:
    enum class Phase { Asking, Prompting, Ready, Waiting, Refused };
    void ask(bool unlock);
    // The keyring's own code is loaded only for a session bus where a Secret Service runs or
    // can be started: the bus is asked first, without waiting for its answer.
    void askBus(const keyring::Request& r);
    void lookUp(const keyring::Request& r);
    void answered(keyring::Outcome outcome);
    void migrate();
    [[noreturn]] void refuse(const std::string& fileName, bool saving);

    std::string passwordsFile_;
    std::unique_ptr<keyring::Lookup> resolver_;
    std::unique_ptr<keyring::Lookup> migration_;
    int asking_ = 0;           // which ask the bus's answer belongs to
    bool serviceSeen_ = false; // a Secret Service answered on the bus once: no more asking it
    Phase phase_ = Phase::Asking;
    std::optional<protection::SealKey> key_;
    keyring::Outcome last_; // the last answer that was not a key
    bool asked_ = false;
    bool answeredOnce_ = false;
    int refusals_ = 0;
    bool migratedSaid_ = false;
    QTimer retry_; // a locked, silent or dismissed keyring is asked again now and then
    QTimer pump_;  // runs GLib's main context where Qt's event loop is not GLib's
};

} // namespace kel
