// Preloaded into kelvarin: another program takes the clipboard at one chosen step between
// the program's decision that the clipboard still holds its password and the release of it.
// KEL_STEAL_AT names the step, counted from a second after the program's own copy (its taking
// of CLIPBOARD; the copy asks about ownership itself, and the clearing comes seconds later):
//   get1  at the first ownership question then (the decision's own),
//   get2  at the second (inside the release, before it acts),
//   set   at the release itself (the request that gives CLIPBOARD up).
// The thief is a window of its own connection named "thief"; it keeps the clipboard for as
// long as the program lives. Each step acts once.
#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

xcb_atom_t clipboardAtom(xcb_connection_t* c) {
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
        if (r) {
            atom = r->atom;
            std::free(r);
        }
    }
    return atom;
}

bool armed = false;
bool done = false;
int gets = 0;
double armedAt = 0;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool stepIs(const char* name) {
    const char* at = std::getenv("KEL_STEAL_AT");
    return at && std::strcmp(at, name) == 0;
}

// Another client takes CLIPBOARD now, and is its owner before we go on.
void steal() {
    done = true;
    xcb_connection_t* thief = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(thief)).data;
    const xcb_window_t w = xcb_generate_id(thief);
    xcb_create_window(thief, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_intern_atom_reply_t* name =
        xcb_intern_atom_reply(thief, xcb_intern_atom(thief, 0, 12, "_NET_WM_NAME"), nullptr);
    xcb_intern_atom_reply_t* utf8 =
        xcb_intern_atom_reply(thief, xcb_intern_atom(thief, 0, 11, "UTF8_STRING"), nullptr);
    xcb_change_property(thief, XCB_PROP_MODE_REPLACE, w, name->atom, utf8->atom, 8, 5, "thief");
    std::free(name);
    std::free(utf8);
    xcb_set_selection_owner(thief, w, clipboardAtom(thief), XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(
        thief, xcb_get_selection_owner(thief, clipboardAtom(thief)), nullptr);
    std::free(r); // a round trip: the server has made the thief the owner
    // The connection stays open: its window keeps the clipboard.
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" xcb_void_cookie_t xcb_set_selection_owner(xcb_connection_t* c, xcb_window_t owner,
                                                     xcb_atom_t selection, xcb_timestamp_t time) {
    static auto next =
        real<xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t, xcb_atom_t, xcb_timestamp_t)>(
            "xcb_set_selection_owner");
    if (selection == clipboardAtom(c)) {
        if (owner != XCB_NONE && !done) {
            armed = true; // the program's own copy
            armedAt = now();
            gets = 0;
        } else if (owner == XCB_NONE && armed && !done && stepIs("set")) {
            steal();
        }
    }
    return next(c, owner, selection, time);
}

extern "C" xcb_get_selection_owner_cookie_t xcb_get_selection_owner(xcb_connection_t* c,
                                                                    xcb_atom_t selection) {
    static auto next = real<xcb_get_selection_owner_cookie_t (*)(xcb_connection_t*, xcb_atom_t)>(
        "xcb_get_selection_owner");
    if (armed && !done && selection == clipboardAtom(c) && now() > armedAt + 1) {
        ++gets;
        if ((gets == 1 && stepIs("get1")) || (gets == 2 && stepIs("get2")))
            steal();
    }
    return next(c, selection);
}
