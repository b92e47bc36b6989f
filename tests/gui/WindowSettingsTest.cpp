// The table windows' settings against the table catalogue: every column a window shows names
// a field of its table, every field has its column, and what a window masks is kept sealed.
// A title that names no field would otherwise show as an empty column that takes no input.
// And each text a table window shows has one place: what the code gives is not also in the
// form description, where editing it would change nothing.
#include "app/Unit1.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/Schemas.h"
#include "tables/views/TableAccessibility.h"

#include <QTest>
#include <QWidget>

#include <initializer_list>

#include <set>

using namespace Qt::StringLiterals;
using kel::schemas::TableEntry;

Q_DECLARE_METATYPE(kel::WindowSettings)

namespace {

// The field of `table` a column titled `title` shows, as the grid finds it; -1 for none.
int fieldNamed(const TableEntry& table, const QString& title) {
    const std::string name = kel::toCp1251(title);
    const auto& fields = table.schema.fields;
    for (size_t i = 0; i < fields.size(); ++i)
        if (kel::cp1251::equalsCaseless(fields[i].name, name))
            return static_cast<int>(i);
    return -1;
}

// Each table window of the set by reference name, with its settings.
QList<std::pair<QString, kel::WindowSettings>> tableWindows() {
    QList<std::pair<QString, kel::WindowSettings>> out;
    kel::forEachWindow([&](auto w) {
        using Window = typename decltype(w)::Window;
        if constexpr (requires { Window::windowSettings(); })
            out.append({QString::fromLatin1(w.name), Window::windowSettings()});
    });
    return out;
}

// The texts of a table window that its form description also gives, though the window's
// code gives them: the caption, and any text, title or hint of a control the shared code
// binds. Empty when each has its one place.
template <class Window>
QStringList textsAlsoInFormDescription() {
    Window made; // its controls as its first showing binds them
    made.ensureContents();
    const kel::TableControls& c = made.controls();
    QStringList out;
    QWidget described; // what the form description alone makes
    Window bare;
    bare.setupUi(&described);
    if (!described.windowTitle().isEmpty())
        out << u"caption"_s;
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             c.grid, c.navigator, c.carrier, c.columnBox, c.cellBox, c.searchButton, c.sortButton,
             c.label1, c.label2, c.statusLabel, c.radioGroup, c.dataEntryButton,
             c.clipboardButton}) {
        const auto* twin = described.findChild<QWidget*>(control->objectName());
        if (!twin) {
            out << control->objectName() + u" missing"_s;
            continue;
        }
        for (const char* property : {"text", "title", "toolTip", "placeholderText"})
            if (!twin->property(property).toString().isEmpty())
                out << control->objectName() + u'.' + QLatin1String(property);
    }
    return out;
}

} // namespace

class WindowSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void windowSettingsNameTheirFields_data() {
        QTest::addColumn<kel::WindowSettings>("settings");
        for (const auto& [name, settings] : tableWindows())
            QTest::newRow(qPrintable(name)) << settings;
    }
    void windowSettingsNameTheirFields() {
        QFETCH(kel::WindowSettings, settings);
        const TableEntry* table = kel::schemas::entryFor(settings.fileName);
        QVERIFY2(table, settings.fileName.c_str());
        std::multiset<int> shown;
        for (const kel::GridColumn& c : settings.columns) {
            const int field = fieldNamed(*table, c.title);
            QVERIFY2(field >= 0, qPrintable(u"\"%1\" is no field of %2"_s.arg(
                                     c.title, QString::fromStdString(table->fileName))));
            shown.insert(field);
        }
        for (int f = 0; f < static_cast<int>(table->schema.fields.size()); ++f)
            QVERIFY2(shown.count(f) == 1,
                     qPrintable(u"field \"%1\" has %2 columns"_s
                                    .arg(kel::fromCp1251(table->schema.fields[size_t(f)].name))
                                    .arg(shown.count(f))));
        const auto titled = [&](const QString& title) {
            for (const kel::GridColumn& c : settings.columns)
                if (c.title == title)
                    return true;
            return false;
        };
        for (const QString& t : settings.openColumns)
            QVERIFY2(titled(t), qPrintable(t));
        for (const QString& t : settings.maskedColumns) {
            QVERIFY2(titled(t), qPrintable(t));
            // What is never shown is never written in clear either.
            QVERIFY2(table->sealed, qPrintable(t));
        }
        QCOMPARE(kel::accessibleTableName(settings), QString::fromStdString(table->spokenName));
    }

    // Each table of the catalogue has its one window, and a name to be spoken by.
    void everyTableHasOneWindow() {
        const auto windows = tableWindows();
        for (const TableEntry& table : kel::schemas::catalogue()) {
            int count = 0;
            for (const auto& [name, settings] : windows)
                count += settings.fileName == table.fileName;
            QVERIFY2(count == 1, table.fileName.c_str());
            QVERIFY(!table.spokenName.empty());
        }
        QCOMPARE(windows.size(), qsizetype(kel::schemas::catalogue().size()));
    }

    void textsInOnePlace() {
        int windows = 0;
        kel::forEachWindow([&](auto w) {
            using Window = typename decltype(w)::Window;
            if constexpr (requires { Window::windowSettings(); }) {
                ++windows;
                const QStringList twice = textsAlsoInFormDescription<Window>();
                QVERIFY2(twice.isEmpty(),
                         qPrintable(QString::fromLatin1(w.name) + u": "_s + twice.join(u", "_s)));
            }
        });
        QCOMPARE(windows, static_cast<int>(kel::schemas::catalogue().size()));
    }
};

QTEST_MAIN(WindowSettingsTest)
#include "WindowSettingsTest.moc"
