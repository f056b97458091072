"""How each file manager runs the package's "Back up with Tovik Backup" and
"Restore from backup…" for one selected path, with its own code where it can be loaded (GLib's
expansion of a desktop entry's Exec line, GNOME Files' extension under
python3-nautilus) and as its source does it where it cannot (Nemo).

Each launcher takes the package's entry (under `/` once installed, or where
the .deb was unpacked), the path and a scratch folder, and starts the
command without waiting for it, as the file manager does: `tovik-backup` is
whichever PATH finds first."""
import configparser
import importlib.util
import os

import gi

gi.require_version("Gio", "2.0")
gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, GLib, Nautilus  # noqa: E402

SHARE = "usr/share"
ENTRIES = {
    "Dolphin": SHARE + "/kio/servicemenus/tovik-backup.desktop",
    "Dolphin (KDE 5)": SHARE + "/kservices5/ServiceMenus/tovik-backup.desktop",
    "Nemo": SHARE + "/nemo/actions/tovik-backup.nemo_action",
    "GNOME Files": SHARE + "/nautilus-python/extensions/tovik_backup.py",
    "Thunar": SHARE + "/Thunar/sendto/tovik-backup.desktop",
}
# The entries of "Restore from backup…": the same file as the backup's where
# one file holds several actions, a file of its own elsewhere.
RESTORE_ENTRIES = dict(ENTRIES, **{
    "Nemo": SHARE + "/nemo/actions/tovik-backup-restore.nemo_action",
    "Thunar": SHARE + "/Thunar/sendto/tovik-backup-restore.desktop",
})
LABELS = {"backup": "Back up with Tovik Backup", "restore": "Restore from backup\u2026"}
# What each action gives the program before the path.
ARGUMENTS = {"backup": ["--"], "restore": ["--restore-window", "--"]}


def key_file(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser


def launch_desktop_entry(entry, path, scratch, action="backup"):
    """GLib's launch of a desktop entry with one file (what Thunar's "Send
    To" does, and what KIO does by the same Desktop Entry rules for a service
    menu's action): the Exec line's field codes expanded, each file one
    argument."""
    info = Gio.DesktopAppInfo.new_from_filename(entry)
    if info is None:
        raise AssertionError("GLib does not load " + entry)
    if not info.launch([Gio.File.new_for_path(path)], None):
        raise AssertionError("GLib did not launch " + entry)


def launch_service_menu(entry, path, scratch, action="backup"):
    """Dolphin's service menu: its action's Exec line, expanded by the
    Desktop Entry standard as for an application."""
    assert action in key_file(entry)["Desktop Entry"]["Actions"].split(";"), action
    section = key_file(entry)["Desktop Action " + action]
    assert section["Name"] == LABELS[action], section["Name"]
    app = os.path.join(scratch, "service-menu-action.desktop")
    with open(app, "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n" % (section["Name"], section["Exec"]))
    launch_desktop_entry(app, path, scratch)


def launch_nemo_action(entry, path, scratch, action="backup"):
    """Nemo's action: the path put in place of %F in the Exec line, its
    quotes (and, with EscapeSpaces, its blanks) behind a backslash, within
    the quotes that Quote names, and the line then split as
    g_spawn_command_line_async splits it."""
    section = key_file(entry)["Nemo Action"]
    assert section["Name"] == LABELS[action], section["Name"]
    text = path.replace("'", "\\'").replace('"', '\\"')
    if section.get("EscapeSpaces", "false") == "true":
        text = text.replace(" ", "\\ ")
    quote = {"single": "'", "double": '"', "backtick": "`"}.get(section.get("Quote", ""), "")
    line = section["Exec"].replace("%F", quote + text + quote, 1)
    ok, argv = GLib.shell_parse_argv(line)
    assert ok, line
    GLib.spawn_async(argv, flags=GLib.SpawnFlags.SEARCH_PATH)


class FileInfo:
    """What GNOME Files gives an extension for a selected local file."""

    def __init__(self, path):
        self.path = path

    def get_location(self):
        return Gio.File.new_for_path(self.path)


def nautilus_menu(entry):
    """The extension's menu provider, loaded as python3-nautilus loads it."""
    found = importlib.util.spec_from_file_location("tovik_backup_extension", entry)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    providers = [c for c in vars(module).values()
                 if isinstance(c, type) and issubclass(c, Nautilus.MenuProvider)]
    assert len(providers) == 1, providers
    return providers[0]()


def nautilus_items(entry, path):
    return nautilus_menu(entry).get_file_items([FileInfo(path)])


def launch_nautilus_extension(entry, path, scratch, action="backup"):
    """GNOME Files' extension, loaded as python3-nautilus loads it, its menu
    item of that label for the one selected path activated."""
    (item,) = [i for i in nautilus_items(entry, path) if i.get_property("label") == LABELS[action]]
    item.activate()


LAUNCHERS = {
    "Dolphin": launch_service_menu,
    "Dolphin (KDE 5)": launch_service_menu,
    "Nemo": launch_nemo_action,
    "GNOME Files": launch_nautilus_extension,
    "Thunar": launch_desktop_entry,
}


def launch(manager, root, path, scratch, action="backup"):
    entries = ENTRIES if action == "backup" else RESTORE_ENTRIES
    LAUNCHERS[manager](os.path.join(root, entries[manager]), path, scratch, action)
