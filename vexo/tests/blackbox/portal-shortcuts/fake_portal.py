#!/usr/bin/python3
# A stand-in for the desktop's GlobalShortcuts portal on the test's private session bus (GDBus).
# It owns org.freedesktop.portal.Desktop and serves the host registry, GlobalShortcuts (version,
# CreateSession, BindShortcuts, ListShortcuts with Request objects and Response, ConfigureShortcuts)
# and Session.Close. What it answers comes from the JSON file of the first argument, read afresh at
# every call; every call it receives is appended as one JSON line to the second. The test drives
# its signals through the object /control (interface io.quorin.vexo.TestPortal).
#
# Settings (all optional): "registry" (false: Register fails as without a host registry),
# "version" (0, 1, 2),
# "hang" ("register": Register is never answered), and per method ("create", "bind", "list"):
#   "code" (Response code, default 0), "when" ("after" the method return, "before" it, "never",
#   or "error": an error reply instead of the request handle),
#   "delay_ms" (before the Response), "path" ("wrong": return another request handle),
# for "create" also "handle" ("good", "other" text, "object-path", "missing"), for "bind"/"list"
# "shortcuts": a list of [id, trigger or null], or "missing", or "malformed";
# "configure": "ok", "error" or "never"; "close": "never" leaves Request and Session Close unanswered.
import json
import sys

from gi.repository import Gio, GLib

config_file, calls_file = sys.argv[1:3]

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="ConfigureShortcuts">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
  <interface name="io.quorin.vexo.TestPortal">
    <method name="Emit"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""
node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
iface = {i.name: i for i in node.interfaces}
# Started by the bus (its starter address) or by hand (the session bus).
bus = Gio.bus_get_sync(Gio.BusType.STARTER, None)
sessions = {}  # session handle -> the caller's unique name
held = []  # invocations never answered, kept alive
registered = {}
session_objects = {}


def settings():
    try:
        with open(config_file) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def record(member, sender, path, args):
    with open(calls_file, "a") as f:
        f.write(json.dumps({"member": member, "sender": sender, "path": path, "args": args}) + "\n")


def sender_element(sender):
    return sender.lstrip(":").replace(".", "_")


def emit(destination, path, interface, member, body):
    bus.emit_signal(destination, path, interface, member, body)


def shortcuts_value(listed):
    items = []
    for sid, trigger in listed:
        props = {}
        if trigger is not None:
            props["trigger_description"] = GLib.Variant("s", trigger) if isinstance(trigger, str) else GLib.Variant("u", trigger)
        items.append((sid, props))
    return GLib.Variant("a(sa{sv})", items)


def answer_request(invocation, sender, member, token, results, conf):
    expected = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender_element(sender), token)
    path = expected if conf.get("path") != "wrong" else expected + "_x"
    record("Request.Made", sender, expected, [path])

    def method_call(conn, sender_, obj, interface, name, params, inv):
        record("Request.Close", sender_, obj, [])
        if settings().get("close") == "never":
            held.append(inv)
            return
        inv.return_value(None)

    for p in {expected, path}:
        try:
            bus.register_object(p, iface["org.freedesktop.portal.Request"], method_call, None, None)
        except GLib.Error:
            pass
    when = conf.get("when", "after")
    code = int(conf.get("code", 0))
    if when == "error":
        invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "Refused here")
        return

    def respond():
        emit(sender, path, "org.freedesktop.portal.Request", "Response",
             GLib.Variant("(ua{sv})", (code, results)))
        return False

    if when == "before":
        respond()
    invocation.return_value(GLib.Variant("(o)", (path,)))
    if when == "after":
        GLib.timeout_add(int(conf.get("delay_ms", 20)), respond)


