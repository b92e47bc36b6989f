// TForm1: the hidden window that holds the tray icon and the tray menu. It is the first
// window of the set and the program's main window: closing it ends the program.
#pragma once

#include "platform/x11/TrayIcon.h"
#include "ui_Unit1.h"
#include "widgets/Form.h"

#include <QList>
#include <QPointer>

class TForm1 : public kel::Form, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    kel::TrayIcon* TrayIcon1 = nullptr;

    void WEB1Click();
    void N8Click();
    void N6Click();
    void N5Click();
    void N1Click();
    void N3Click();
    void N4Click();
    void TrayIcon1Restore();
    // The first press of what may be a double click: the main window's contents are made
    // now, in the time the second click takes, rather than after it.
    void TrayIcon1MouseDown();
    // The tray's part before its menu opens: the program comes to the foreground, its last
    // active window in front, made active; with none, nothing.
    void bringProgramToForeground();
    // The same before TrayIcon1Restore, with the main window in front when none of ours has
    // been active yet (a window manager that does not focus new windows, or none at all):
    // the double click is the user asking for the program, and the main window is what it
    // shows.
    void bringProgramToForegroundOnRestore();

    // The window of ours (or box) that was active last, when it is visible; or null.
    QWidget* lastActiveWindow() const;

    // Whether Form1 has been closed, also before the message loop runs (an error box during
    // start-up runs a loop of its own, and the tray menu works from it).
    static bool exitRequested();
    static void resetExitRequest();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<QWidget>> activated_; // in the order they were last made active
    bool windowIconSet_ = false;
};
