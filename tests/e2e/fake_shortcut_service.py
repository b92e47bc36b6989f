#!/usr/bin/env python3
"""A small stand-in for the desktop's shortcut service on the test's own session bus.

usage: fake_shortcut_service.py MODE CONTROL_DIR

MODE:
  portal        org.freedesktop.portal.Desktop with GlobalShortcuts (version 1): CreateSession
                and BindShortcuts answer through their Request objects; binds what is asked
  portal-deny   the same, but the binding is refused (response 1, as when the user says no)
  kglobalaccel  org.kde.kglobalaccel: doRegister, setShortcut (gives the keys asked for),
                getComponent, and the component's globalShortcutPressed signal
  kde-taken     kglobalaccel that gives no keys (another action holds them)
Every call is appended to CONTROL_DIR/calls as "Method args" (one line each). Writes
CONTROL_DIR/ready once the name is owned. When CONTROL_DIR/press appears, the shortcut is
activated once (the file is removed).
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

mode, control = sys.argv[1:3]
PORTAL = "org.freedesktop.portal."
state = {"session": None, "shortcut": None}


def log(line):
    with open(os.path.join(control, "calls"), "a") as f:
        f.write(line + "\n")


class Request(dbus.service.Object):
    @dbus.service.signal(PORTAL + "Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.kept = []

    def request(self, sender, token):
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        r = Request(self.bus, path)
        self.kept.append(r)
        return r

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == PORTAL + "GlobalShortcuts" and name == "version":
            return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PORTAL + "GlobalShortcuts", in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log("CreateSession " + str(sorted(str(k) for k in options)))
        req = self.request(sender, str(options["handle_token"]))
        session = "/org/freedesktop/portal/desktop/session/%s/%s" % (
            sender[1:].replace(".", "_"), str(options["session_handle_token"]))
        self.kept.append(Session(self.bus, session))
        state["session"] = session
        GLib.timeout_add(20, lambda: req.Response(dbus.UInt32(0), {"session_handle": dbus.String(session)}) and False)
        return req._object_path

    @dbus.service.method(PORTAL + "GlobalShortcuts", in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        given = [(str(i), {str(k): str(v) for k, v in p.items()}) for i, p in shortcuts]
        log("BindShortcuts %s %s" % (session, given))
        state["shortcut"] = given[0][0] if given else None
        req = self.request(sender, str(options["handle_token"]))
        code = 1 if mode == "portal-deny" else 0
        GLib.timeout_add(20, lambda: req.Response(dbus.UInt32(code), {"shortcuts": dbus.Array(
            [(i, {"description": p.get("description", ""), "trigger_description": p.get("preferred_trigger", "")})
             for i, p in given], signature="(sa{sv})")}) and False)
        return req._object_path

    @dbus.service.signal(PORTAL + "GlobalShortcuts", signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    def press(self):
        if state["session"] and state["shortcut"]:
            self.Activated(dbus.ObjectPath(state["session"]), state["shortcut"], dbus.UInt64(1), {})


class Component(dbus.service.Object):
    @dbus.service.signal("org.kde.kglobalaccel.Component", signature="ssx")
    def globalShortcutPressed(self, component, action, timestamp):
        pass


class KGlobalAccel(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/kglobalaccel")
        self.component = Component(bus, "/component/kelvarin")
        self.action = None

    @dbus.service.method("org.kde.KGlobalAccel", in_signature="as", out_signature="")
    def doRegister(self, action_id):
        log("doRegister " + str([str(a) for a in action_id]))

    @dbus.service.method("org.kde.KGlobalAccel", in_signature="asaiu", out_signature="ai")
    def setShortcut(self, action_id, keys, flags):
        log("setShortcut %s %s %d" % ([str(a) for a in action_id], [int(k) for k in keys], flags))
        self.action = [str(a) for a in action_id]
        return dbus.Array([] if mode == "kde-taken" else [int(k) for k in keys], signature="i")

    @dbus.service.method("org.kde.KGlobalAccel", in_signature="s", out_signature="o")
    def getComponent(self, name):
        log("getComponent " + str(name))
        return dbus.ObjectPath("/component/" + str(name))

    def press(self):
        if self.action:
            self.component.globalShortcutPressed(self.action[0], self.action[1], dbus.Int64(1))


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
if mode.startswith("portal"):
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    service = Portal(bus)
else:
    name = dbus.service.BusName("org.kde.kglobalaccel", bus)
    service = KGlobalAccel(bus)


def watch():
    press = os.path.join(control, "press")
    if os.path.exists(press):
        os.remove(press)
        service.press()
    return True


GLib.timeout_add(50, watch)
with open(os.path.join(control, "ready"), "w"):
    pass
GLib.MainLoop().run()
