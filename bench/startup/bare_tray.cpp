// The yardstick for start-up: a bare Qt program that only puts an icon in the tray, and on
// a double click on it shows a plain table window over 10 000 rows (made then, as a lean
// program would), titled "bare window".
#include <QAbstractTableModel>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTableView>

#include <memory>

namespace {

class Rows : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& = {}) const override { return 10000; }
    int columnCount(const QModelIndex& = {}) const override { return 5; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("запись %1 текст %2").arg(index.row()).arg(index.column());
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkYellow);
    QSystemTrayIcon icon{QIcon(pixmap)};
    QMenu menu;
    menu.addAction(QStringLiteral("Выход"), &app, &QApplication::quit);
    icon.setContextMenu(&menu);
    Rows rows;
    std::unique_ptr<QTableView> window;
    QObject::connect(&icon, &QSystemTrayIcon::activated, [&](QSystemTrayIcon::ActivationReason r) {
        if (r != QSystemTrayIcon::DoubleClick)
            return;
        if (!window) {
            window = std::make_unique<QTableView>();
            window->setWindowTitle(QStringLiteral("bare window"));
            window->setModel(&rows);
            window->resize(800, 600);
        }
        window->show();
    });
    icon.show();
    return app.exec();
}
