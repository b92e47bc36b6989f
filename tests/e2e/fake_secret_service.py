#!/usr/bin/env python3
"""A small Secret Service on the session bus, for the keyring cases a real one cannot be
made to show on cue. It holds one item: the seal key given.

usage: fake_secret_service.py MODE KEY_HEX KEY_ID_HEX CONTROL_DIR

MODE:
  locked   the item is locked; an unlock prompt completes once CONTROL_DIR/unlock exists
           (the user typed the password), and the item is unlocked from then on
  cancel   the item is locked; every unlock prompt is dismissed; once CONTROL_DIR/unlock
           exists the item is unlocked (the user did it in another program)
  silent   the name is owned, but no call is ever answered
Writes CONTROL_DIR/ready once the name is owned, and CONTROL_DIR/prompted when a prompt
is shown.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

mode, key_hex, key_id, control = sys.argv[1:5]
KEY = bytes.fromhex(key_hex)
SERVICE = "/org/freedesktop/secrets"
COLLECTION = SERVICE + "/collection/login"
ITEM = COLLECTION + "/1"
PROMPT = SERVICE + "/prompt/"
SESSION = SERVICE + "/session/1"
SS = "org.freedesktop.Secret."
PROPS = "org.freedesktop.DBus.Properties"
ATTRS = {"xdg:schema": "org.example.kelvarin.SealKey", "key-id": key_id}
state = {"locked": True, "prompts": 0}


def touch(name):
    with open(os.path.join(control, name), "w"):
        pass


class Silent(dbus.service.Object):
    """Takes every call and never answers it."""

    def _message_cb(self, connection, message):
        return  # no reply, no error: the caller waits for its own time-out


class Prompt(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.method(SS + "Prompt", in_signature="s", out_signature="")
    def Prompt(self, window_id):
        touch("prompted")
        if mode == "cancel":
            GLib.timeout_add(100, self._done, True)
        else:
            GLib.timeout_add(50, self._wait_for_unlock)

    @dbus.service.method(SS + "Prompt", in_signature="", out_signature="")
    def Dismiss(self):
        GLib.idle_add(self._done, True)

    def _wait_for_unlock(self):
        if os.path.exists(os.path.join(control, "unlock")):
            state["locked"] = False
            self._done(False)
            return False
        return True

    def _done(self, dismissed):
        result = dbus.Array([] if dismissed else [dbus.ObjectPath(ITEM)], signature="o")
        self.Completed(dismissed, dbus.types.Array(result, signature="o", variant_level=1))
        return False

    @dbus.service.signal(SS + "Prompt", signature="bv")
    def Completed(self, dismissed, result):
        pass


class Item(dbus.service.Object):
    def props(self):
        return {
            "Locked": dbus.Boolean(state["locked"]),
            "Attributes": dbus.Dictionary(ATTRS, signature="ss"),
            "Label": dbus.String("Kelvarin: ключ таблицы паролей"),
            "Created": dbus.UInt64(1),
            "Modified": dbus.UInt64(1),
        }

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props() if interface == SS + "Item" else {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props()[name]

    @dbus.service.method(SS + "Item", in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if state["locked"]:
            raise dbus.exceptions.DBusException("locked", name=SS + "Error.IsLocked")
        return secret(session)


def secret(session):
    return (dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(KEY),
            "application/octet-stream")


class Collection(dbus.service.Object):
    def props(self):
        return {
            "Items": dbus.Array([dbus.ObjectPath(ITEM)], signature="o"),
            "Label": dbus.String("login"),
            "Locked": dbus.Boolean(state["locked"]),
            "Created": dbus.UInt64(1),
            "Modified": dbus.UInt64(1),
        }

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props() if interface == SS + "Collection" else {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props()[name]


class Service(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SS + "Service":
            return {}
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION)], signature="o")}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(SS + "Service", in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, parameters):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain",
                                                name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)

    @dbus.service.method(SS + "Service", in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        match = all(ATTRS.get(k) == v for k, v in attributes.items())
        found = [dbus.ObjectPath(ITEM)] if match else []
        if state["locked"]:
            return dbus.Array([], signature="o"), dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SS + "Service", in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not state["locked"]:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        state["prompts"] += 1
        path = PROMPT + str(state["prompts"])
        Prompt(bus, path)
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SS + "Service", in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        if state["locked"]:
            return {}
        return {dbus.ObjectPath(ITEM): secret(session)} if ITEM in items else {}

    @dbus.service.method(SS + "Service", in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION if name == "default" else "/")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
if mode == "silent":
    silent = Silent(bus, SERVICE)
else:
    Service(bus, SERVICE)
    Collection(bus, COLLECTION)
    Item(bus, ITEM)


def unlocked_elsewhere():
    """The user unlocks the keyring by other means ("Пароли и ключи"): no prompt of ours."""
    if os.path.exists(os.path.join(control, "unlock")) and mode == "cancel":
        state["locked"] = False
    return True


GLib.timeout_add(50, unlocked_elsewhere)
name = dbus.service.BusName("org.freedesktop.secrets", bus)
touch("ready")
GLib.MainLoop().run()
