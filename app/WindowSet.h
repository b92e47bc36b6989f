// The window set: seven windows, created once at start-up in this order, each reachable
// through its global reference. A reference is null until its window's creation begins,
// is set before the window's own construction code runs, and is null again if that
// creation fails.
#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <tuple>
#include <utility>

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TAboutBox;

extern TForm1* Form1;
extern TForm2* Form2;
extern TForm3* Form3;
extern TForm4* Form4;
extern TForm5* Form5;
extern TForm6* Form6;
extern TAboutBox* AboutBox;

namespace kel {

class Form;

// One window of the set: its global reference and the reference's name.
template <class T>
struct WindowOfSet {
    using Window = T;
    T*& window;
    const char* name;
};

// The set in creation order: the one list that creation, destruction, hiding them all and
// the tests walk. The tray holder comes first (the tray is up before any table is read);
// a start-up box comes in this order too.
inline auto windowSetList() {
    return std::tuple{
        WindowOfSet<TForm1>{Form1, "Form1"},         WindowOfSet<TForm2>{Form2, "Form2"},
        WindowOfSet<TForm3>{Form3, "Form3"},         WindowOfSet<TForm4>{Form4, "Form4"},
        WindowOfSet<TForm5>{Form5, "Form5"},         WindowOfSet<TForm6>{Form6, "Form6"},
        WindowOfSet<TAboutBox>{AboutBox, "AboutBox"}};
}

// Calls visit(window) for each window of the set (a WindowOfSet<T>), in creation order.
template <class Visit>
void forEachWindow(Visit&& visit) {
    std::apply([&](auto... w) { (visit(w), ...); }, windowSetList());
}

// The same, last created first.
template <class Visit>
void forEachWindowLastFirst(Visit&& visit) {
    auto list = windowSetList();
    constexpr std::size_t n = std::tuple_size_v<decltype(list)>;
    [&]<std::size_t... i>(std::index_sequence<i...>) { (visit(std::get<n - 1 - i>(list)), ...); }
    (std::make_index_sequence<n>{});
}

// The windows of the set as they stand, in creation order, by reference name (a window not
// made yet, or gone, is null).
QList<std::pair<QString, Form*>> windowSet();

} // namespace kel
