#!/usr/bin/python3
"""Listens on the accessibility bus as a screen reader does and writes every event of the
program to a file, one JSON object a line: the event's type, the text it carried, and the
name and text its source reads as at that moment. Runs until SIGTERM.

usage: atspi_listen.py OUT_FILE READY_FILE
"""
import json
import signal
import sys

import pyatspi

out = open(sys.argv[1], "w", encoding="utf-8")


def readable(acc):
    """Name, description and text of an accessible, as a screen reader would read them."""
    texts = []
    for get in (lambda: acc.name, lambda: acc.description):
        try:
            texts.append(get() or "")
        except Exception:
            pass
    try:
        t = acc.queryText()
        texts.append(t.getText(0, -1) or "")
    except Exception:
        pass
    return texts


def heard(event):
    try:
        app = event.host_application.name if event.host_application else ""
    except Exception:
        app = ""
    if app and app != "kelvarin":
        return
    record = {"type": event.type, "detail1": event.detail1, "data": str(event.any_data)}
    try:
        record["role"] = event.source.getRoleName()
        record["source"] = readable(event.source)
    except Exception:
        pass
    out.write(json.dumps(record, ensure_ascii=False) + "\n")
    out.flush()


def stop(*_):
    out.close()
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
pyatspi.Registry.registerEventListener(
    heard, "object:text-changed", "object:property-change", "object:text-caret-moved",
    "object:state-changed", "object:children-changed", "object:visible-data-changed",
    "object:text-selection-changed", "object:value-changed", "window", "focus")
open(sys.argv[2], "w").close()
pyatspi.Registry.start()