def handle_call(conn, sender, path, interface, member, params, invocation):
    conf = settings()
    args = params.unpack()
    record(interface.split(".")[-1] + "." + member, sender, path, args)
    if interface == "org.freedesktop.host.portal.Registry":
        if not conf.get("registry", True):
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownInterface", "No host registry here")
            return
        if conf.get("hang") == "register":
            held.append(invocation)
            return
        registered[sender] = args[0]
        invocation.return_value(None)
        return
    if interface == "org.freedesktop.portal.Session":
        sessions.pop(path, None)
        if conf.get("close") == "never":
            held.append(invocation)
            return
        invocation.return_value(None)
        return
    if interface == "io.quorin.vexo.TestPortal":
        return control(invocation, args)
    if member == "CreateSession":
        c = conf.get("create", {})
        options = args[0]
        handle = "/org/freedesktop/portal/desktop/session/%s/%s" % (sender_element(sender), options.get("session_handle_token", ""))
        sessions[handle] = sender
        if handle not in session_objects:
            session_objects[handle] = bus.register_object(handle, iface["org.freedesktop.portal.Session"], handle_call, None, None)
        kind = c.get("handle", "good")
        results = {}
        if kind == "good":
            results["session_handle"] = GLib.Variant("s", handle)
        elif kind == "object-path":
            results["session_handle"] = GLib.Variant("o", handle)
        elif kind == "other":
            results["session_handle"] = GLib.Variant("s", handle + "x")
        return answer_request(invocation, sender, member, options.get("handle_token", ""), results, c)
    if member in ("BindShortcuts", "ListShortcuts"):
        c = conf.get("bind" if member == "BindShortcuts" else "list", {})
        options = args[-1]
        listed = c.get("shortcuts", [["capture", "Ctrl+Shift+A"], ["pause-resume", "Ctrl+Shift+P"], ["stop", "Ctrl+Shift+S"]])
        results = {}
        if listed == "malformed":
            results["shortcuts"] = GLib.Variant("as", ["capture"])
        elif listed != "missing":
            results["shortcuts"] = shortcuts_value(listed)
        return answer_request(invocation, sender, member, options.get("handle_token", ""), results, c)
    if member == "ConfigureShortcuts":
        c = conf.get("configure", "ok")
        if c == "never":
            held.append(invocation)
        elif c == "error":
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "No configuration here")
        else:
            invocation.return_value(None)
        return
    invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", member)


def control(invocation, args):
    # Emit(what, json): what is Activated, Deactivated, ShortcutsChanged, SessionClosed, Malformed
    # or Other; json gives "session" ("ours" or a path), "id", "member".
    what, raw = args
    opts = json.loads(raw or "{}")
    for handle, owner in list(sessions.items()):
        session = handle if opts.get("session", "ours") == "ours" else opts["session"]
        path = "/org/freedesktop/portal/desktop"
        gs = "org.freedesktop.portal.GlobalShortcuts"
        if what in ("Activated", "Deactivated"):
            emit(owner, path, gs, what, GLib.Variant("(osta{sv})", (session, opts.get("id", "capture"), 7, {})))
        elif what == "Malformed":
            emit(owner, path, gs, "Activated", GLib.Variant("(ost)", (session, opts.get("id", "capture"), 7)))
        elif what == "ShortcutsChanged":
            emit(owner, path, gs, what, GLib.Variant("(oa(sa{sv}))", (session, [])))
        elif what == "Other":
            emit(owner, path, gs, opts.get("member", "activated"), GLib.Variant("(s)", ("x",)))
        elif what == "SessionClosed":
            sessions.pop(handle, None)
            emit(owner, handle, "org.freedesktop.portal.Session", "Closed", GLib.Variant("(a{sv})", ({},)))
    invocation.return_value(None)


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("u", int(settings().get("version", 2)))


path = "/org/freedesktop/portal/desktop"
bus.register_object(path, iface["org.freedesktop.host.portal.Registry"], handle_call, None, None)
bus.register_object(path, iface["org.freedesktop.portal.GlobalShortcuts"], handle_call, get_property, None)
bus.register_object("/control", iface["io.quorin.vexo.TestPortal"], handle_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
