#!/usr/bin/env python3
# A stand-in for the desktop portal on the test's private session bus.
#
#   fake_portal.py CODE_FILE PICTURE REQUESTS_LOG [SCREENCAST_FILE]
#
# Screenshot: every request is answered on the request object the caller's handle token names,
# with the code read from CODE_FILE at request time: 0 (a file URI of PICTURE), 1, 2, or "never"
# (no answer at all).
#
# ScreenCast: each call reads SCREENCAST_FILE, a JSON object: "create", "select" and "start" are
# the answer codes of CreateSession, SelectSources and Start (0, 1, 2, "never", or "impostor": a
# second bus connection answers 0 at once, then the portal answers 1); "streams" is
# the Start answer's list of [node id, {"position": [x, y], "size": [w, h]}]; "remote" is the
# socket path whose connection OpenPipeWireRemote hands over.
#
# Every call appends one JSON line to REQUESTS_LOG.
import json
import os
import socket
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

code_file, picture, requests_log = sys.argv[1:4]
screencast_file = sys.argv[4] if len(sys.argv) > 4 else None
OBJECT = "/org/freedesktop/portal/desktop"


def log(entry):
    with open(requests_log, "a") as f:
        f.write(json.dumps(entry) + "\n")


def plain(value):
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64, dbus.Byte)):
        return int(value)
    return str(value)


def caller_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        log({"method": "Close", "session": self.path})
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, OBJECT)
        self.bus = bus
        self.kept = []

    def answer(self, sender, options, code, results):
        """A request object at the path the handle token predicts, answered after 50 ms."""
        path = "%s/request/%s/%s" % (OBJECT, caller_part(sender), str(options.get("handle_token", "t")))
        request = Request(self.bus, path)
        self.kept.append(request)
        if str(code) == "impostor":
            # Another connection answers first, at the same path; the portal then refuses.
            Request(impostor, path).Response(dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))
            code = 1
        if str(code) != "never":
            GLib.timeout_add(50, lambda: (request.Response(dbus.UInt32(int(code)), dbus.Dictionary(
                results if int(code) == 0 else {}, signature="sv")), False)[1])
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        log({"parent": str(parent), "options": sorted(str(k) for k in options.keys()),
             "interactive": bool(options.get("interactive", True))})
        code = open(code_file).read().strip()
        return self.answer(sender, options, code, {"uri": dbus.String("file://" + picture)})

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        log({"method": "Get", "interface": str(interface), "name": str(name)})
        return dbus.UInt32(4)

    def script(self):
        with open(screencast_file) as f:
            return json.load(f)

    @dbus.service.method("org.freedesktop.portal.ScreenCast", in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        log({"method": "CreateSession", "options": sorted(str(k) for k in options.keys())})
        path = "%s/session/%s/%s" % (OBJECT, caller_part(sender), str(options["session_handle_token"]))
        self.kept.append(Session(self.bus, path))
        return self.answer(sender, options, self.script().get("create", 0), {"session_handle": dbus.String(path)})

    @dbus.service.method("org.freedesktop.portal.ScreenCast", in_signature="oa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        log({"method": "SelectSources", "session": str(session),
             "options": {str(k): plain(v) for k, v in options.items() if k != "handle_token"},
             "keys": [str(k) for k in options.keys()]})
        return self.answer(sender, options, self.script().get("select", 0), {})

    @dbus.service.method("org.freedesktop.portal.ScreenCast", in_signature="osa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        log({"method": "Start", "session": str(session), "parent": str(parent),
             "options": sorted(str(k) for k in options.keys())})
        script = self.script()
        streams = dbus.Array([], signature="(ua{sv})")
        for node, properties in script.get("streams", []):
            props = dbus.Dictionary({str(k): dbus.Struct((dbus.Int32(v[0]), dbus.Int32(v[1])), signature="ii")
                                     for k, v in properties.items()}, signature="sv")
            streams.append(dbus.Struct((dbus.UInt32(node), props), signature="ua{sv}"))
        return self.answer(sender, options, script.get("start", 0), {"streams": streams})

    @dbus.service.method("org.freedesktop.portal.ScreenCast", in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        log({"method": "OpenPipeWireRemote", "session": str(session)})
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(self.script()["remote"])
        fd = dbus.types.UnixFd(remote)
        remote.close()
        return fd


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
impostor = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
portal = Portal(bus)
GLib.MainLoop().run()
