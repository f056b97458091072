"""A desktop's notification service for the schedule's tests: it owns
org.freedesktop.Notifications on the session bus it is started on, as the
desktop's notification daemon does (freedesktop.org's methods and signals
of that interface), and writes each notification it is
given, as one line of JSON, into the file named by its argument. Lines on
its standard input act as the user would: "click ID" invokes the default
action of notification ID, "close ID" closes it as dismissed. It prints
"ready" once it owns the name, and "gone NAME" when a sender of a
notification has left the bus."""
import json
import os
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
INTERFACE = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify">
  <arg type="s" name="app_name" direction="in"/><arg type="u" name="replaces_id" direction="in"/>
  <arg type="s" name="app_icon" direction="in"/><arg type="s" name="summary" direction="in"/>
  <arg type="s" name="body" direction="in"/><arg type="as" name="actions" direction="in"/>
  <arg type="a{sv}" name="hints" direction="in"/><arg type="i" name="expire_timeout" direction="in"/>
  <arg type="u" name="id" direction="out"/>
</method>
<method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
<method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
</method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""
received = sys.argv[1]
markup = len(sys.argv) > 2 and sys.argv[2] == "markup"
loop = GLib.MainLoop()
state = {"connection": None, "next": 1, "senders": {}, "pending": ""}


def emit(signal, parameters):
    state["connection"].emit_signal(None, PATH, NAME, signal, parameters)


def method_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "GetCapabilities":
        caps = ["body", "actions", "persistence"] + (["body-markup"] if markup else [])
        invocation.return_value(GLib.Variant("(as)", (caps,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "tovik", "1", "1.2")))
    elif method == "CloseNotification":
        (nid,) = parameters.unpack()
        emit("NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        invocation.return_value(None)
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
        nid = state["next"]
        state["next"] += 1
        record = {"id": nid, "app_name": app, "replaces_id": replaces, "app_icon": icon, "summary": summary,
                  "body": body, "actions": actions, "hints": hints, "expire_timeout": timeout, "sender": sender}
        with open(received, "a") as f:
            f.write(json.dumps(record) + "\n")
        watch(connection, sender)
        invocation.return_value(GLib.Variant("(u)", (nid,)))


def watch(connection, sender):
    if sender in state["senders"]:
        return

    def vanished(connection, name):
        print("gone " + name, flush=True)

    state["senders"][sender] = Gio.bus_watch_name_on_connection(connection, sender, Gio.BusNameWatcherFlags.NONE,
                                                                None, vanished)


def command(fd, condition):
    chunk = os.read(fd, 4096)
    if not chunk:
        loop.quit()
        return False
    state["pending"] += chunk.decode()
    *lines, state["pending"] = state["pending"].split("\n")
    for line in lines:
        words = line.split()
        if len(words) == 2 and words[0] == "click":
            emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), "default")))
            print("clicked " + words[1], flush=True)
        elif len(words) == 2 and words[0] == "close":
            emit("NotificationClosed", GLib.Variant("(uu)", (int(words[1]), 2)))
            print("closed " + words[1], flush=True)
    return True


def bus_acquired(connection, name):
    state["connection"] = connection
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object(PATH, info.interfaces[0], method_call, None, None)


def name_acquired(connection, name):
    print("ready", flush=True)


def name_lost(connection, name):
    print("lost", flush=True)
    loop.quit()


GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, command)
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired, name_acquired, name_lost)
loop.run()
