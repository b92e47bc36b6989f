#include "tables/views/TableAccessibility.h"

#include "platform/x11/SecretAccessibility.h"
#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"

#include <QLineEdit>

namespace kel {

QString accessibleTableName(const WindowSettings& settings) {
    // The four tables by their files; the caption stands in for any other.
    static const struct {
        const char* file;
        const char* name;
    } names[] = {{"clip.cds", "основные строки"},
                 {"clip1.cds", "пароли"},
                 {"clip2.cds", "регистрация"},
                 {"clip3.cds", "формы"}};
    for (const auto& n : names)
        if (settings.fileName == n.file)
            return QString::fromUtf8(n.name);
    return settings.caption.trimmed();
}

void nameTableControls(const TableControls& c, const WindowSettings& settings) {
    c.grid->setAccessibleName(QStringLiteral("Таблица: ") + accessibleTableName(settings));
    c.navigator->setAccessibleName(QStringLiteral("Навигатор записей"));
    // The hints say what the boxes are for; a screen reader reads them as the names.
    c.columnBox->setAccessibleName(c.columnBox->toolTip());
    c.cellBox->setAccessibleName(c.cellBox->toolTip());
    // The carrier holds every copied value, passwords too, also after it stops masking.
    a11y::markSecret(c.carrier);
}

} // namespace kel
