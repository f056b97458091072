"""A file manager's part in Show in folder, for the window tests: it owns
org.freedesktop.FileManager1 on the session bus, as the desktop's file
manager does, and answers ShowItems by writing the paths of the items it
was asked to show, one to a line, into the file given as its argument
(under another name first, so that the file never appears before its
lines). Prints "ready" once it owns the name."""
import os
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
</interface></node>"""
shown = sys.argv[1]
loop = GLib.MainLoop()


def method_call(connection, sender, path, interface, method, parameters, invocation):
    uris, _ = parameters.unpack()
    with open(shown + ".part", "w") as f:
        f.write("".join(GLib.filename_from_uri(uri)[0] + "\n" for uri in uris))
    os.rename(shown + ".part", shown)
    invocation.return_value(None)


def bus_acquired(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/FileManager1", info.interfaces[0], method_call, None, None)


def name_acquired(connection, name):
    print("ready", flush=True)


def name_lost(connection, name):
    print("lost", flush=True)
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, bus_acquired,
                 name_acquired, name_lost)
loop.run()
