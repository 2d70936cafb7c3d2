#!/usr/bin/python3
"""A Secret Service on the session bus whose keyring is locked: every item it is asked
to create, and the one item it finds, needs a prompt to unlock, and the prompt, once
shown, is never answered (as a keyring password dialog that nobody can see or reach).

Usage: prompting_secrets.py LOG [CHECK...]
Appends one line per event to LOG: "ready", "create <label>", "prompt", "dismiss".
When a prompt is asked for, CHECK (a command) is run first and its output is logged
as "seen-at-prompt: <output>" -- e.g. the windows on screen at that moment.
"""
import subprocess
import sys

from gi.repository import Gio, GLib

BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"
DEFAULT = BASE + "/aliases/default"  # the same collection, by its alias
PROMPT = BASE + "/prompt/p1"
ITEM = COLLECTION + "/i1"  # locked
SESSION = BASE + "/session/s1"

XML = """<node>
 <interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg direction="in" type="s"/><arg direction="in" type="v"/>
   <arg direction="out" type="v"/><arg direction="out" type="o"/></method>
  <method name="SearchItems"><arg direction="in" type="a{ss}"/>
   <arg direction="out" type="ao"/><arg direction="out" type="ao"/></method>
  <method name="Unlock"><arg direction="in" type="ao"/>
   <arg direction="out" type="ao"/><arg direction="out" type="o"/></method>
  <method name="ReadAlias"><arg direction="in" type="s"/><arg direction="out" type="o"/></method>
  <method name="GetSecrets"><arg direction="in" type="ao"/><arg direction="in" type="o"/>
   <arg direction="out" type="a{o(oayays)}"/></method>
  <property name="Collections" type="ao" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Collection">
  <method name="CreateItem"><arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/>
   <arg direction="in" type="b"/><arg direction="out" type="o"/><arg direction="out" type="o"/></method>
  <method name="SearchItems"><arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/></method>
  <property name="Items" type="ao" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Prompt">
  <method name="Prompt"><arg direction="in" type="s"/></method>
  <method name="Dismiss"/>
  <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
 </interface>
 <interface name="org.freedesktop.Secret.Session">
  <method name="Close"/>
 </interface>
</node>"""

log_path, check = sys.argv[1], sys.argv[2:]


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def on_call(conn, sender, path, iface, method, params, inv):
    if method == "OpenSession":
        algorithm = params.unpack()[0]
        if algorithm != "plain":
            inv.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain only")
            return
        inv.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION)))
    elif method == "SearchItems" and iface.endswith("Service"):
        log("search")
        inv.return_value(GLib.Variant("(aoao)", ([], [ITEM])))
    elif method == "SearchItems":
        inv.return_value(GLib.Variant("(ao)", ([ITEM],)))
    elif method == "Unlock":
        log("unlock")
        inv.return_value(GLib.Variant("(aoo)", ([], PROMPT)))
    elif method == "ReadAlias":
        inv.return_value(GLib.Variant("(o)", (COLLECTION,)))
    elif method == "GetSecrets":
        inv.return_value(GLib.Variant("(a{o(oayays)})", ({},)))
    elif method == "CreateItem":
        props = params.unpack()[0]
        log("create " + str(props.get("org.freedesktop.Secret.Item.Label", "")))
        inv.return_value(GLib.Variant("(oo)", ("/", PROMPT)))
    elif method == "Prompt":
        seen = ""
        if check:
            seen = subprocess.run(check, capture_output=True, text=True).stdout.strip()
        log("seen-at-prompt: " + seen.replace("\n", " "))
        log("prompt")
        inv.return_value(None)  # and Completed never comes
    elif method == "Dismiss":
        log("dismiss")
        inv.return_value(None)
    else:  # Session.Close
        inv.return_value(None)


def on_get(conn, sender, path, iface, prop):
    return {
        "Collections": GLib.Variant("ao", [COLLECTION]),
        "Items": GLib.Variant("ao", []),
        "Label": GLib.Variant("s", "Login"),
        "Locked": GLib.Variant("b", True),
        "Created": GLib.Variant("t", 0),
        "Modified": GLib.Variant("t", 0),
    }[prop]


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
objects = {
    BASE: "org.freedesktop.Secret.Service",
    COLLECTION: "org.freedesktop.Secret.Collection",
    DEFAULT: "org.freedesktop.Secret.Collection",
    PROMPT: "org.freedesktop.Secret.Prompt",
    SESSION: "org.freedesktop.Secret.Session",
}
for path, iface in objects.items():
    bus.register_object(path, node.lookup_interface(iface), on_call, on_get, None)
loop = GLib.MainLoop()


def on_name(*_):
    log("ready")


Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                               on_name, lambda *_: loop.quit())
loop.run()
