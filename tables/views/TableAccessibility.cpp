#include "tables/views/TableAccessibility.h"

#include "platform/x11/SecretAccessibility.h"
#include "tables/engine/Schemas.h"
#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"

#include <QLineEdit>

namespace kel {

QString accessibleTableName(const WindowSettings& settings) {
    // The tables of the catalogue by their files; the caption stands in for any other.
    if (const schemas::TableEntry* table = schemas::entryFor(settings.fileName))
        return QString::fromStdString(table->spokenName);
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
