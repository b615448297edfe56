#!/usr/bin/env python3
# A stand-in for the desktop's Screenshot portal on the test's private session bus. It answers
# every Screenshot request on the request object the caller's handle token names, with the code
# read from the file given as the first argument at request time: 0 (a file URI of the second
# argument), 1, 2, or "never" (no answer at all). Each request appends its options to the third.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

code_file, picture, requests_log = sys.argv[1:4]


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Screenshot(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.requests = []

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent, options, sender=None):
        token = str(options.get("handle_token", "t"))
        with open(requests_log, "a") as log:
            log.write(json.dumps({"parent": str(parent), "options": sorted(str(k) for k in options.keys()),
                                  "interactive": bool(options.get("interactive", True))}) + "\n")
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        self.requests.append(request)
        code = open(code_file).read().strip()
        if code != "never":
            results = {"uri": dbus.String("file://" + picture)} if code == "0" else {}
            GLib.timeout_add(50, lambda: (request.Response(dbus.UInt32(int(code)), dbus.Dictionary(results, signature="sv")), False)[1])
        return dbus.ObjectPath(path)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
portal = Screenshot(bus)
GLib.MainLoop().run()
