"""A file manager's part in a drop, for the window tests: a window titled
"Drag source" whose one button, dragged with the mouse, offers the folders
given as arguments as text/uri-list, as a file manager offers what it drags
(copy or move; the target chooses). Ends when the drag has ended; prints the
action the target took, or "none"."""
import sys

import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
window = Gtk.Window(title="Drag source")
window.set_default_size(160, 80)
button = Gtk.Button(label="Drag me")
window.add(button)
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                       Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)


def data_get(widget, context, data, info, time):
    data.set_uris(uris)


def drag_end(widget, context):
    action = context.get_selected_action()
    print(action.value_nicks[0] if action else "none", flush=True)
    Gtk.main_quit()


button.connect("drag-data-get", data_get)
button.connect("drag-end", drag_end)
window.connect("destroy", Gtk.main_quit)
window.move(0, 0)
window.show_all()
Gtk.main()
