#include "tables/views/TableWindow.h"

#include "platform/Clipboard.h"
#include "platform/DesktopServices.h"
#include "tables/engine/SecretText.h"
#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"
#include "tables/views/TableAccessibility.h"
#include "widgets/Guard.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <utility>

namespace kel {

namespace {

QFont pixelFont(const QString& family, int pixels) {
    QFont f(family);
    f.setPixelSize(pixels);
    return f;
}

const QString kFound = QStringLiteral("Запись найдена");
const QString kNotFound = QStringLiteral("Нет такой записи");
const QString kWarningCaption = QStringLiteral("Для поиска необходимо:");
const QString kWarningText = QStringLiteral(
    "Стать курсором мышки на ячейку таблицы и в поле ввода - левее кнопки ПОИСК - набрать "
    "ПЕРВЫЕ символы искомой строки, нажать кнопку ПОИСК");

} // namespace

TableWindow::TableWindow(WindowSettings settings, QWidget* parent)
    : Form(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings_(std::move(settings)) {
    setWindowTitle(settings_.caption);
    setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    model_ = new TableModel(ClientDataSet1, settings_.columns, settings_.maskedColumns, this);
    connectGuarded(model_, &TableModel::answered, this, &TableWindow::fileChangedOutside);
    ClientDataSet1.SetObserver(this);
}

TableWindow::~TableWindow() {
    // The table goes before the controls: nothing may reach it from here on. The model goes
    // now too: the window's base hides the grid after the table is gone, and the grid's
    // header would ask the model for the rows of a destroyed table.
    ClientDataSet1.SetObserver(nullptr);
    if (c_.grid)
        c_.grid->detachTable();
    if (c_.navigator)
        c_.navigator->detachTable();
    delete model_;
    model_ = nullptr;
}

void TableWindow::bindControls(const TableControls& controls) {
    c_ = controls;
    // The texts of these controls are given here, and the window's own in its settings: the
    // form descriptions hold none of them.

    c_.grid->setFont(pixelFont(QStringLiteral("Arial"), 12));
    c_.grid->horizontalHeader()->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11));
    c_.grid->setTableModel(model_);
    c_.navigator->setTableModel(model_);

    const QFont labelFont = pixelFont(QStringLiteral("Times New Roman"), 13);
    for (QLabel* label : {c_.label1, c_.label2, c_.statusLabel})
        label->setFont(labelFont);
    c_.label2->setText(settings_.keyFieldNote);
    c_.label1->setText(QStringLiteral("совпадения не допускаются"));
    c_.label1->adjustSize();
    c_.label2->adjustSize();

    c_.columnBox->setReadOnly(true);
    c_.columnBox->setToolTip(QStringLiteral("Заголовок колонки"));
    c_.cellBox->setToolTip(settings_.cellBoxHint);
    c_.searchButton->setText(QStringLiteral("Поиск"));
    c_.searchButton->setToolTip(
        QStringLiteral("Нажмите на ячейку таблицы, введите начальные символы поиска"));
    c_.sortButton->setText(QStringLiteral("Сортировка"));
    c_.sortButton->setToolTip(QStringLiteral("Нажмите на ячейку таблицы, потом кнопку сортировка"));
    c_.dataEntryButton->setText(QStringLiteral(" Ввод  данных"));
    c_.clipboardButton->setText(QStringLiteral(" Копирование в буфер"));
    c_.dataEntryButton->setChecked(false);
    c_.clipboardButton->setChecked(true);
    c_.radioGroup->lower();

    c_.carrier->hide();

    // The cell box masks while the column box names a masked column, and only the checked
    // mode is a Tab stop. (The grid's cell clicks and the buttons are wired by the window
    // class, to handlers of its own that come back to cellClick, search and sort.)
    connectGuarded(c_.columnBox, &QLineEdit::textChanged, this, &TableWindow::updateCellBoxMasking);
    connectGuarded(c_.dataEntryButton, &QRadioButton::toggled, this,
                   &TableWindow::updateRadioTabStops);
    updateRadioTabStops();
    updateCellBoxMasking();
    nameTableControls(c_, settings_);
}

void TableWindow::FormCreate() {
    ClientDataSet1.Load(settings_.fileName);
    watchFile();
}

void TableWindow::DataChanged() {
    if (model_)
        model_->refresh();
}

// The grid's editor belongs to the table from the window's first showing on.
void TableWindow::UpdateData() {
    if (c_.grid)
        c_.grid->updateData();
}

void TableWindow::FocusField(int field) {
    if (c_.grid)
        c_.grid->focusField(field);
}

