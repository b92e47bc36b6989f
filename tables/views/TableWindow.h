// What the four table windows share: one Table in a grid with its navigator, the column
// and cell boxes, search, sort and the click that copies a cell. A window differs from
// the others only by its settings (and the main window by its menu and top buttons).
#pragma once

#include "tables/engine/Table.h"
#include "tables/views/TableModel.h"
#include "widgets/Form.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <string>

class QFileSystemWatcher;
class QTimer;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kel {

class DBGrid;
class DBNavigator;

struct WindowSettings {
    QString caption;
    std::string fileName;            // bare name, resolved in the current directory
    QList<GridColumn> columns;       // display order; titles are field names
    QStringList openColumns;         // exact titles whose cells are also opened
    QStringList maskedColumns;       // titles whose values are never shown
    QString keyFieldNote;            // Label2
    QString cellBoxHint;             // Edit3's hint
    bool emptyColumnWarning = false; // a search with an empty column box warns
};

// The controls every table window has, as its form description makes them.
struct TableControls {
    DBGrid* grid = nullptr;
    DBNavigator* navigator = nullptr;
    QLineEdit* carrier = nullptr;   // Edit1
    QLineEdit* columnBox = nullptr; // Edit2
    QLineEdit* cellBox = nullptr;   // Edit3
    QPushButton* searchButton = nullptr;
    QPushButton* sortButton = nullptr;
    QLabel* label1 = nullptr;
    QLabel* label2 = nullptr;
    QLabel* statusLabel = nullptr; // Label3
    QGroupBox* radioGroup = nullptr;
    QRadioButton* dataEntryButton = nullptr;
    QRadioButton* clipboardButton = nullptr;
};

// The window is its table's one observer: it brings the model up to date, lets the grid
// hand over what is being typed, and saves after every post and delete.
class TableWindow : public Form, private TableObserver {
    Q_OBJECT
public:
    ~TableWindow() override;

    Table ClientDataSet1;

    const WindowSettings& settings() const { return settings_; }
    TableModel* model() const { return model_; }
    const TableControls& controls() const { return c_; }

    // Loads the window's table; run once after construction (errors go to the caller).
    void FormCreate();
    // The table's save points: after every post and every delete.
    void ClientDataSet1AfterPost();
    void ClientDataSet1AfterDelete();

    bool dataEntryMode() const;

protected:
    TableWindow(WindowSettings settings, QWidget* parent = nullptr);
    // Called by the window class once its form description has made the controls (in its
    // makeContents: the table, its model and the create handler need no control).
    void bindControls(const TableControls& controls);

    // The shared handlers behind DBGrid?CellClick, Button1Click and the sort button.
    void cellClick(int column);
    void search();
    void sort();

    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void DataChanged() override;
    void UpdateData() override;
    void FocusField(int field) override;
    void AfterPost() override { ClientDataSet1AfterPost(); }
    void AfterDelete() override { ClientDataSet1AfterDelete(); }

    // Other writers of the window's file (a sync tool, a restore): watched, reloaded when
    // nothing is being edited here, and a version the save had to keep is told once.
    void watchFile();
    void fileChangedOutside();
    void saveTable();
    void tellKeptVersion(const std::string& kept, bool unsealed = false);

    void copyToClipboard(const QString& text, bool masked);
    void updateCellBoxMasking();
    void updateRadioTabStops();

    WindowSettings settings_;
    TableControls c_;
    TableModel* model_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* recheck_ = nullptr; // a change seen while an edit was open, or mid-write
    int rechecks_ = 0;
    QPointer<QWidget> focusWhenHidden_; // where the keyboard was when the window was hidden
};

} // namespace kel
