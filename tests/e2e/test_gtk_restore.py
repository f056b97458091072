"""The GTK restore window on a private X display, used through its
accessibility interface as a screen reader's user would: a file overwritten
since the backup is kept beside the restored copy, then replaced; a deleted
folder goes back to its place and a file into another folder; a file's
versions and a search across the folder's backups; an encrypted backup made
with an earlier password asks for that password; Abort part-way leaves only
whole files and says what was restored; the main window's Restore… opens it
at the selected folder; and it fits the screen at 100 % and at 200 %, every
control named and reached from the keyboard. Screenshots of the window and
its questions are kept."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import accessibility
from accessibility import Atspi, descendants, find_all, states, wait_until
from desktop import Display, Program
from fixtures import BackupTestCase, skip_test, write

BINARY = os.environ["TOVIK_BINARY"]
ARTIFACTS = os.environ.get("TOVIK_ARTIFACTS", tempfile.gettempdir())
TITLE = "Restore from backup"
CONFLICT = "A file is already there"
PASSWORD = "Password of the backup"
MAIN_TITLE = "Tovik Backup"
# Two days before the newest backup, at 09:15 local time.
OLDER = time.mktime(time.localtime(time.time() - 2 * 86400)[:3] + (9, 15, 0, 0, 0, -1))


class RestoreWindowTest(BackupTestCase):
    temp_prefix = "tovik-gtk-restore-"
    fixture = False

    @classmethod
    def setUpClass(cls):
        cls.display = Display(1366, 768)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        super().setUp()
        self.bus, missing = accessibility.shared_bus()
        if self.bus is None:
            skip_test(self, missing)
        self.env = self.bus.env(self.linux_env(self.display.env()))
        self.env.update(ASAN_OPTIONS="detect_leaks=0", GSETTINGS_BACKEND="memory", HOME=self.tmp)
        self.settings(Folder=self.out)
        self.files = {"a.txt": b"the first a\n", "docs/c.txt": b"c\n" * 100, "docs/old/b.txt": b"b\n",
                      "photos/p.jpg": os.urandom(3000)}
        for name, data in self.files.items():
            write(os.path.join(self.src, name), data)

    def back_up(self, env=None):
        """A backup made as a terminal run makes it; its archive."""
        before = set(self.archives())
        r = subprocess.run([BINARY, self.src], env=env or self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        (made,) = set(self.archives()) - before
        return made

    def back_up_twice(self):
        """An older backup (its name two days older) holding the first a.txt,
        and a newer one holding the second."""
        first = self.back_up()
        base = os.path.basename(os.path.dirname(first))
        older = os.path.join(os.path.dirname(first), "%s_%s_%X.zip" % (
            base, time.strftime("%Y%m%d", time.localtime(OLDER)), int(OLDER)))
        os.rename(first, older)
        write(os.path.join(self.src, "a.txt"), b"the second a, longer\n")
        return older, self.back_up()

    def start(self, *args, display=None, title=TITLE, env=None):
        """The program with `args`: the program and its window on the bus."""
        display = display or self.display
        env = dict(env or self.env, DISPLAY=display.name)
        p = Program([BINARY, *args], env, self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        windows = display.wait_for_windows(title, process=p)
        self.assertEqual(len(windows), 1, ("the window appears", p.stderr_so_far()))
        node = self.bus.window(p, title)
        self.assertIsNotNone(node, ("the window is on the accessibility bus", p.stderr_so_far()))
        return p, windows[0], node

    def close(self, program, window, display=None):
        (display or self.display).request_close(window)
        program.wait(timeout=120)
        self.assertEqual(program.returncode, 0, program.stderr)

    @staticmethod
    def one(node, name, role):
        found = find_all(node, name, [role])
        assert len(found) == 1, (name, len(found))
        return found[0]

    def press(self, node, name, program=None):
        """A button pressed, once it can be."""
        button = self.one(node, name, Atspi.Role.PUSH_BUTTON)
        self.assertTrue(wait_until(lambda: Atspi.StateType.SENSITIVE in states(button), program, timeout=30), name)
        Atspi.Action.do_action(button, 0)

    def table(self, node, name, program=None):
        """The list of that name, once it is shown."""
        found = []

        def shown():
            found[:] = [t for role in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE) for t in find_all(node, name, [role])]
            return len(found) == 1
        self.assertTrue(wait_until(shown, program, timeout=60), name)
        return found[0]

    @staticmethod
    def rows(table):
        """The cells as shown, row by row; the folder's list has its icons
        in a column of their own, left out."""
        columns = range(Atspi.Table.get_n_columns(table))
        if table.get_name() == "Files in the backup":
            columns = columns[1:]
        return [[Atspi.Table.get_accessible_at(table, r, c).get_name() for c in columns]
                for r in range(Atspi.Table.get_n_rows(table))]

    def wait_rows(self, table, program, first_cells):
        """Waits until the list's rows begin with `first_cells`, in order."""
        def read():
            try:
                return [row[0] for row in self.rows(table)]
            except accessibility.GLib.Error as e:
                return str(e)
        self.assertTrue(wait_until(lambda: read() == first_cells, program, timeout=60), (read(), first_cells))

    def select(self, table, *names):
        rows = [row[0] for row in self.rows(table)]
        for name in names:
            Atspi.Table.add_row_selection(table, rows.index(name))

    def type_into(self, node, name, text):
        """What the named field holds, set as a screen reader sets it."""
        Atspi.EditableText.set_text_contents(self.one(node, name, Atspi.Role.TEXT), text)

    def choose(self, node, name):
        Atspi.Action.do_action(self.one(node, name, Atspi.Role.RADIO_BUTTON), 0)

    def results(self, program, count=1):
        """The restore's summary lines on standard error, once `count` restores have ended."""
        def lines():
            return [line for line in program.stderr_so_far().decode(errors="replace").splitlines()
                    if line.startswith("Tovik Backup: ")]

        def ended():
            return len([line for line in lines() if re.match(r"Tovik Backup: (Restored|Restore stopped|Nothing)",
                                                             line)]) >= count
        self.assertTrue(wait_until(ended, program, timeout=120), program.stderr_so_far())
        return lines()

    def answer(self, program, title, button, tick=None, screenshot=None):
        """The question of that title answered with `button` (and the box
        `tick` ticked first); what it said."""
        dialog = self.bus.window(program, title, timeout=60)
        self.assertIsNotNone(dialog, (title, program.stderr_so_far()))
        if screenshot:
            self.display.wait_for_windows(title, process=program)
            self.display.screenshot(os.path.join(ARTIFACTS, screenshot))
        said = [n.get_name() for n in descendants(dialog)]
        if tick:
            Atspi.Action.do_action(self.one(dialog, tick, Atspi.Role.CHECK_BOX), 0)
        self.press(dialog, button)
        self.assertTrue(wait_until(lambda: self.display.windows(title) == [], program), title)
        return said

    def application(self, program):
        """The program on the accessibility bus."""
        (found,) = [a for a in accessibility.children(Atspi.get_desktop(0)) if a.get_process_id() == program.pid]
        return found

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    def test_a_file_overwritten_since_is_kept_beside_then_replaced(self):
        older, newer = self.back_up_twice()
        write(os.path.join(self.src, "a.txt"), b"written since\n")
        p, window, node = self.start("--restore-window", self.src)
        files = self.table(node, "Files in the backup")
        self.wait_rows(files, p, ["docs", "photos", "a.txt"])
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-restore-window.png"))
        self.select(files, "a.txt")
        self.press(node, "Restore", p)
        said = self.answer(p, CONFLICT, "Keep both", screenshot="linux-restore-conflict.png")
        self.assertIn("a.txt is already in %s and differs from the backup's copy." % self.src, said)
        lines = self.results(p)
        stamp = re.escape(time.strftime("%Y-%m-%d %H.%M", time.localtime(int(re.search(
            r"_([0-9A-F]+)\.zip$", newer).group(1), 16))))
        kept = [n for n in os.listdir(self.src) if re.fullmatch(r"a \(restored %s\)\.txt" % stamp, n)]
        self.assertEqual(len(kept), 1, (os.listdir(self.src), lines))
        self.assertEqual(self.read(self.src, kept[0]), b"the second a, longer\n")
        self.assertEqual(self.read(self.src, "a.txt"), b"written since\n")
        self.assertRegex(lines[0], r"^Tovik Backup: Restored 1 file \(21 bytes\) to .*; 1 kept beside a differing file$")
        self.assertIn("Tovik Backup: Kept both: a.txt, the backup's copy as %s" % os.path.join(self.src, kept[0]), lines)

        self.press(node, "Restore", p)
        self.answer(p, CONFLICT, "Replace")
        self.results(p, 2)
        self.assertEqual(self.read(self.src, "a.txt"), b"the second a, longer\n")
        self.assertTrue(wait_until(lambda: any(
            n.get_name().startswith("Restored 1 file") and Atspi.StateType.SHOWING in states(n)
            for n in descendants(node) if n.get_role() == Atspi.Role.LABEL), p))
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-restore-window-summary.png"))
        self.close(p, window)

    def test_a_deleted_folder_goes_back_to_its_place_and_a_file_into_another_folder(self):
        self.back_up()
        shutil.rmtree(os.path.join(self.src, "docs"))
        p, window, node = self.start("--restore-window", self.src)
        files = self.table(node, "Files in the backup")
        self.wait_rows(files, p, ["docs", "photos", "a.txt"])
        self.select(files, "docs")
        self.press(node, "Restore", p)
        lines = self.results(p)
        self.assertRegex(lines[0], r"^Tovik Backup: Restored 2 files \(202 bytes\) to %s in " % re.escape(self.src))
        for name in ("docs/c.txt", "docs/old/b.txt"):
            self.assertEqual(self.read(self.src, name), self.files[name])

        # Into a folder of the user's: the file under its path in the backup.
        elsewhere = os.path.join(self.tmp, "elsewhere")
        # Opened from the keyboard, as in the file manager.
        Atspi.Component.grab_focus(files)
        for key in ("Home", "Down", "Return"):
            self.display.key(window, key)
        self.wait_rows(files, p, ["p.jpg"])
        self.assertIn(os.path.basename(self.src) + " / photos", [n.get_name() for n in descendants(node) if n.get_role() == Atspi.Role.LABEL])
        self.select(files, "p.jpg")
        self.choose(node, "Into this folder:")
        self.type_into(node, "The folder to restore into", elsewhere)
        self.press(node, "Restore", p)
        self.assertRegex(self.results(p, 2)[-1], r"^Tovik Backup: Restored 1 file \(3.0 KB\) to %s in " %
                         re.escape(elsewhere))
        self.assertEqual(os.listdir(elsewhere), ["photos"])
        self.assertEqual(self.read(elsewhere, "photos", "p.jpg"), self.files["photos/p.jpg"])
        self.close(p, window)

    def test_a_files_versions_and_a_search_across_the_backups(self):
        older, newer = self.back_up_twice()
        # From a file manager, on the file: its versions, the one on the
        # disk marked.
        p, window, node = self.start("--restore-window", os.path.join(self.src, "a.txt"))
        backups = self.table(node, "Backups")
        self.assertTrue(wait_until(lambda: len(self.rows(backups)) == 2, p), self.rows(backups))
        self.assertRegex(self.rows(backups)[0][0], r"^today at \d\d:\d\d$")
        self.assertEqual(self.rows(backups)[1:], [[self.backup_time_text(OLDER), "complete"]])
        versions = self.table(node, "Versions")
        self.assertTrue(wait_until(lambda: len(self.rows(versions)) == 2, p), self.rows(versions))
        rows = self.rows(versions)
        self.assertEqual([row[1] for row in rows], ["21 bytes", "12 bytes"])
        self.assertRegex(rows[0][2], r"^in 1 backup: today at \d\d:\d\d$")
        self.assertEqual(rows[1][2], "in 1 backup: " + self.backup_time_text(OLDER))
        self.assertEqual([row[3] for row in rows], ["on the disk now", ""])
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-restore-versions.png"))
        # The older version, into another folder.
        elsewhere = os.path.join(self.tmp, "elsewhere")
        Atspi.Table.add_row_selection(versions, 1)
        self.choose(node, "Into this folder:")
        self.type_into(node, "The folder to restore into", elsewhere)
        self.press(node, "Restore", p)
        self.results(p)
        self.assertEqual(self.read(elsewhere, "a.txt"), b"the first a\n")

        # The search: case-insensitive, in every backup, one row per version.
        self.type_into(node, "Search all backups by name", "B.TX")
        found = self.table(node, "Files found")
        self.wait_rows(found, p, ["docs/old/b.txt"])
        self.assertRegex(self.rows(found)[0][3], r"^in 2 backups: today at \d\d:\d\d, %s$" %
                         re.escape(self.backup_time_text(OLDER)))
        self.type_into(node, "Search all backups by name", ".TXT")
        self.wait_rows(found, p, ["a.txt", "a.txt", "docs/c.txt", "docs/old/b.txt"])
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-restore-search.png"))
        self.close(p, window)

    @staticmethod
    def backup_time_text(seconds):
        t = time.localtime(seconds)
        return "%s %d %s at %02d:%02d" % (time.strftime("%A", t), t.tm_mday, time.strftime("%B", t), t.tm_hour,
                                          t.tm_min) if t.tm_year == time.localtime().tm_year else None

    def test_an_encrypted_backup_made_with_an_earlier_password_asks_for_it(self):
        self.settings(Folder=self.out, Password="the earlier one")
        archive = self.back_up()
        with zipfile.ZipFile(archive) as z:
            self.assertTrue(all(i.flag_bits & 1 for i in z.infolist()))
        self.settings(Folder=self.out, Password="the new one")
        os.remove(os.path.join(self.src, "a.txt"))
        p, window, node = self.start("--restore-window", self.src)
        files = self.table(node, "Files in the backup")
        self.wait_rows(files, p, ["docs", "photos", "a.txt"])
        self.select(files, "a.txt")
        self.press(node, "Restore", p)
        dialog = self.bus.window(p, PASSWORD, timeout=60)
        self.assertIsNotNone(dialog, p.stderr_so_far())
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-restore-password.png"))
        Atspi.EditableText.set_text_contents(self.one(dialog, "Password", Atspi.Role.PASSWORD_TEXT), "wrong")
        self.press(dialog, "Open")
        # Asked again, saying why; the first question may still be going.
        again = []

        def asked_again():
            try:
                again[:] = [d for d in accessibility.children(self.application(p)) if d.get_name() == PASSWORD and
                            any(n.get_name().startswith("Wrong password. The backup ") for n in descendants(d))]
            except accessibility.GLib.Error:
                return False
            return len(again) == 1
        self.assertTrue(wait_until(asked_again, p, timeout=60), p.stderr_so_far())
        Atspi.EditableText.set_text_contents(self.one(again[0], "Password", Atspi.Role.PASSWORD_TEXT),
                                             "the earlier one")
        self.press(again[0], "Open")
        self.assertTrue(wait_until(lambda: self.display.windows(PASSWORD) == [], p))
        self.assertRegex(self.results(p)[0], r"^Tovik Backup: Restored 1 file ")
        self.assertEqual(self.read(self.src, "a.txt"), self.files["a.txt"])
        self.close(p, window)

    def held_restore(self, files, held):
        """Backs up `files` big files of 3 MiB (big/f00, …), and the
        environment that holds a restore's read of the archive inside the
        data of big/f<held>: each file is read in several pieces, so none is
        whole yet but those read before. Returns the archive's real path
        (the hook's files are named after it) and the environment."""
        chunk = os.urandom(1 << 20)
        for i in range(files):
            write(os.path.join(self.src, "big", "f%02d" % i), (chunk[i:] + chunk[:i]) * 3)
        archive = self.back_up()
        with zipfile.ZipFile(archive) as z:
            entry = z.getinfo(self.src.lstrip("/") + "/big/f%02d" % held)
        stuck = os.path.realpath(archive)
        env = dict(self.env, LD_PRELOAD=os.environ["TOVIK_STUCK_READ"], TOVIK_STUCK_FILE=stuck,
                   TOVIK_STUCK_OFFSET=str(entry.header_offset + 200 * 1024),
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        return stuck, env

    def test_abort_part_way_leaves_whole_files_and_says_what_was_restored(self):
        # The restore is held in the data of the sixth big file until Abort
        # is pressed.
        stuck, env = self.held_restore(12, 5)
        target = os.path.join(self.tmp, "restored")
        p, window, node = self.start("--restore-window", self.src, env=env)
        self.assertTrue(wait_until(lambda: self.rows(self.table(node, "Files in the backup")), p))
        self.choose(node, "Into this folder:")
        self.type_into(node, "The folder to restore into", target)
        self.press(node, "Restore", p)
        self.assertTrue(wait_until(lambda: os.path.exists(stuck + ".reached"), p), p.stderr_so_far())
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-restore-progress.png"))
        self.press(node, "Abort", p)
        # GTK presses a button from its main loop: the restore is let go
        # once the window has taken the Abort.
        abort = self.one(node, "Abort", Atspi.Role.PUSH_BUTTON)
        self.assertTrue(wait_until(lambda: Atspi.StateType.SENSITIVE not in states(abort), p))
        write(stuck + ".release", b"")
        lines = self.results(p)
        restored = sorted(os.path.relpath(os.path.join(f, n), target) for f, _, ns in os.walk(target) for n in ns)
        match = re.match(r"^Tovik Backup: Restore stopped: (\d+) files? \(.*\) restored to %s before Abort$" %
                         re.escape(target), lines[0])
        self.assertTrue(match, lines)
        self.assertEqual(int(match.group(1)), len(restored), restored)
        self.assertLess(len(restored), 16, restored)
        self.assertNotIn("big/f05", restored)
        for name in restored:
            self.assertEqual(self.read(target, name), self.read(self.src, name), name)
        self.close(p, window)

    def test_closing_the_main_window_during_a_restore_stops_it_and_leaves_no_half_file(self):
        stuck, env = self.held_restore(4, 2)
        self.settings(Folder=self.out, Folders=self.src)
        env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        target = os.path.join(self.tmp, "restored")
        p, window, node = self.start(title=MAIN_TITLE, env=env)
        folders = self.table(node, "Folders backed up")
        self.assertTrue(wait_until(lambda: Atspi.Table.get_n_rows(folders) == 1, p))
        Atspi.Table.add_row_selection(folders, 0)
        self.press(node, "Restore…", p)
        restore = self.bus.window(p, TITLE, timeout=60)
        self.assertIsNotNone(restore, p.stderr_so_far())
        self.assertTrue(wait_until(lambda: self.rows(self.table(restore, "Files in the backup")), p))
        self.choose(restore, "Into this folder:")
        self.type_into(restore, "The folder to restore into", target)
        self.press(restore, "Restore", p)
        self.assertTrue(wait_until(lambda: os.path.exists(stuck + ".reached"), p), p.stderr_so_far())
        # The main window closed mid-file: the program stays until the
        # restore has stopped, then ends by itself, leaving whole files only.
        self.display.request_close(window)
        self.assertTrue(wait_until(lambda: self.display.windows(MAIN_TITLE) == [], p), "the main window goes")
        self.assertIsNone(p.poll(), "the program waits for the restore")
        write(stuck + ".release", b"")
        p.wait(timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stderr.decode(errors="replace"), r"Tovik Backup: Restore stopped: \d+ files? ")
        left = [n for _, _, ns in os.walk(target) for n in ns if n.startswith(".tovik-restore-")]
        self.assertEqual(left, [], "no half file")
        restored = sorted(os.path.relpath(os.path.join(f, n), target) for f, _, ns in os.walk(target) for n in ns)
        self.assertNotIn("big/f02", restored)
        for name in restored:
            self.assertEqual(self.read(target, name), self.read(self.src, name), name)

    def test_the_main_windows_restore_opens_the_window_at_the_selected_folder(self):
        self.back_up()
        self.settings(Folder=self.out, Folders=self.src)
        env = dict(self.env, XDG_RUNTIME_DIR=os.path.join(self.tmp, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        p, window, node = self.start(title=MAIN_TITLE, env=env)
        folders = self.table(node, "Folders backed up")
        self.assertTrue(wait_until(lambda: Atspi.Table.get_n_rows(folders) == 1, p))
        Atspi.Table.add_row_selection(folders, 0)
        self.press(node, "Restore…", p)
        restore = self.bus.window(p, TITLE, timeout=60)
        self.assertIsNotNone(restore, p.stderr_so_far())
        self.wait_rows(self.table(restore, "Files in the backup"), p, ["docs", "photos", "a.txt"])
        self.close(p, window)

    def test_it_fits_the_screen_at_100_and_200_percent_and_every_control_is_named_and_reached_with_tab(self):
        self.back_up()
        p, window, node = self.start("--restore-window", self.src)
        self.fits(self.display, window, 1366, 768)

        def focused():
            found = [n for n in descendants(node) if Atspi.StateType.FOCUSED in states(n)
                     and n.get_role() != Atspi.Role.TABLE_CELL]
            return found[0].get_name() if len(found) == 1 else None

        self.assertTrue(wait_until(lambda: focused() == "Files in the backup", p), focused())
        reached = []
        for _ in range(12):
            self.display.key(window, "Tab")
            wait_until(lambda: focused() not in (None, *(reached[-1:] or ["Files in the backup"])), p, timeout=10)
            reached.append(focused())
        self.assertLessEqual({"Backups", "Search all backups by name", "Where they were", "Open a backup archive…",
                              "Restore", "Files in the backup"}, set(reached), reached)
        focusable = [n for n in descendants(node)
                     if {Atspi.StateType.FOCUSABLE, Atspi.StateType.SHOWING, Atspi.StateType.SENSITIVE} <= states(n)
                     and n.get_role() != Atspi.Role.TABLE_CELL]
        self.assertEqual([n.get_role_name() for n in focusable if not n.get_name()], [])
        self.close(p, window)

        display = Display(1920, 1080)
        self.addCleanup(display.close)
        p, window, node = self.start("--restore-window", self.src, display=display,
                                     env=dict(self.env, GDK_SCALE="2"))
        self.fits(display, window, 1920, 1080)
        display.screenshot(os.path.join(ARTIFACTS, "linux-restore-window-200.png"))
        self.close(p, window, display)

    def fits(self, display, window, width, height):
        x, y, w, h = display.geometry(window)
        self.assertTrue(0 <= x and 0 <= y and x + w <= width and y + h <= height,
                        ("on the screen", (x, y, w, h), (width, height)))


if __name__ == "__main__":
    unittest.main()
