#include "app/Guard.h"

#include "platform/DesktopServices.h"

namespace kel {

namespace {
const QString kTitle = QStringLiteral("Kelvarin v1.0");
}

QString errorBoxText(const QString& message) {
    // A message that does not already end in punctuation that sorts at or before "." gets
    // its full stop; "!" and "," for instance are below "." and keep the message as it is.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void showErrorBox(const QString& message) {
    DesktopServices::instance().messageBox(nullptr, errorBoxText(message), kTitle,
                                           DesktopServices::Icon::Stop,
                                           DesktopServices::Buttons::Ok);
}

QString messageOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace kel
