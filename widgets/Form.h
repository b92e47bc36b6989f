// What every window of the set shares: a top-level window that starts hidden, has its
// contents made when it is first shown, is kept off the taskbar, is centred the first time it
// is shown and afterwards comes back where it was, and only hides when closed.
#pragma once

#include <QWidget>

namespace kel {

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);

    // Setting Visible to the value the window already has changes nothing; in particular
    // a visible window is not brought to the front.
    void setVisible(bool visible) override;
    // Showing a window makes it visible and brings it to the front, also when it already
    // was visible.
    void showAndRaise();

    // Makes the window's contents (makeContents) if they have not been made yet: the first
    // showing does, and so may anyone who needs the controls of a window not shown yet.
    void ensureContents();
    bool contentsMade() const { return contentsMade_; }

protected:
    // What the window shows, from its form description. A window of the set exists from the
    // start, but nothing it shows is needed before it is first shown: its controls, their
    // fonts and everything that measures text are made then, once.
    virtual void makeContents() {}

    // A window kept from input (a modal window or an owned box is up) also refuses to
    // close: close box, system menu and Alt+F4 do nothing until then.
    bool event(QEvent* event) override;

private:
    // Whether the window has been shown before. The first showing centres it on the screen
    // and does what needs a window handle (off the taskbar, names for its scroll bars);
    // later showings leave it where the user put it.
    bool centredOnce_ = false;
    bool contentsMade_ = false;
};

} // namespace kel