void TableWindow::ClientDataSet1AfterPost() { saveTable(); }

void TableWindow::ClientDataSet1AfterDelete() { saveTable(); }

// ---- other writers of the file ----------------------------------------------------------

void TableWindow::saveTable() {
    // The other version kept beside the file is told also when the save failed after
    // keeping it; the failure itself goes on to the guard.
    const std::exception_ptr failed =
        attempt([this] { ClientDataSet1.Save(settings_.fileName, Table::Format::Binary); });
    tellKeptVersion(ClientDataSet1.TakeKeptVersion());
    if (failed)
        std::rethrow_exception(failed);
}

// Saves run inside the grid's key and commit handling: the box waits until that is over.
void TableWindow::tellKeptVersion(const std::string& kept, bool unsealed) {
    if (kept.empty())
        return;
    const QString text =
        (unsealed ? QStringLiteral("Таблица паролей %1 заменена незапечатанным файлом. Он не "
                                   "показан и сохранён рядом, в файле %2; при следующем "
                                   "сохранении в %1 будет записана таблица этого окна, "
                                   "запечатанная.")
                  : QStringLiteral("Файл %1 изменила другая программа. Её версия сохранена "
                                   "рядом, в файле %2, а в %1 записана таблица этого окна."))
            .arg(QString::fromStdString(settings_.fileName), QString::fromStdString(kept));
    later(this, [this, text, hold = model_->holdForAnswer()] {
        DesktopServices::instance().messageBox(
            this, text, QStringLiteral("Kelvarin v1.0"), DesktopServices::Icon::Warning,
            DesktopServices::Buttons::Ok, [hold](ModalResult) {});
    });
}

// The file, its folder (a rename over the file replaces what a watch on the file sees), and
// for a symbolic link also the file it leads to and that file's folder. Watches of a
// replaced file are dropped by the system, so they are set again after every notice.
void TableWindow::watchFile() {
    if (!ClientDataSet1.Active())
        return;
    if (!watcher_) {
        watcher_ = new QFileSystemWatcher(this);
        recheck_ = new QTimer(this);
        recheck_->setSingleShot(true);
        recheck_->setInterval(300);
        connectGuarded(watcher_, &QFileSystemWatcher::fileChanged, this,
                       &TableWindow::fileChangedOutside);
        connectGuarded(watcher_, &QFileSystemWatcher::directoryChanged, this,
                       &TableWindow::fileChangedOutside);
        connectGuarded(recheck_, &QTimer::timeout, this, &TableWindow::fileChangedOutside);
    }
    const QFileInfo file(
        QDir::current().absoluteFilePath(QString::fromStdString(settings_.fileName)));
    QStringList paths{file.absoluteFilePath(), file.absolutePath()};
    const QString target = file.canonicalFilePath();
    if (!target.isEmpty() && target != file.absoluteFilePath())
        paths << target << QFileInfo(target).absolutePath();
    const QStringList watched = watcher_->files() + watcher_->directories();
    for (const QString& p : paths)
        if (!watched.contains(p) && QFileInfo::exists(p))
            watcher_->addPath(p);
}

void TableWindow::fileChangedOutside() {
    watchFile();
    if (recheck_->isActive()) // a look is due already: notices do not read the file meanwhile
        return;
    if (!ClientDataSet1.ChangedOnDisk(settings_.fileName)) {
        rechecks_ = 0;
        return;
    }
    // An edit in progress is not thrown away: its post keeps the other version beside.
    // Until then, look again now and then. A question or box of this window is about the
    // records as they are: the other version is read once it has been answered.
    if (model_->awaitingAnswer())
        return; // answered() looks again
    const bool editing =
        ClientDataSet1.GetState() != Table::State::Browsing || (c_.grid && c_.grid->openEditor());
    if (editing) {
        recheck_->start();
        return;
    }
    const std::exception_ptr failed =
        attempt([this] { ClientDataSet1.Reload(settings_.fileName); });
    if (!failed) {
        rechecks_ = 0;
    } else if (failedWith<TableError>(failed)) {
        // Held by its writer, or still being written: a few more looks, further apart. A
        // version too large to be a table, or one that stays unreadable, is told once (the
        // load's message) and left alone until it changes; the next save keeps it beside.
        if (!failedWith<tablefile::TooLarge>(failed) && ++rechecks_ < 4) {
            recheck_->start(300 << rechecks_);
            return;
        }
        rechecks_ = 0;
        ClientDataSet1.LeaveVersionOnDisk(settings_.fileName);
    }
    if (failed)
        std::rethrow_exception(failed);
    tellKeptVersion(ClientDataSet1.TakeRefusedUnsealed(), true);
    watchFile();
}

