// Prints the name of the keyboard group locked now, for the end-to-end test.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdio>

int main() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    XkbStateRec state;
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success)
        return 3;
    XkbDescPtr desc = XkbAllocKeyboard();
    XkbGetNames(dpy, XkbGroupNamesMask, desc);
    // locked_group counts from 0 and indexes the names directly; a group without a name gives
    // None, which XGetAtomName must not be asked about.
    const Atom name = desc->names ? desc->names->groups[state.locked_group] : None;
    char* text = name != None ? XGetAtomName(dpy, name) : nullptr;
    std::printf("%d %s\n", state.locked_group, text ? text : "");
    if (text)
        XFree(text);
    // True frees the whole description, whatever the mask; the atom's text is a separate
    // allocation.
    XkbFreeKeyboard(desc, 0, True);
    XCloseDisplay(dpy);
    return 0;
}
