"""A file manager's part in a drop, for the window tests: a window titled
"Drag source" whose one button, dragged with the mouse, offers the folders
given as arguments as text/uri-list, as a file manager offers what it drags
(copy, move or link; the target chooses). Prints "accepted ACTION" when the
target under the pointer first takes the drag, so that the test lets go of
the button only then; ends when the drag has ended, printing the action the
target took, or "none"."""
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


def nick(action):
    return action.value_nicks[0] if action else "none"


def action_changed(context, action):
    if action and not accepted:
        accepted.append(action)
        print("accepted", nick(action), flush=True)


def drag_begin(widget, context):
    context.connect("action-changed", action_changed)


def drag_end(widget, context):
    print(nick(context.get_selected_action()), flush=True)
    Gtk.main_quit()


accepted = []
button.connect("drag-begin", drag_begin)
button.connect("drag-data-get", data_get)
button.connect("drag-end", drag_end)
window.connect("destroy", Gtk.main_quit)
window.move(0, 0)
window.show_all()
Gtk.main()