bool TableWindow::dataEntryMode() const {
    return c_.dataEntryButton && c_.dataEntryButton->isChecked();
}

// Only the checked radio button is reached with Tab.
void TableWindow::updateRadioTabStops() {
    for (QRadioButton* b : {c_.dataEntryButton, c_.clipboardButton})
        b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

// The cell box masks what it holds for as long as the column box names a masked column.
void TableWindow::updateCellBoxMasking() {
    setMasked(c_.cellBox, settings_.maskedColumns.contains(c_.columnBox->text()));
}

void TableWindow::cellClick(int column) {
    c_.statusLabel->clear();
    const int field = c_.grid->selectedField();
    QString title;
    QString text;
    if (field >= 0) {
        title = model_->title(column);
        text = fromCp1251(ClientDataSet1.FieldText(field));
        // A password leaves the cell box while the box still masks: a line edit tells
        // accessibility the text it replaces, in the clear unless it masks.
        if (c_.cellBox->echoMode() != QLineEdit::Normal)
            c_.cellBox->clear();
        c_.columnBox->setText(title);
        c_.cellBox->setText(text);
    }
    if (dataEntryMode())
        return;
    if (settings_.openColumns.contains(title))
        DesktopServices::instance().open(this, text);
    if (!dataEntryMode()) {
        DesktopServices::instance().switchToRussian();
        copyToClipboard(text, settings_.maskedColumns.contains(title));
    }
}

// The copy goes through the hidden carrier, as a copy from an edit box does: an empty
// text selects nothing and the clipboard keeps what it had. What reaches the clipboard, and
// how long a password stays there, is the clipboard's own rule (platform/Clipboard.h).
void TableWindow::copyToClipboard(const QString& text, bool masked) {
    QLineEdit* carrier = c_.carrier;
    if (carrier->echoMode() != QLineEdit::Normal)
        carrier->clear(); // the previous password goes while the carrier still masks
    setMasked(carrier, masked);
    carrier->setText(text);
    carrier->selectAll();
    if (carrier->hasSelectedText())
        clipboard::copy(carrier->text(), masked);
}

void TableWindow::search() {
    const std::string field = toCp1251(c_.columnBox->text());
    // Text the table cannot hold begins no value in it: the search finds nothing (after
    // what every search does first), rather than refusing the text.
    std::string value;
    struct Wipe { // the cell box may hold a password
        std::string& s;
        ~Wipe() { wipeText(s); }
    } wipe{value};
    const bool found = tryToCp1251(c_.cellBox->text(), value)
                           ? ClientDataSet1.SeekPrefix(
                                 field, value, Table::loCaseInsensitive | Table::loPartialKey)
                           : ClientDataSet1.SeekNone(field);
    c_.statusLabel->setText(found ? kFound : kNotFound);
    c_.statusLabel->adjustSize();
    if (found && c_.grid->currentIndex().isValid())
        c_.grid->scrollTo(c_.grid->currentIndex(), QAbstractItemView::PositionAtCenter);
    if (c_.columnBox->text().isEmpty()) {
        c_.statusLabel->clear();
        if (settings_.emptyColumnWarning)
            DesktopServices::instance().messageBox(nullptr, kWarningText, kWarningCaption,
                                                   DesktopServices::Icon::Warning,
                                                   DesktopServices::Buttons::Ok);
    }
}

void TableWindow::sort() {
    const QString column = c_.columnBox->text();
    if (column.isEmpty())
        return;
    const std::string field = toCp1251(column);
    if (ClientDataSet1.FieldNamed(field) < 0)
        return;
    const std::string order = field + "Index";
    ClientDataSet1.AddOrder(order, field, Table::ixCaseInsensitive, "", "", 0);
    ClientDataSet1.SetIndexName(order);
}

void TableWindow::hideEvent(QHideEvent* event) {
    focusWhenHidden_ = focusWidget();
    Form::hideEvent(event);
}

// The window system may give the keyboard to a window just hidden (a tray menu closing
// hands it back to the window it came from, and that comes after "Свернуть" has hidden it):
// Qt finds the grid hidden then and moves the focus on to the next control. Shown again, the
// window gives the keyboard back to where the user left it.
void TableWindow::showEvent(QShowEvent* event) {
    Form::showEvent(event);
    const QPointer<QWidget> had = std::exchange(focusWhenHidden_, nullptr);
    if (had && isAncestorOf(had) && had->isVisible() && had->isEnabled())
        had->setFocus(Qt::OtherFocusReason);
}

} // namespace kel
