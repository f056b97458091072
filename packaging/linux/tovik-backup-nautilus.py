"""GNOME Files (Nautilus): "Back up with Tovik Backup" and "Restore from
backup…" in the context menu of one folder or file. python3-nautilus loads
it from /usr/share/nautilus-python/extensions, for every user."""
from gi.repository import GLib, GObject, Nautilus

PROGRAM = "tovik-backup"


def run(_item, arguments):
    # The path is one argument of its own, after "--": no shell reads it, and
    # a name that begins with '-' is never taken for an option.
    GLib.spawn_async([PROGRAM, *arguments], flags=GLib.SpawnFlags.SEARCH_PATH)


class TovikBackupMenu(GObject.GObject, Nautilus.MenuProvider):
    # GNOME Files 43 and later pass the files alone; earlier ones pass the
    # window first.
    def get_file_items(self, *args):
        files = args[-1]
        # A backup is of one folder: a file stands for the folder it is in.
        if len(files) != 1:
            return []
        location = files[0].get_location()
        path = location.get_path() if location is not None else None
        if path is None:  # not on a local disk
            return []
        back_up = Nautilus.MenuItem(name="TovikBackup::BackUp", label="Back up with Tovik Backup",
                                    tip="Back up the folder into a date-stamped zip archive")
        back_up.connect("activate", run, ["--", path])
        # The restore window at the folder, or at the file's versions.
        restore = Nautilus.MenuItem(name="TovikBackup::Restore", label="Restore from backup\u2026",
                                    tip="Get files back from the backups of the folder")
        restore.connect("activate", run, ["--restore-window", "--", path])
        return [back_up, restore]
