"""The Windows program under Wine, on a private X display, in a Wine prefix
made for the test: the archive it writes (checked with unzip, 7z and Python's
zipfile), its window (screenshot, Abort clicked, close requests ignored, the
summary's offer to remember the folder), its
messages, the resources inside the .exe, its setup (installed silently,
upgraded, used from Explorer's command and uninstalled), and its automatic
backups (the task registered and read back through the Task Scheduler's COM
interface, the scheduled run, and its notification clicked)."""
import glob
import os
import pwd
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from desktop import Display, Program, abort_mid_run, answer_one_message, close_summary_once_shown, wait_for_summary
from fixtures import (PAST_4_GIB, BackupTestCase, archives_under, check_aes_readers, check_readers,
                      check_with_unzip_and_7z, longest, make_large_tree, skip_test, tests_of_one_shard, wait_for_file,
                      write)
from pe_resources import read_resources, renumber_resource
from wine_start import ADDR_NO_RANDOMIZE, without_address_randomisation

PROGRAM = os.environ["TOVIK_WINDOWS_PROGRAM"]
LAUNCHER = os.environ["TOVIK_WINDOWS_LAUNCHER"]
HOLD_FILE = os.environ["TOVIK_WINDOWS_HOLD_FILE"]
DRIVE_SETTINGS = os.environ["TOVIK_WINDOWS_DRIVE_SETTINGS"]
DAMAGED_BACKUP = os.environ["TOVIK_WINDOWS_DAMAGED_BACKUP"]
READ_TASK = os.environ["TOVIK_WINDOWS_READ_TASK"]
# The setup the build made, the script it was made from, and the version.
SETUP = os.environ["TOVIK_WINDOWS_SETUP"]
SETUP_SCRIPT = os.environ["TOVIK_WINDOWS_SETUP_SCRIPT"]
VERSION = os.environ["TOVIK_VERSION"]
ARTIFACTS = os.environ.get("TOVIK_ARTIFACTS", tempfile.gettempdir())
TITLE = "Tovik Backup"
SETTINGS_TITLE = "Tovik Backup settings"
# Wine's notification area, where no desktop docks it: a window of its own.
TRAY = "Wine System Tray"
RESTORE_TITLE = "Restore from backup"
# The restore's question about a differing file, a task dialog, and its
# buttons' identifiers.
CONFLICT_TITLE = "A file is already there"
CONFLICT_CHOICES = {"Replace": 100, "Keep both": 101, "Skip": 102}
# The setup's window, with the blank its caption ends with, and the choice on
# its last page to run the program (the identifier its pages give it).
SETUP_TITLE = "Tovik Backup Setup "
FINISH_PAGE_RUN = 1203
# A control of each window, which tells it from others of the same title.
WINDOW_MARKS = {TITLE: "IDC_MAIN_LIST", SETTINGS_TITLE: "IDC_FOLDER"}
# Wine's colour of a selection: a selected row in a list, and the frame of a
# dialog's default button.
SELECTED_ROW = (0x30, 0x96, 0xFA)


def control_ids():
    """The dialogs' control identifiers, by their names in resource_ids.h."""
    ids = {"IDOK": 1, "IDCANCEL": 2}
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "resources", "resource_ids.h")) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "#define":
                ids[parts[1]] = int(parts[2])
    return ids


IDS = control_ids()

SETTINGS_KEY = "HKCU\\Software\\Tovik Backup"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tovik Backup"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
# The setup's verbs in Explorer, under HKCU\Software\Classes: the class,
# the verb's text, and what Explorer puts in its command for the path.
VERBS = [
    ("Directory", "Back up with Tovik Backup", "%1"),
    ("*", "Back up with Tovik Backup", "%1"),
    ("Drive", "Back up with Tovik Backup", "%1"),
    ("Directory\\Background", "Back up this folder", "%V"),
]
# "Restore from backup…" on folders and files: the restore window there.
RESTORE_VERBS = ["Directory", "*"]

# Before any Wine process starts (see wine_start.py).
without_address_randomisation()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def folder_list(folders):
    """The Folders value for these folders (Linux paths): their Windows paths
    joined by ';', in each of which '%' and ';' are written as %XX."""
    return ";".join(windows_path(f).replace("%", "%25").replace(";", "%3B") for f in folders)


def shortcut_arguments(link):
    """The command line arguments a shell link (.lnk) gives its target."""
    assert link[:4] == b"\x4c\0\0\0", "a shell link"
    flags = int.from_bytes(link[20:24], "little")
    o = 0x4C
    if flags & 0x01:  # the target's item id list
        o += 2 + int.from_bytes(link[o:o + 2], "little")
    if flags & 0x02:  # the link info
        o += int.from_bytes(link[o:o + 4], "little")
    width = 2 if flags & 0x80 else 1
    # Name, relative path, working folder, arguments: each counted, if present.
    for bit in (0x04, 0x08, 0x10, 0x20):
        if flags & bit:
            count = int.from_bytes(link[o:o + 2], "little")
            text = link[o + 2:o + 2 + count * width]
            o += 2 + count * width
            if bit == 0x20:
                # Wine counts a terminating NUL too.
                return text.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
    return ""


class WineTest(BackupTestCase):
    temp_prefix = "tovik-wine-e2e-"

    @classmethod
    def setUpClass(cls):
        # What every Wine process of the class inherits (see above).
        with open("/proc/self/personality") as f:
            assert int(f.read(), 16) & ADDR_NO_RANDOMIZE, "Wine would start with address randomisation"
        # A full HD screen: the main window at 200 % fits it, as it must.
        cls.display = Display(1920, 1080)
        cls.prefix = tempfile.mkdtemp(prefix="tovik-wine-")
        cls.env = cls.display.env()
        # winemenubuilder would copy the setup's Start menu entries into this
        # machine's own menus.
        cls.env.update(WINEPREFIX=cls.prefix, WINEARCH="win64", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=", LC_ALL="C.UTF-8")
        # Wine's loader sets a new prefix up when the first program starts in
        # it. `wineboot -i` on top of that sets it up a second time, and the
        # two service managers then start and stop drivers in the background,
        # a new process every few seconds for minutes, beside the tests.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=cls.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        # Until its last process has ended, the set-up may still write to the
        # registry; the server saves it to disk when it stops.
        subprocess.run(["wineserver", "-w"], env=cls.env, timeout=600, check=True)
        # One server for the whole class, so that each run starts quickly.
        subprocess.run(["wineserver", "-p"], env=cls.env, check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env)
        subprocess.run(["wineserver", "-w"], env=cls.env)
        cls.display.close()
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def tearDown(self):
        # A test that failed may leave the program running (killing the
        # launcher does not end it): its windows would be counted by the next
        # tests, even those it shows only after this test ended, on a loaded
        # machine. Every process of the prefix ends, and a new server starts.
        if (self.display.windows(TITLE) or self.display.windows(SETTINGS_TITLE) or
                any(args[0].lower().endswith("\\tovik-backup.exe") for args in self.prefix_processes())):
            subprocess.run(["wineserver", "-k"], env=self.env)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=600)
            subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        super().tearDown()

    def setUp(self):
        super().setUp()
        # Beyond any single-byte code page: the program runs with UTF-8 as its
        # code page, so that such names are found, opened and stored.
        cjk = "\u65e5\u672c/\u6587\u66f8.txt"
        write(os.path.join(self.src, cjk), b"kanji\n")
        self.files[cjk] = b"kanji\n"
        # The settings an earlier test left go before this test's first Wine
        # process, or with the first settings it writes (one process less).
        self.settings_left = True

    def wine(self, *args, env=None):
        """Runs a Wine tool (reg, cmd) to its end. Wine's own error messages
        stay on, so that a tool that fails to start says why."""
        p = self.spawn(["wine", *args], env or dict(self.env, WINEDEBUG="-all,err+all"))
        p.wait(timeout=300)
        return p

    def spawn(self, command, env, cwd=None):
        if self.settings_left:
            self.settings_left = False
            self.wine("reg", "delete", SETTINGS_KEY, "/f")
        return Program(command, env, self.tmp, cwd)

    def settings(self, **values):
        """The settings in the registry, as the program reads them: strings,
        as `reg add` writes them, all in one Wine process."""
        def quoted(text):
            return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')

        self.import_registry(["%s=%s" % (quoted(name), quoted(value)) for name, value in values.items()])

    def start(self, command_line, trace_messages=False, cwd=None):
        """Starts the program with exactly this command line, in `cwd` (a
        Linux path, the program's current folder) when given."""
        env = dict(self.env, TOVIK_COMMAND_LINE=command_line)
        if trace_messages:
            env["WINEDEBUG"] = "-all,trace+msgbox"  # Wine traces each message box's text
        return self.spawn(["wine", LAUNCHER, windows_path(PROGRAM)], env, cwd)

    def run_program(self, command_line, trace_messages=False, timeout=300, cwd=None):
        p = self.start(command_line, trace_messages, cwd)
        self.finish_run(p, timeout)
        return p.returncode, p.stderr.decode(errors="replace")

    def finish_run(self, program, timeout=300):
        """The run's exit status, its summary closed as soon as it shows
        (test_a_complete_run_shows_its_summary_until_closed here and the
        Linux window's tests show that it stays, and for how long)."""
        try:
            return close_summary_once_shown(self, self.display, TITLE, program, "Escape", timeout)
        finally:
            if program.poll() is None:
                program.kill()

    def check_archive(self, password=None, ordered=True):
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        self.assertRegex(os.path.basename(archives[0]), r"^My Files_\d{8}_[0-9A-F]+\.zip$")
        self.assertEqual(os.path.basename(os.path.dirname(archives[0])), "My Files")
        prefix = windows_path(self.src).replace("\\", "/") + "/"
        infos, seen = check_readers(self, archives[0], self.files, prefix, password)
        self.assertEqual(seen, set(self.files))
        for info in infos:
            self.assertEqual(bool(info.flag_bits & 0x800), not info.filename.isascii(), info.filename)
        names = [i.filename[len(prefix):] for i in infos]
        self.assertLess(names.index("sub/deep/d.txt"), names.index("sub/c.c"))
        if ordered:
            self.assertLess(names.index("sub/c.c"), names.index("a.txt"))
        by_name = {i.filename[len(prefix):]: i for i in infos}
        self.assertEqual(by_name["sub/archive.tar.gz"].compress_type, 0)
        self.assertEqual(by_name["big/text.log"].compress_type, 8)
        if "a.txt" in by_name:
            self.assertEqual(by_name["a.txt"].date_time, (2016, 5, 14, 13, 45, 30))
        self.assertEqual(by_name["readonly.txt"].external_attr & 0x01, 0x01)

    def test_quoted_and_unquoted_paths_give_the_same_backup(self):
        self.settings(Folder=windows_path(self.out))
        code, err = self.run_program('"%s"' % windows_path(self.src))
        self.assertEqual(code, 0, err)
        self.check_archive()

        os.remove(self.archives()[0])
        self.settings(Password="pass word")
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        self.check_archive(password="pass word")

    def test_a_relative_source_is_taken_from_the_current_folder(self):
        # Each collected path, and so each stored name, is formed from the
        # source: it must be absolute whatever the user typed.
        self.settings(Folder=windows_path(self.out))
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere)
        for cwd, command_line in ((self.tmp, "My Files"), (self.tmp, ".\\My Files"), (elsewhere, "..\\My Files"),
                                  (self.tmp, ".\\My Files\\")):
            with self.subTest(command_line=command_line):
                code, err = self.run_program(command_line, cwd=cwd)
                self.assertEqual(code, 0, err)
                self.check_archive()
                os.remove(self.archives()[0])

    def test_a_drive_root_is_named_after_its_letter(self):
        drive = os.path.join(self.prefix, "dosdevices", "x:")
        os.symlink(self.src, drive)
        try:
            self.settings(Folder=windows_path(self.out))
            code, err = self.run_program("X:\\")
            self.assertEqual(code, 0, err)
        finally:
            os.remove(drive)
        (archive,) = archives_under(self.out)
        self.assertEqual(os.path.dirname(archive), os.path.join(self.out, "X"))
        self.assertRegex(os.path.basename(archive), r"^X_\d{8}_[0-9A-F]+\.zip$")
        _, seen = check_readers(self, archive, self.files, "X:/")
        self.assertEqual(seen, set(self.files))

    def test_a_complete_run_shows_its_summary_until_closed(self):
        self.settings(Folder=windows_path(self.out))
        p = self.start(windows_path(self.src))
        try:
            line = wait_for_summary(self, p)
            (window,) = self.display.windows(TITLE)
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-summary-window.png"))
            (archive,) = self.archives()
            self.assertRegex(line, r"^Tovik Backup: Backed up 13 files \(.+ in the archive\) in \d+ seconds?"
                                   r"; passed over 1 folder whose name begins with a full stop: \.git: ")
            self.assertTrue(line.rstrip("\r").endswith(windows_path(archive)), line)
            # Close: 50 by 14 units at (223, 27) of a 280 by 44 unit window.
            _, _, width, height = self.display.geometry(window)
            self.display.click(window, width * 248 // 280, height * 34 // 44)
            p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0)
        self.assertEqual(self.display.windows(TITLE), [])
        self.check_archive()

    def test_the_summary_offers_to_remember_the_folder(self):
        # An empty list: the box is ticked at first, and closing the summary
        # (Escape) adds the folder to the Folders value. A list of others:
        # unticked; ticked and unticked again, closing writes nothing.
        other = windows_path(os.path.join(self.tmp, "Other"))
        for what, folders, clicks, states, expected in (
                ("an empty list", None, 0, ["1", "1"], windows_path(self.src)),
                ("a list of others", other, 2, ["1", "0", "1", "0"], other)):
            with self.subTest(what):
                values = dict(Folder=windows_path(self.out))
                if folders is not None:
                    values["Folders"] = folders
                self.settings(**values)
                p = self.start(windows_path(self.src))
                try:
                    wait_for_summary(self, p)
                    commands = [("window", TITLE, "IDC_REMEMBER"), ("shown", "IDC_REMEMBER"),
                                ("checked", "IDC_REMEMBER")]
                    for _ in range(clicks):
                        commands += [("click", "IDC_REMEMBER"), ("checked", "IDC_REMEMBER")]
                    self.assertEqual(self.drive_settings(*commands), states)
                finally:
                    self.assertEqual(self.finish_run(p), 0, p.stderr_so_far())
                self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folders"), expected)

    def test_open_folder_shows_the_archive_in_explorer(self):
        # Open folder hands Explorer the archive to select; Wine's exec
        # channel shows what ShellExecute was given.
        self.settings(Folder=windows_path(self.out))
        env = dict(self.env, TOVIK_COMMAND_LINE=windows_path(self.src), WINEDEBUG="-all,trace+exec")
        p = self.spawn(["wine", LAUNCHER, windows_path(PROGRAM)], env)
        try:
            wait_for_summary(self, p)
            (archive,) = self.archives()
            (window,) = self.display.windows(TITLE)
            # Open folder: 50 by 14 units at (167, 27) of a 280 by 44 unit
            # window, left of Close; it leaves the summary open.
            _, _, width, height = self.display.geometry(window)
            self.display.click(window, width * 192 // 280, height * 34 // 44)
            deadline = time.monotonic() + 120
            while b"explorer.exe" not in p.stderr_so_far() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.display.click(window, width * 248 // 280, height * 34 // 44)
            p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0)
        trace = p.stderr.decode(errors="replace")
        self.assertIn('explorer.exe', trace)
        self.assertIn('/select,\\"%s\\"' % windows_path(archive).replace("\\", "\\\\"), trace)
        # Explorer shows the archive's folder; closed again, so that it
        # stands in front of no later window.
        explorers = self.display.wait_for_windows("My Files", timeout=120)
        self.assertEqual(len(explorers), 1, "Explorer shows the archive's folder")
        self.display.request_close(explorers[0])
        deadline = time.monotonic() + 120
        while self.display.windows("My Files") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.display.windows("My Files"), [])

    def test_more_threads_than_the_machine_runs_are_not_asked_for(self):
        # Asked for a hundred thousand, the program takes as many as the
        # machine runs, and the backup completes.
        self.settings(Folder=windows_path(self.out))
        p = self.spawn(["wine", LAUNCHER, windows_path(PROGRAM)],
                       dict(self.env, TOVIK_COMMAND_LINE=windows_path(self.src), TOVIK_THREADS="100000"))
        self.assertEqual(self.finish_run(p), 0, p.stderr)
        self.check_archive()

    def earlier_archive(self, path, source, replace=False):
        """An archive of `source` as an earlier run made it: Keep counts only
        archives that say which folder they back up."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if replace:
            os.remove(path)
        with zipfile.ZipFile(path, "x") as z:
            z.writestr(source.replace("\\", "/") + "/a.txt", b"an earlier backup")
            z.comment = ("Tovik Backup of " + source).encode()

    def test_a_repeat_run_takes_over_the_unchanged_files(self):
        # Encrypted, so that the entries taken over are deciphered and
        # enciphered afresh, through Windows' own cryptography.
        self.settings(Folder=windows_path(self.out), Password="pass word", Encryption="AES-256")
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        self.assertNotIn("unchanged since the last backup", err)
        (first,) = self.archives()
        with zipfile.ZipFile(first) as z:
            deflated = sum(1 for i in z.infolist() if i.compress_type == 99 and not i.filename.endswith((".gz", ".ZIP")))
        changed = os.path.join(self.src, "sub", "c.c")
        self.files["sub/c.c"] = b"int main(void) { return 1; }\n"
        write(changed, self.files["sub/c.c"])
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        self.assertIn(", %d unchanged since the last backup) in " % (deflated - 1), err)
        (second,) = set(self.archives()) - {first}
        prefix = windows_path(self.src).replace("\\", "/") + "/"
        _, seen = check_aes_readers(self, second, self.files, prefix, "pass word")
        self.assertEqual(seen, set(self.files))

    def test_keep_deletes_the_oldest_archives_beyond_it(self):
        folder = os.path.join(self.out, "My Files")
        old = [os.path.join(folder, "My Files_20200101_%X.zip" % t) for t in (0x9, 0xA, 0x10)]
        for name in old:
            self.earlier_archive(name, windows_path(self.src))
        # Another folder of the same name shares the archives' folder, never
        # Keep's count; Windows names the same folder in any case.
        other = os.path.join(folder, "My Files_20200101_8.zip")
        self.earlier_archive(other, windows_path(os.path.join(self.tmp, "elsewhere", "My Files")))
        self.earlier_archive(old[0], windows_path(self.src).upper(), replace=True)
        self.settings(Folder=windows_path(self.out), Keep="2")
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        left = sorted(archives_under(folder))
        self.assertEqual(len(left), 3)
        self.assertIn(old[2], left)
        self.assertIn(other, left)
        (new,) = set(left) - {old[2], other}
        _, seen = check_readers(self, new, self.files, windows_path(self.src).replace("\\", "/") + "/")
        self.assertEqual(seen, set(self.files))

    def test_keep_never_deletes_the_new_archive_when_a_clock_set_back_names_it_oldest(self):
        folder = os.path.join(self.out, "My Files")
        later = [os.path.join(folder, "My Files_20991231_%X.zip" % t) for t in (0xFFFFFFF0, 0xFFFFFFF1)]
        for name in later:
            self.earlier_archive(name, windows_path(self.src))
        self.settings(Folder=windows_path(self.out), Keep="1")
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        (new,) = archives_under(folder)
        self.assertNotIn(new, later)
        _, seen = check_readers(self, new, self.files, windows_path(self.src).replace("\\", "/") + "/")
        self.assertEqual(seen, set(self.files))

    def test_exclude_folders_ignores_case_and_a_tagged_cache_is_left_out(self):
        write(os.path.join(self.src, "sub", "cache", "CACHEDIR.TAG"),
              b"Signature: 8a477f597d28d172789f06886806bc55\n")
        write(os.path.join(self.src, "sub", "cache", "blob"), b"can be made again\n")
        self.settings(Folder=windows_path(self.out), ExcludeFolders="BIG;Deep")
        code, err = self.run_program(windows_path(self.src), trace_messages=True)
        self.assertEqual(code, 0, err)
        self.assertNotIn("MSGBOX_OnInit", err)
        for name in [n for n in self.files if n.startswith(("big/", "sub/deep/"))]:
            del self.files[name]
        (archive,) = self.archives()
        prefix = windows_path(self.src).replace("\\", "/") + "/"
        _, seen = check_readers(self, archive, self.files, prefix)
        self.assertEqual(seen, set(self.files))

    def test_a_locked_file_is_left_out_and_reported(self):
        # Another program holds a.txt open and lets nobody else in.
        locked = os.path.join(self.src, "a.txt")
        signal = os.path.join(self.tmp, "holder")
        holder = self.spawn(["wine", HOLD_FILE, windows_path(locked), windows_path(signal)], self.env)
        try:
            wait_for_file(self, signal + ".held", holder)
            self.settings(Folder=windows_path(self.out))
            trace = self.run_answering_one_message(windows_path(self.src))
        finally:
            write(signal + ".release", b"")
            holder.wait(timeout=120)
        self.assertEqual(holder.returncode, 0)
        # The reason is the system's own words for the sharing violation.
        self.assertIn('MSGBOX_OnInit L"1 file could not be backed up:\\n%s: Sharing violation\\n'
                      'The archive holds everything else."' % windows_path(locked).replace("\\", "\\\\"), trace)
        del self.files["a.txt"]
        self.check_archive(ordered=False)

    def back_up_and_check(self, source, files, folder):
        """Backs up `source` into `folder` (both Linux paths): one archive,
        which the three readers accept, holding exactly `files` (relative
        to `source`)."""
        self.settings(Folder=windows_path(folder))
        code, err = self.run_program(windows_path(source))
        self.assertEqual(code, 0, err)
        archives = archives_under(folder)
        self.assertEqual(len(archives), 1)
        prefix = windows_path(source).replace("\\", "/") + "/"
        _, seen = check_readers(self, archives[0], files, prefix)
        self.assertEqual(seen, set(files))
        return archives[0]

    def restore_command(self, *args):
        """The program run with these arguments (each quoted) and no window:
        its exit status, standard output and standard error."""
        p = self.start(" ".join('"%s"' % a for a in args))
        try:
            p.wait(timeout=300)
        finally:
            if p.poll() is None:
                p.kill()
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

    @staticmethod
    def files_under(root):
        found = {}
        for folder, _, names in os.walk(root):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")] = f.read()
        return found

    def test_list_and_restore_on_the_command_line(self):
        # Blanks, non-ASCII and a path past 260 characters, where the files
        # were and into another folder; a differing file kept both, then
        # replaced; an AES backup opened through CNG.
        deep = "/".join("level %d of a deep project tree" % i for i in range(8)) + "/deepest.txt"
        write(os.path.join(self.src, deep), b"far down\n")
        files = dict(self.files, **{deep: b"far down\n"})
        archive = self.back_up_and_check(self.src, files, self.out)
        code, out, err = self.restore_command("--list", windows_path(archive))
        self.assertEqual(code, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), len(files), lines)
        for name in files:
            self.assertTrue(any(line.endswith("  " + name) for line in lines), name)

        target = os.path.join(self.tmp, "restored \u00e9t\u00e9")
        code, _, err = self.restore_command("--restore", windows_path(archive), "--to", windows_path(target))
        self.assertEqual(code, 0, err)
        self.assertIn("Tovik Backup: Restored %d files" % len(files), err)
        self.assertGreater(len(windows_path(os.path.join(target, deep))), 260)
        self.assertEqual(self.files_under(target), files)

        changed = os.path.join(self.src, "with blank", "na\u00efve caf\u00e9.txt")
        write(changed, b"changed since\n")
        code, _, err = self.restore_command("--restore", windows_path(archive))
        self.assertEqual(code, 0, err)
        self.assertIn("%d already there" % (len(files) - 1), err)
        with open(changed, "rb") as f:
            self.assertEqual(f.read(), b"changed since\n")
        kept = [n for n in os.listdir(os.path.dirname(changed)) if n.startswith("na\u00efve caf\u00e9 (restored ")]
        self.assertEqual(len(kept), 1, os.listdir(os.path.dirname(changed)))
        self.assertRegex(kept[0], r"^na\u00efve caf\u00e9 \(restored \d{4}-\d\d-\d\d \d\d\.\d\d\)\.txt$")
        os.remove(os.path.join(os.path.dirname(changed), kept[0]))
        code, _, err = self.restore_command("--restore", windows_path(archive), "--replace", "--",
                                            "with blank/na\u00efve caf\u00e9.txt")
        self.assertEqual(code, 0, err)
        with open(changed, "rb") as f:
            self.assertEqual(f.read(), files["with blank/na\u00efve caf\u00e9.txt"])

        os.remove(archive)
        self.settings(Folder=windows_path(self.out), Password="pass word", Encryption="AES-256")
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        (archive,) = self.archives()
        aes = os.path.join(self.tmp, "restored AES")
        code, _, err = self.restore_command("--restore", windows_path(archive), "--to", windows_path(aes))
        self.assertEqual(code, 0, err)
        self.assertEqual(self.files_under(aes), files)

        for args in (["--restore"], ["--list"], ["--list", "a.zip", "b"], ["--restore", "a.zip", "--to"]):
            with self.subTest(args=args):
                self.assertEqual(self.restore_command(*args)[0], 2)

    def test_hostile_names_restore_nothing_outside_the_target_and_are_named(self):
        prefix = "C:/Files/"
        refused = [
            ("..\\x.txt", "the name reaches outside the folder"),
            ("../y.txt", "the name reaches outside the folder"),
            ("C:\\z.txt", "the name is an absolute path"),
            ("\\\\server\\share\\w.txt", "the name is an absolute path"),
            ("CON", "the name is a device's on Windows"),
            ("a.txt:stream", "the name holds a ':', which Windows takes for a drive or a stream"),
            ("case.txt", "another entry has the same name but for case, which this disk does not tell apart"),
        ]
        archive = os.path.join(self.tmp, "hostile.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.comment = b"Tovik Backup of C:\\Files"
            for name in ["ok.txt", "Case.txt"] + [name for name, _ in refused]:
                z.writestr(zipfile.ZipInfo(prefix + name, (2024, 1, 2, 3, 4, 6)), b"bad" if name != "ok.txt" else b"ok")
        target = os.path.join(self.tmp, "target")
        os.makedirs(os.path.join(target, "in"))
        code, _, err = self.restore_command("--restore", windows_path(archive), "--to",
                                            windows_path(os.path.join(target, "in")))
        self.assertEqual(code, 3, err)
        self.assertEqual(sorted(self.files_under(self.tmp + "/target")), ["in/Case.txt", "in/ok.txt"])
        self.assertEqual([n for n in os.listdir(self.tmp) if n.endswith(".txt")], [])
        for name, reason in refused:
            self.assertIn("Not restored: %s%s: %s" % (prefix, name, reason), err)

    def restore_status_once_done(self):
        """The restore window's status line once its restore has ended (its
        summary's line), asked until it says so."""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            (status,) = self.drive_settings(("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS"),
                                            ("get", "IDC_RESTORE_STATUS"))
            if status.startswith(("Restored", "Restore stopped")):
                return status
        self.fail("the restore did not end: " + status)

    def close_restore_window(self, program):
        """Closes the restore window with Close: the program ends, with 0."""
        self.drive_settings(("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS"), ("click", "IDCANCEL"))
        self.assertEqual(self.finish(program), 0, program.stderr_so_far())

    def answer_conflict(self, choice, for_all=False):
        """Answers the restore's question about a differing file, once it is
        asked, with `choice`, "For all the others too" ticked first when
        `for_all`."""
        commands = ["window:%s=%d" % (CONFLICT_TITLE, CONFLICT_CHOICES["Replace"])]
        if for_all:
            commands.append("press:For all the others too")
        r = self.wine(DRIVE_SETTINGS, *commands, "click:%d" % CONFLICT_CHOICES[choice])
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_the_restore_window_restores_where_the_files_were_and_elsewhere(self):
        archive = self.back_up_and_check(self.src, self.files, self.out)
        write(os.path.join(self.src, "a.txt"), b"changed since\n")
        p = self.start('--restore-window "%s"' % windows_path(self.src))
        try:
            window = ("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS")
            rows = self.drive_settings(window, ("rows", "IDC_RESTORE_BACKUPS"), ("rows", "IDC_RESTORE_CONTENTS"),
                                       ("checked", "IDC_RESTORE_ORIGINAL"), ("enabled", "IDC_RESTORE_TARGET"))
            self.assertRegex(rows[0], r"^today at \d\d:\d\d\tcomplete$")
            self.assertIn("big\\\t2 files, 3.1 MB", "\n".join(rows))
            self.assertTrue(any(r.startswith("a.txt\t6 bytes\t2016-05-14 ") for r in rows), rows)
            self.assertEqual(rows[-2:], ["1", "0"])
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-restore-window.png"))
            # To where the files were: a.txt differs, and is replaced.
            self.drive_settings(window, ("post", "IDC_RESTORE_GO"))
            self.answer_conflict("Replace")
            status = self.restore_status_once_done()
            self.assertRegex(status, r"^Restored 1 file \(6 bytes\) to .*My Files in .*; %d already there$"
                             % (len(self.files) - 1))
            with open(os.path.join(self.src, "a.txt"), "rb") as f:
                self.assertEqual(f.read(), self.files["a.txt"])
            # A search across the backups, a file's versions, and back.
            found = self.drive_settings(window, ("set", "IDC_RESTORE_SEARCH", "C.C"), ("click", "IDC_RESTORE_FIND"),
                                        ("get", "IDC_RESTORE_LOCATION"), ("rows", "IDC_RESTORE_CONTENTS"),
                                        ("click", "IDC_RESTORE_UP"),
                                        ("select", "IDC_RESTORE_CONTENTS", str(rows.index(next(
                                            r for r in rows if r.startswith("a.txt\t"))) - 1)),
                                        ("click", "IDC_RESTORE_VERSIONS"), ("get", "IDC_RESTORE_LOCATION"),
                                        ("rows", "IDC_RESTORE_CONTENTS"), ("click", "IDC_RESTORE_UP"))
            self.assertEqual(found[0], '1 version of files whose name holds "C.C", in all backups')
            self.assertRegex(found[1], r"^sub/c\.c\t29 bytes\t.*\t.*1 backup")
            self.assertEqual(found[2:4], ["Versions of a.txt", found[3]])
            self.assertRegex(found[3], r"^a\.txt\t6 bytes\t2016-05-14 \d\d:\d\d\ton the disk now")
            self.assertEqual(len(found), 4, found)
            # Into another folder: the folder "sub" alone, opened first. The
            # folder is picked with the system's picker, its path typed in.
            target = os.path.join(self.tmp, "restored")
            os.makedirs(target)
            self.drive_settings(window, ("click", "IDC_RESTORE_OTHER"), ("post", "IDC_RESTORE_BROWSE"))
            (picker,) = self.display.wait_for_windows("Choose the folder to restore into", process=p)
            self.display.xdotool("windowfocus", "--sync", str(picker), "type", "--delay", "10", windows_path(target))
            self.display.key(picker, "Return")
            self.wait_for_no_picker(p, "Choose the folder to restore into")
            self.assertEqual(self.drive_settings(window, ("get", "IDC_RESTORE_TARGET")), [windows_path(target)],
                             "the folder picked is the target")
            self.drive_settings(window, ("select", "IDC_RESTORE_CONTENTS", str(rows.index(next(
                r for r in rows if r.startswith("sub\\\t"))) - 1)))
            r = self.wine(DRIVE_SETTINGS, "window:%s=%d" % (RESTORE_TITLE, IDS["IDC_RESTORE_CONTENTS"]),
                          "click:%d" % IDS["IDC_RESTORE_OTHER"], "set:%d=%s" % (IDS["IDC_RESTORE_TARGET"],
                                                                          windows_path(target)),
                          "post:%d" % IDS["IDC_RESTORE_GO"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.restore_status_once_done()
            expected = {n: d for n, d in self.files.items() if n.startswith("sub/")}
            self.assertEqual(self.files_under(target), expected)
            self.close_restore_window(p)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertIn("Tovik Backup: Restored 1 file", p.stderr.decode(errors="replace"))

    def restore_rows(self, *names):
        """Selects the rows of these names in the restore window's folder
        shown, and starts their restore (to where they were)."""
        window = ("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS")
        rows = self.drive_settings(window, ("rows", "IDC_RESTORE_CONTENTS"))
        chosen = [i for i, row in enumerate(rows) if row.split("\t")[0].rstrip("\\") in names]
        self.assertEqual(len(chosen), len(names), rows)
        self.drive_settings(window, ("select", "IDC_RESTORE_CONTENTS", ",".join(map(str, chosen))),
                            ("post", "IDC_RESTORE_GO"))

    def test_the_restore_windows_answers_where_a_differing_file_is_there(self):
        archive = self.back_up_and_check(self.src, self.files, self.out)
        # The copy kept beside a file is named after the backup's time.
        made = time.localtime(int(os.path.basename(archive)[:-len(".zip")].rsplit("_", 1)[1], 16))
        stamp = time.strftime("%Y-%m-%d %H.%M", made)
        folder = windows_path(self.src)
        changed = b"changed since\n"
        write(os.path.join(self.src, "a.txt"), changed)
        p = self.start('--restore-window "%s"' % folder)
        try:
            window = ("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS")
            kept = os.path.join(self.src, "a (restored %s).txt" % stamp)
            # Keep both: the backup's copy beside the file, which stays.
            self.restore_rows("a.txt")
            self.display.wait_for_windows(CONFLICT_TITLE, process=p)
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-restore-conflict.png"))
            self.answer_conflict("Keep both")
            self.assertRegex(self.restore_status_once_done(), r"^Restored 1 file \(6 bytes\) to %s in .*; "
                             r"1 kept beside a differing file$" % re.escape(folder))
            result = self.drive_settings(window, ("get", "IDC_RESTORE_RESULT"))
            self.assertIn("Kept both: a.txt, the backup's copy as %s" % windows_path(kept), result)
            self.assertEqual(self.files_under(self.src)["a.txt"], changed)
            with open(kept, "rb") as f:
                self.assertEqual(f.read(), self.files["a.txt"])
            # Replace: the file is the backup's again; the kept copy stays.
            self.restore_rows("a.txt")
            self.answer_conflict("Replace")
            self.assertRegex(self.restore_status_once_done(), r"^Restored 1 file \(6 bytes\) to %s in [^;]*$"
                             % re.escape(folder))
            self.assertEqual(self.files_under(self.src)["a.txt"], self.files["a.txt"])
            self.assertTrue(os.path.exists(kept))
            # Skip: the differing file is left as it is.
            write(os.path.join(self.src, "a.txt"), changed)
            self.restore_rows("a.txt")
            self.answer_conflict("Skip")
            self.assertRegex(self.restore_status_once_done(), r"^Restored 0 files \(0 bytes\) to .* in .*; 1 skipped$")
            result = self.drive_settings(window, ("get", "IDC_RESTORE_RESULT"))
            self.assertIn("Skipped: a.txt: a differing file is there, and was kept", "".join(result))
            self.assertEqual(self.files_under(self.src)["a.txt"], changed)
            # For all the others too: asked once for three differing files in
            # two folders, each kept beside its file; the one that is still
            # the backup's is left alone.
            others = {"sub/c.c": "sub/c (restored %s).c", "sub/deep/d.txt": "sub/deep/d (restored %s).txt",
                      "sub/archive.tar.gz": "sub/archive.tar (restored %s).gz"}
            for name in others:
                write(os.path.join(self.src, name), changed)
            self.restore_rows("sub")
            self.answer_conflict("Keep both", for_all=True)
            self.assertRegex(self.restore_status_once_done(), r"^Restored 3 files \(.*\) to %s in .*; "
                             r"3 kept beside a differing file, 1 already there$" % re.escape(folder))
            self.assertEqual(self.display.windows(CONFLICT_TITLE), [])
            now = self.files_under(self.src)
            for name, copy in others.items():
                self.assertEqual((now[name], now[copy % stamp]), (changed, self.files[name]), name)
            self.close_restore_window(p)
        finally:
            if p.poll() is None:
                p.kill()

    def test_abort_in_the_restore_window_leaves_whole_files_and_says_what_was_restored(self):
        chunk = os.urandom(1 << 20)
        big = {"big/f%02d" % i: (chunk[i:] + chunk[:i]) * 3 for i in range(12)}
        for name, data in big.items():
            write(os.path.join(self.src, name), data)
        self.settings(Folder=windows_path(self.out))
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        (archive,) = self.archives()
        # The restore is held in the middle of the archive, in the data of
        # the sixth big file, until Abort is clicked (the hook the Linux
        # window's test uses: Wine reads a file with pread): none is whole
        # yet but those read before.
        with zipfile.ZipFile(archive) as z:
            entry = z.getinfo(windows_path(self.src).replace("\\", "/") + "/big/f05")
        stuck = os.path.realpath(archive)
        target = os.path.join(self.tmp, "restored")
        env = dict(self.env, TOVIK_COMMAND_LINE='--restore-window "%s"' % windows_path(self.src),
                   LD_PRELOAD=os.environ["TOVIK_STUCK_READ"], TOVIK_STUCK_FILE=stuck,
                   TOVIK_STUCK_OFFSET=str(entry.header_offset + 200 * 1024))
        p = self.spawn(["wine", LAUNCHER, windows_path(PROGRAM)], env)
        try:
            window = ("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS")
            self.drive_settings(window, ("click", "IDC_RESTORE_OTHER"), ("set", "IDC_RESTORE_TARGET",
                                                                         windows_path(target)),
                                ("post", "IDC_RESTORE_GO"))
            wait_for_file(self, stuck + ".reached", p)
            # Abort is clicked once: the window says it stops, and it stays
            # so until the restore has ended.
            self.assertEqual(self.drive_settings(window, ("enabled", "IDC_RESTORE_ABORT"), ("click", "IDC_RESTORE_ABORT"),
                                                 ("get", "IDC_RESTORE_STATUS"), ("enabled", "IDC_RESTORE_ABORT")),
                             ["1", "Stopping\u2026", "0"])
            write(stuck + ".release", b"")
            status = self.restore_status_once_done()
            self.close_restore_window(p)
        finally:
            if p.poll() is None:
                p.kill()
        restored = self.files_under(target)
        match = re.match(r"^Restore stopped: (\d+) files? \(.*\) restored to %s before Abort$"
                         % re.escape(windows_path(target)), status)
        self.assertTrue(match, status)
        self.assertEqual(int(match.group(1)), len(restored), sorted(restored))
        self.assertIn("Tovik Backup: " + status, p.stderr.decode(errors="replace"))
        self.assertLess(len(restored), len(self.files) + len(big), sorted(restored))
        self.assertNotIn("big/f05", restored)
        self.assertEqual([name for name in restored if ".tovik-restore-" in name], [], "no half file is left")
        everything = dict(self.files, **big)
        for name, data in restored.items():
            self.assertEqual(data, everything[name], name)

    def test_the_restore_window_asks_for_a_password_the_settings_lack(self):
        self.settings(Folder=windows_path(self.out), Password="pass word", Encryption="AES-256")
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        self.settings(Folder=windows_path(self.out), Password="another one", Encryption="AES-256")
        target = os.path.join(self.tmp, "restored")
        p = self.start('--restore-window "%s"' % windows_path(self.src))
        try:
            self.drive_settings(("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS"), ("click", "IDC_RESTORE_OTHER"),
                                ("set", "IDC_RESTORE_TARGET", windows_path(target)), ("post", "IDC_RESTORE_GO"))
            question = self.drive_settings(("window", "Password of the backup", "IDC_RESTORE_PASSWORD"),
                                           ("get", "IDC_RESTORE_PASSWORD_QUESTION"), ("masked", "IDC_RESTORE_PASSWORD"),
                                           ("set", "IDC_RESTORE_PASSWORD", "pass word"), ("click", "IDOK"))
            self.assertIn(os.path.basename(self.archives()[0]), question[0])
            self.assertEqual(question[1], "1")
            self.restore_status_once_done()
            self.assertEqual(self.files_under(target), self.files)
            self.close_restore_window(p)
        finally:
            if p.poll() is None:
                p.kill()

    def test_paths_longer_than_the_old_limit(self):
        # A tree whose deepest file path is over 400 characters.
        deep = "/".join("level %d of a deep project tree, like node_modules" % i for i in range(8))
        files = {deep + "/deepest.txt": b"far down\n", "top.txt": b"at the top\n"}
        for name, data in files.items():
            write(os.path.join(self.src, name), data)
        files.update(self.files)
        self.assertGreater(len(windows_path(os.path.join(self.src, deep, "deepest.txt"))), 400)
        self.back_up_and_check(self.src, files, self.out)

    def test_a_long_cyrillic_source_and_a_non_ascii_backup_folder(self):
        # About 200 characters over several folders: more than 259 bytes in UTF-8.
        source = os.path.join(self.tmp, *["\u041f\u0430\u043f\u043a\u0430 \u0441 \u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u0430\u043c\u0438 %d" % i for i in range(8)])
        files = {"\u041e\u0442\u0447\u0451\u0442.txt": "\u0413\u043e\u0434\u043e\u0432\u043e\u0439 \u043e\u0442\u0447\u0451\u0442\n".encode()}
        for name, data in files.items():
            write(os.path.join(source, name), data)
        self.assertGreater(len(windows_path(source).encode()), 259)
        folder = os.path.join(self.tmp, "\u0420\u0435\u0437\u0435\u0440\u0432\u043d\u044b\u0435 \u043a\u043e\u043f\u0438\u0438")
        os.makedirs(folder)
        archive = self.back_up_and_check(source, files, folder)
        self.assertEqual(os.path.dirname(os.path.dirname(archive)), folder)

    def test_a_file_at_the_root_of_a_drive_backs_up_the_drive(self):
        # Drive X: is the fixture folder; a file at its root stands for it.
        drive = os.path.join(self.prefix, "dosdevices", "x:")
        os.symlink(self.src, drive)
        try:
            self.settings(Folder=windows_path(self.out))
            code, err = self.run_program("X:\\a.txt")
            self.assertEqual(code, 0, err)
        finally:
            os.remove(drive)
        archives = archives_under(self.out)
        self.assertEqual(len(archives), 1)
        self.assertEqual(os.path.basename(os.path.dirname(archives[0])), "a.txt")
        _, seen = check_readers(self, archives[0], self.files, "X:/")
        self.assertEqual(seen, set(self.files))

    @longest(20)
    def test_a_file_past_4_gib(self):
        # Sparse: past 4 GiB at no cost of disk, read through the Win32 calls
        # (64-bit sizes, zip64 fields) and deflated to a few megabytes.
        shutil.rmtree(self.src)
        os.makedirs(self.src)
        with open(os.path.join(self.src, "huge.bin"), "wb") as f:
            f.truncate(PAST_4_GIB)
        self.settings(Folder=windows_path(self.out))
        code, err = self.run_program(windows_path(self.src), timeout=900)
        self.assertEqual(code, 0, err)
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        check_with_unzip_and_7z(self, archives[0])
        with zipfile.ZipFile(archives[0]) as z:
            (info,) = z.infolist()
            self.assertEqual(info.file_size, PAST_4_GIB)
            self.assertEqual(info.extract_version, 45)

    def test_a_quoted_path_followed_by_a_blank_finds_nothing(self):
        # Only a closing quote at the very end goes: this one stays in the
        # path, which then names nothing, and the user hears so.
        self.settings(Folder=windows_path(self.out))
        trace = self.run_answering_one_message('"%s" ' % windows_path(self.src))
        self.assertIn('MSGBOX_OnInit L"The folder to back up was not found: ', trace)
        self.assertEqual(self.archives(), [])

    def drive_settings(self, *commands):
        """Drives the settings window through its controls: ("set", name,
        text), ("click", name) or ("get", name); returns what "get" read.
        ("window", title) goes on in another window, ("drop", path) drops a
        path on it, ("tab", count) presses Tab, ("select", name, "0,1")
        selects rows of a list, ("press", text) clicks the control of that
        text, ("layout", "") gives the window's controls and where they are."""
        args = []
        for command in commands:
            verb, name = command[0], command[1]
            if verb == "window":
                # The window of that title that holds the control it is known
                # by, or the one named after the title.
                mark = command[2] if len(command) > 2 else WINDOW_MARKS[name]
                args.append("window:%s=%d" % (name, IDS[mark]))
                continue
            if verb in ("drop", "tab", "texts", "press", "layout"):
                args.append("%s:%s" % (verb, name))
                continue
            args.append("%s:%d" % (verb, IDS[name]) + ("=" + command[2] if verb in ("set", "select", "choose") else ""))
        r = self.wine(DRIVE_SETTINGS, *args)
        self.assertEqual(r.returncode, 0, (commands, r.stderr))
        return r.stdout.decode("utf-8").splitlines()

    def finish(self, program):
        try:
            program.wait(timeout=300)
        finally:
            if program.poll() is None:
                program.kill()
        return program.returncode

    def test_without_a_backup_folder_the_main_window_asks_for_one_and_writes_the_registry(self):
        # Started without a path: the main window, and over it the settings
        # window asking for the backup folder.
        self.settings(Folder="default")
        p = self.start("")
        (settings,) = self.display.wait_for_windows(SETTINGS_TITLE, process=p)
        shown = self.display.windows(TITLE)
        self.assertEqual(len(shown), 1, "the main window, of process %d: %s; the prefix's processes: %s" % (
            p.pid, self.display.describe(shown), self.prefix_processes()))
        # What cannot be saved is said on its field, and nothing is written.
        problems = self.drive_settings(
            ("get", "IDC_NOTICE"), ("set", "IDC_FOLDER", windows_path(self.out)), ("set", "IDC_PASSWORD", "pass word"),
            ("set", "IDC_CONFIRM", "pass wort"), ("set", "IDC_EXCLUDE_FOLDERS", "big;sub/deep"),
            ("click", "IDC_KEEP_NEWEST"), ("set", "IDC_KEEP", "12345"), ("set", "IDC_KEEP_MONTHS", "a year"),
            ("click", "IDOK"), ("get", "IDC_FOLDER_PROBLEM"), ("get", "IDC_CONFIRM_PROBLEM"),
            ("get", "IDC_EXCLUDE_FOLDERS_PROBLEM"), ("get", "IDC_KEEP_PROBLEM"), ("get", "IDC_KEEP_MONTHS_PROBLEM"))
        self.assertEqual(problems, ["Please set the backup folder!", "", "The two passwords differ.",
                                    "Folder names only, without a path.", "At most 9999.",
                                    "Digits only: for how many months."])
        self.assertEqual(self.registry_value("HKCU\\Software\\Tovik Backup", "/v", "Folder"), "default")
        self.display.screenshot(os.path.join(ARTIFACTS, "windows-settings-window-problem.png"), settings)

        self.drive_settings(("set", "IDC_CONFIRM", "pass word"), ("click", "IDC_AES"),
                            ("set", "IDC_EXCLUDE_FOLDERS", "BIG; Deep"), ("click", "IDC_DOT_FOLDERS"),
                            ("set", "IDC_KEEP", "3"), ("set", "IDC_KEEP_MONTHS", "12"), ("click", "IDC_VERIFY"))
        self.display.screenshot(os.path.join(ARTIFACTS, "windows-settings-window.png"), settings)
        self.drive_settings(("click", "IDOK"), ("window", TITLE), ("click", "IDCANCEL"))
        self.assertEqual(self.finish(p), 0)
        key = "HKCU\\Software\\Tovik Backup"
        self.assertEqual([self.registry_value(key, "/v", name) for name in
                          ("Folder", "Password", "Encryption", "ExcludeFolders", "DotFolders", "Keep", "KeepMonths",
                           "Verify")],
                         [windows_path(self.out), "pass word", "AES-256", "BIG; Deep", "1", "3", "12", "0"])

        # The next run takes them: AES, the folders named left out without
        # regard to case, and .git entered.
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        files = {n: d for n, d in self.files.items() if not n.startswith(("big/", "sub/deep/"))}
        files[".git/config"] = b"not backed up\n"
        (archive,) = self.archives()
        prefix = windows_path(self.src).replace("\\", "/") + "/"
        _, seen = check_aes_readers(self, archive, files, prefix, "pass word")
        self.assertEqual(seen, set(files))

    def test_show_the_encryption_choice_and_browse_in_the_settings_window(self):
        self.settings(Folder=windows_path(self.out))
        p = self.start("")
        try:
            # Settings... of the main window.
            self.drive_settings(("window", TITLE), ("post", "IDC_SETTINGS"))
            self.assertEqual(len(self.display.wait_for_windows(SETTINGS_TITLE, process=p)), 1)
            # Without a password nothing is encrypted: the choice is not offered.
            self.assertEqual(self.drive_settings(("enabled", "IDC_ZIPCRYPTO"), ("enabled", "IDC_AES")), ["0", "0"])
            self.assertEqual(self.drive_settings(("set", "IDC_PASSWORD", "pass word"), ("enabled", "IDC_ZIPCRYPTO"),
                                                 ("enabled", "IDC_AES")), ["1", "1"])
            # Show shows both password fields, and hides them again.
            self.assertEqual(self.drive_settings(("masked", "IDC_PASSWORD"), ("masked", "IDC_CONFIRM")), ["1", "1"])
            self.assertEqual(self.drive_settings(("click", "IDC_SHOW"), ("masked", "IDC_PASSWORD"),
                                                 ("masked", "IDC_CONFIRM")), ["0", "0"])
            self.assertEqual(self.drive_settings(("click", "IDC_SHOW"), ("masked", "IDC_PASSWORD"),
                                                 ("masked", "IDC_CONFIRM")), ["1", "1"])
            # Browse... opens the system's folder picker; cancelled, it
            # leaves the folder as it was.
            self.drive_settings(("post", "IDC_BROWSE"))
            pickers = self.display.wait_for_windows("Choose the backup folder", process=p)
            self.assertEqual(len(pickers), 1, "the folder picker opens")
            self.display.key(pickers[0], "Escape")
            deadline = time.monotonic() + 120
            while self.display.windows("Choose the backup folder") and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(self.display.windows("Choose the backup folder"), [], "Escape closes the picker")
            self.assertEqual(self.drive_settings(("get", "IDC_FOLDER")), [windows_path(self.out)])
            self.drive_settings(("click", "IDCANCEL"), ("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def test_cancel_writes_nothing(self):
        self.settings(Folder="default")
        p = self.start("")
        self.assertEqual(len(self.display.wait_for_windows(SETTINGS_TITLE, process=p)), 1)
        self.drive_settings(("set", "IDC_FOLDER", windows_path(self.out)), ("click", "IDCANCEL"), ("window", TITLE),
                            ("click", "IDCANCEL"))
        self.assertEqual(self.finish(p), 0)
        self.assertEqual(self.registry_value("HKCU\\Software\\Tovik Backup", "/v", "Folder"), "default")

    def wait_for_no_picker(self, program, title="Choose the backup folder"):
        deadline = time.monotonic() + 120
        while self.display.windows(title) and time.monotonic() < deadline:
            if program.poll() is not None:
                break
            time.sleep(0.1)
        self.assertEqual(self.display.windows(title), [], "the picker closes")

    def test_a_backup_folder_not_made_yet_is_offered_to_be_created(self):
        self.settings(Folder="default")
        missing = os.path.join(self.tmp, "New backups")
        p = self.start("")
        try:
            self.assertEqual(len(self.display.wait_for_windows(SETTINGS_TITLE, process=p)), 1)
            # Save asks, Create the default, Choose another beside it.
            question = ("window", SETTINGS_TITLE, "IDC_CREATE_FOLDER")
            self.drive_settings(("set", "IDC_FOLDER", windows_path(missing)), ("post", "IDOK"))
            self.assertEqual(self.drive_settings(question, ("focus", "IDC_CREATE_FOLDER")),
                             ["%d\tCreate" % IDS["IDC_CREATE_FOLDER"]])
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-settings-create-folder.png"))
            self.assertEqual(self.drive_settings(question, ("tab", 1)),
                             ["%d\tChoose another" % IDS["IDC_CHOOSE_ANOTHER"]])
            # Choose another opens the folder picker; nothing is made or saved.
            self.drive_settings(question, ("post", "IDC_CHOOSE_ANOTHER"))
            pickers = self.display.wait_for_windows("Choose the backup folder", process=p)
            self.assertEqual(len(pickers), 1, "Choose another opens the folder picker")
            self.display.key(pickers[0], "Escape")
            self.wait_for_no_picker(p)
            self.assertFalse(os.path.exists(missing))
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folder"), "default")
            # Asked again, Create makes it, and Save goes on.
            self.drive_settings(("post", "IDOK"))
            self.drive_settings(question, ("click", "IDC_CREATE_FOLDER"), ("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertTrue(os.path.isdir(missing))
        self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folder"), windows_path(missing))

    def test_what_was_wrong_goes_once_it_is_mended(self):
        self.settings(Folder="default")
        later = os.path.join(self.tmp, "gone", "Backups")
        p = self.start("")
        try:
            self.assertEqual(len(self.display.wait_for_windows(SETTINGS_TITLE, process=p)), 1)
            self.assertEqual(self.drive_settings(
                ("set", "IDC_FOLDER", windows_path(later)), ("set", "IDC_PASSWORD", "pass word"),
                ("set", "IDC_CONFIRM", "pass wort"), ("click", "IDC_KEEP_NEWEST"), ("set", "IDC_KEEP", "12345"),
                ("click", "IDOK"), ("get", "IDC_FOLDER_PROBLEM"), ("get", "IDC_CONFIRM_PROBLEM"),
                ("get", "IDC_KEEP_PROBLEM")),
                ["This folder does not exist.", "The two passwords differ.", "At most 9999."])
            # The password typed again as it was confirmed, and every backup
            # kept rather than a count: neither problem is left.
            self.assertEqual(self.drive_settings(
                ("set", "IDC_PASSWORD", "pass wort"), ("click", "IDC_KEEP_ALL"), ("get", "IDC_FOLDER_PROBLEM"),
                ("get", "IDC_CONFIRM_PROBLEM"), ("get", "IDC_KEEP_PROBLEM")),
                ["This folder does not exist.", "", ""])
            # The folder made meanwhile, and chosen as it was typed: Browse's
            # choice leaves the text as it was, and takes the problem away.
            os.makedirs(later)
            self.drive_settings(("post", "IDC_BROWSE"))
            (picker,) = self.display.wait_for_windows("Choose the backup folder", process=p)
            self.display.xdotool("windowfocus", "--sync", str(picker), "type", "--delay", "10", windows_path(later))
            self.display.key(picker, "Return")
            self.wait_for_no_picker(p)
            self.assertEqual(self.drive_settings(("get", "IDC_FOLDER"), ("get", "IDC_FOLDER_PROBLEM")),
                             [windows_path(later), ""])
            self.drive_settings(("click", "IDCANCEL"), ("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def test_keep_by_age_is_chosen_by_its_key_and_saved_with_its_months(self):
        self.settings(Folder="default", Keep="5")
        p = self.start("")
        (settings,) = self.display.wait_for_windows(SETTINGS_TITLE, process=p)
        # A stored count is the newest N, its count the only one to type in.
        self.assertEqual(self.drive_settings(
            ("checked", "IDC_KEEP_ALL"), ("checked", "IDC_KEEP_NEWEST"), ("checked", "IDC_KEEP_BY_AGE"),
            ("get", "IDC_KEEP"), ("enabled", "IDC_KEEP"), ("enabled", "IDC_KEEP_MONTHS")),
            ["0", "1", "0", "5", "1", "0"])
        # Tab goes through the fields in order, from the chosen Keep to its
        # count; the count is named for what it counts.
        self.assertEqual(self.drive_settings(("tab", 14)), [
            "%d\t%s" % (IDS[name], text) for name, text in (
                ("IDC_BROWSE", "Browse..."), ("IDC_PASSWORD", "Password:"), ("IDC_CONFIRM", "Confirm password:"),
                ("IDC_SHOW", "Show"), ("IDC_EXCLUDE", "Exclude extensions:"), ("IDC_INCLUDE", "Include extensions:"),
                ("IDC_EXCLUDE_FOLDERS", "Exclude folders:"),
                ("IDC_DOT_FOLDERS", "Also back up folders whose names begin with a full stop"),
                ("IDC_KEEP_NEWEST", "the newest"), ("IDC_KEEP", "How many of the newest archives to keep"),
                ("IDC_VERIFY", "Check each backup by reading it back"), ("IDCANCEL", "Cancel"), ("IDOK", "Save"),
                ("IDC_FOLDER", "Folder:"))])
        # Alt+G chooses by age and goes on into its months, the newest N's
        # count now out of reach.
        self.display.key(settings, "alt+g")
        self.assertEqual(self.drive_settings(
            ("focus", "IDC_KEEP_MONTHS"), ("checked", "IDC_KEEP_BY_AGE"), ("checked", "IDC_KEEP_NEWEST"),
            ("enabled", "IDC_KEEP"), ("enabled", "IDC_KEEP_MONTHS")),
            ["%d\tFor how many months to keep one a month" % IDS["IDC_KEEP_MONTHS"], "1", "0", "0", "1"])
        # Months the run would refuse are said beside them.
        self.assertEqual(self.drive_settings(
            ("set", "IDC_FOLDER", windows_path(self.out)), ("set", "IDC_KEEP_MONTHS", "10000"), ("click", "IDOK"),
            ("get", "IDC_KEEP_MONTHS_PROBLEM")), ["At most 9999."])
        self.drive_settings(("set", "IDC_KEEP_MONTHS", "12"), ("click", "IDOK"), ("window", TITLE),
                            ("click", "IDCANCEL"))
        self.assertEqual(self.finish(p), 0)
        values = self.registry_values(SETTINGS_KEY)
        self.assertEqual((values.get("Keep"), values.get("KeepMonths")), ("age", "12"))

    def test_a_stored_keep_by_age_shows_as_its_choice(self):
        self.settings(Folder=windows_path(self.out), Keep="age", KeepMonths="6")
        p = self.start("")
        try:
            self.drive_settings(("window", TITLE), ("post", "IDC_SETTINGS"))
            self.assertEqual(len(self.display.wait_for_windows(SETTINGS_TITLE, process=p)), 1)
            self.assertEqual(self.drive_settings(
                ("checked", "IDC_KEEP_ALL"), ("checked", "IDC_KEEP_NEWEST"), ("checked", "IDC_KEEP_BY_AGE"),
                ("get", "IDC_KEEP"), ("get", "IDC_KEEP_MONTHS"), ("enabled", "IDC_KEEP"),
                ("enabled", "IDC_KEEP_MONTHS")), ["0", "0", "1", "", "6", "0", "1"])
            # Every backup: neither count can be typed in; the months stay
            # as they were, for when by age is chosen again.
            self.assertEqual(self.drive_settings(("click", "IDC_KEEP_ALL"), ("enabled", "IDC_KEEP"),
                                                 ("enabled", "IDC_KEEP_MONTHS")), ["0", "0"])
            self.drive_settings(("click", "IDOK"), ("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
        values = self.registry_values(SETTINGS_KEY)
        self.assertEqual((values.get("Keep", ""), values.get("KeepMonths")), ("", "6"))

    def main_window_settings(self, folders, log_pixels=None, handler=None):
        """The settings with these remembered folders, the screen's scale in
        pixels per inch, and a program registered for zip files, in one Wine
        process."""
        other = ""
        if log_pixels is not None:
            other += "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n\"LogPixels\"=dword:%08x\r\n\r\n" % log_pixels
        if handler is not None:
            # Where Wine looks for it (it reads no per-user classes); nothing
            # else in the prefix opens a zip file.
            other += ("[HKEY_LOCAL_MACHINE\\Software\\Classes\\.zip]\r\n@=\"TovikTest.zip\"\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\Classes\\TovikTest.zip\\shell\\open\\command]\r\n@=%s\r\n\r\n"
                      % self.quoted(handler))
        self.import_registry(["\"Folder\"=%s" % self.quoted(windows_path(self.out)),
                              "\"Folders\"=%s" % self.quoted(folder_list(folders))], other)

    @staticmethod
    def quoted(text):
        return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')

    def main_window_rows(self, *commands):
        """The main window's list after these commands, row by row, each as
        its columns: folder, last backup, size, complete, reminder, last run."""
        lines = self.drive_settings(("window", TITLE), *commands, ("rows", "IDC_MAIN_LIST"))
        return [line.split("\t") for line in lines]

    def wait_for_summaries(self, program, count):
        """Waits until the program has written `count` summaries, one for
        each folder Back up now backed up."""
        deadline = time.monotonic() + 300
        while (program.stderr_so_far().count(b"Tovik Backup: Backed up") < count and program.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.05)
        self.assertEqual(program.stderr_so_far().count(b"Tovik Backup: Backed up"), count)

    @longest(5)
    def test_main_window_lists_adds_backs_up_opens_and_removes_folders(self):
        # Two remembered folders, each with an archive made here: an old
        # complete one, and one of today that says it is incomplete.
        second = os.path.join(self.tmp, "Letters")
        write(os.path.join(second, "letter.txt"), b"Dear reader\n")
        old = os.path.join(self.out, "My Files", "My Files_20200101_5E0BE100.zip")
        self.earlier_archive(old, windows_path(self.src))
        now = int(time.time()) - 60
        recent = os.path.join(self.out, "Letters", "Letters_%s_%X.zip" % (time.strftime("%Y%m%d", time.localtime(now)),
                                                                           now))
        os.makedirs(os.path.dirname(recent))
        with zipfile.ZipFile(recent, "x") as z:
            z.writestr(windows_path(second).replace("\\", "/") + "/letter.txt", b"Dear reader\n")
            z.comment = ("Tovik Backup of %s\nIncomplete: 1 file left out." % windows_path(second)).encode()
        # Open the last backup hands the archive to whatever the system runs
        # for zip files: here a command that writes down what it was given.
        opened = os.path.join(self.tmp, "opened.txt")
        self.main_window_settings([self.src, second],
                                  handler='cmd.exe /c echo %%1>"%s"' % windows_path(opened))
        # Letters was added long ago: its days without a complete backup are up.
        with open(self.beside_run_log("first-seen"), "w", encoding="utf-8") as f:
            f.write("1577836800\t%s\n" % windows_path(second))
        p = self.start("")
        try:
            (window,) = self.display.wait_for_windows(TITLE, process=p)
            rows = self.main_window_rows()
            self.assertEqual([row[0] for row in rows], [windows_path(self.src), windows_path(second)])
            self.assertRegex(rows[0][1], r"^\d+ years? ago$")
            # Both are overdue: one's complete backup is years old, the
            # other has none.
            self.assertEqual(rows[0][2:], ["%d bytes" % os.path.getsize(old), "yes", "overdue", ""])
            self.assertEqual(rows[1][1], time.strftime("today at %H:%M", time.localtime(now)))
            self.assertEqual(rows[1][2:], ["%d bytes" % os.path.getsize(recent), "no", "overdue", ""])
            # Below the list, the room the backups have.
            (space,) = self.drive_settings(("window", TITLE), ("get", "IDC_MAIN_SPACE"))
            self.assertRegex(space, r"^%s has [\d.]+ [KMGT]B free; the backups of these folders take %d bytes\.$"
                             % (re.escape(windows_path(self.out)), os.path.getsize(old) + os.path.getsize(recent)))

            # Every control is reached with Tab, each named by its text or
            # by the label before it (with a row selected, nothing is
            # disabled but Abort, which only a run enables).
            # The day of the week is chosen only for a weekly backup.
            stops = self.drive_settings(("window", TITLE), ("select", "IDC_MAIN_LIST", "0"),
                                        ("choose", "IDC_SCHEDULE_EVERY", "week"), ("tab", 15))
            named = dict(stop.split("\t") for stop in stops)
            self.assertEqual(named, {str(IDS[name]): text for name, text in (
                ("IDC_MAIN_LIST", "Folders you back up:"), ("IDC_ADD_FOLDER", "Add folder..."),
                ("IDC_REMOVE", "Remove"), ("IDC_BACK_UP_NOW", "Back up now"),
                ("IDC_OPEN_LAST", "Open the last backup"), ("IDC_SHOW_IN_FOLDER", "Show in folder"),
                ("IDC_SETTINGS", "Settings..."), ("IDC_SCHEDULE_ON", "Back up these folders automatically:"),
                ("IDC_SCHEDULE_EVERY", "every"), ("IDC_SCHEDULE_DAY", "on"), ("IDC_SCHEDULE_TIME", "at"),
                ("IDC_REMINDER_DAYS", "Remind me of a folder after"), ("IDC_PAST_RUNS", "Past runs:"),
                ("IDC_MAIN_RESTORE", "Restore..."), ("IDCANCEL", "Close"))}, stops)
            self.drive_settings(("window", TITLE), ("choose", "IDC_SCHEDULE_EVERY", "day"))
            # Restore...: the restore window at the selected folder's backups,
            # here by the button's access key (which no other control has).
            self.display.key(window, "alt+e")
            (notice,) = self.drive_settings(("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS"),
                                            ("get", "IDC_RESTORE_NOTICE"), ("click", "IDCANCEL"))
            self.assertTrue(notice.startswith(("Backups of ", "No backup of ")), notice)
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-main-window.png"), window)

            # Open the last backup: the selected folder's newest archive.
            self.drive_settings(("window", TITLE), ("post", "IDC_OPEN_LAST"))
            wait_for_file(self, opened, p)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                with open(opened, encoding="utf-8") as f:
                    line = f.read()
                if line.endswith("\n"):
                    break
                time.sleep(0.05)
            self.assertEqual(line.strip().strip('"'), windows_path(old))

            # Add folder...: the system's folder picker, the folder's path
            # typed into it; and a folder dropped from Explorer.
            picked = os.path.join(self.tmp, "Picked")
            write(os.path.join(picked, "p.txt"), b"picked\n")
            self.drive_settings(("window", TITLE), ("post", "IDC_ADD_FOLDER"))
            (picker,) = self.display.wait_for_windows("Add a folder to back up", process=p)
            self.display.xdotool("windowfocus", "--sync", str(picker), "type", "--delay", "10", windows_path(picked))
            self.display.key(picker, "Return")
            # The folder is added once the picker has closed and the window
            # has its turn again: the drop comes after it.
            deadline = time.monotonic() + 120
            while len(self.main_window_rows()) < 3 and time.monotonic() < deadline:
                time.sleep(0.1)
            dropped = os.path.join(self.tmp, "Dropped")
            write(os.path.join(dropped, "d.txt"), b"dropped\n")
            rows = self.main_window_rows(("drop", windows_path(dropped)))
            self.assertEqual([row[0] for row in rows], [windows_path(f) for f in (self.src, second, picked, dropped)])
            # Added a moment ago: not due before ReminderDays have passed.
            self.assertEqual(rows[2][1:], ["never", "", "", "", ""])

            # Back up now, with no row selected: each folder in turn, one
            # archive each, and the list shows them.
            before = set(self.archives())
            self.drive_settings(("window", TITLE), ("select", "IDC_MAIN_LIST", ""), ("post", "IDC_BACK_UP_NOW"))
            self.wait_for_summaries(p, 4)
            made = set(self.archives()) - before
            self.assertEqual(sorted(os.path.basename(os.path.dirname(a)) for a in made),
                             ["Dropped", "Letters", "My Files", "Picked"])
            rows = self.main_window_rows()
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-main-window-summary.png"), window)
            for row in rows:
                self.assertRegex(row[1], r"^today at \d\d:\d\d$", row)
                self.assertRegex(row[2], r"^[\d.,]+ (bytes|kB|MB)$", row)
                self.assertEqual(row[3:], ["yes", "", "complete"], row)
            # The past runs, newest first, from the log of runs.
            runs = [line.split("\t") for line in self.drive_settings(("window", TITLE), ("rows", "IDC_PAST_RUNS"))]
            self.assertEqual([run[1:3] for run in runs[:4]],
                             [["complete", windows_path(f)] for f in (dropped, picked, second, self.src)])
            for run in runs[:4]:
                self.assertRegex(run[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d$")

            # Remove takes the selected folders off the list and deletes nothing.
            rows = self.main_window_rows(("select", "IDC_MAIN_LIST", "2,3"), ("click", "IDC_REMOVE"))
            self.assertEqual([row[0] for row in rows], [windows_path(self.src), windows_path(second)])
            for folder, name in ((picked, "p.txt"), (dropped, "d.txt")):
                self.assertTrue(os.path.exists(os.path.join(folder, name)))
                self.assertEqual(len(archives_under(os.path.join(self.out, os.path.basename(folder)))), 1)
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folders"),
                             ";".join(windows_path(f) for f in (self.src, second)))
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def wait_for_text(self, control, pattern, program):
        """The text of a main window's control once it matches `pattern`."""
        deadline = time.monotonic() + 300
        while True:
            lines = self.drive_settings(("window", TITLE), ("get", control))
            if re.search(pattern, "\n".join(lines)) or program.poll() is not None or time.monotonic() > deadline:
                return lines
            time.sleep(0.1)

    def locate_question(self, program, row):
        """Back up now with only that row selected, a folder that is not
        found: the question it asks instead of a run, as its texts."""
        self.drive_settings(("window", TITLE), ("select", "IDC_MAIN_LIST", str(row)), ("post", "IDC_BACK_UP_NOW"))
        return self.drive_settings(("window", TITLE, "IDC_LOCATE_FOLDER"), ("texts", ""))

    def test_a_folder_that_is_not_found_offers_locate_and_remove_and_keeps_its_backups_found(self):
        # Two folders gone: one moved to New\My Files after its backup was
        # made, the other deleted.
        moved = os.path.join(self.tmp, "New", "My Files")
        os.makedirs(os.path.dirname(moved))
        shutil.move(self.src, moved)
        deleted = os.path.join(self.tmp, "Deleted")
        old = os.path.join(self.out, "My Files", "My Files_20200101_5E0BE100.zip")
        self.earlier_archive(old, windows_path(self.src))
        self.main_window_settings([self.src, deleted])
        p = self.start("")
        try:
            self.display.wait_for_windows(TITLE, process=p)
            rows = self.rows_once(lambda rows: len(rows) == 2)
            self.assertEqual([row[:2] for row in rows],
                             [[windows_path(self.src), "not found"], [windows_path(deleted), "not found"]])
            # What the Linux window asks, in the same words.
            self.assertEqual(self.locate_question(p, 1),
                             ["The folder to back up was not found: %s" % windows_path(deleted),
                              "Locate…", "Remove", "Cancel"])
            # Remove takes it off the list.
            self.drive_settings(("window", TITLE, "IDC_LOCATE_FOLDER"), ("click", "IDC_REMOVE_MISSING"))
            rows = self.rows_once(lambda rows: len(rows) == 1)
            self.assertEqual([row[0] for row in rows], [windows_path(self.src)])
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folders"), windows_path(self.src))
            # Cancel leaves it as it was, and runs nothing.
            self.locate_question(p, 0)
            self.drive_settings(("window", TITLE, "IDC_LOCATE_FOLDER"), ("click", "IDCANCEL"))
            self.assertEqual(self.main_window_rows()[0][:2], [windows_path(self.src), "not found"])
            self.assertEqual(self.archives(), [old])
            # Locate...: the system's folder picker, the new place typed in.
            self.locate_question(p, 0)
            self.drive_settings(("window", TITLE, "IDC_LOCATE_FOLDER"), ("click", "IDC_LOCATE_FOLDER"))
            (picker,) = self.display.wait_for_windows("Choose where the folder is now", process=p)
            self.display.xdotool("windowfocus", "--sync", str(picker), "type", "--delay", "10", windows_path(moved))
            self.display.key(picker, "Return")
            # The row is the new place's, with the backup made where it was.
            rows = self.rows_once(lambda rows: rows[0][0] == windows_path(moved))
            self.assertRegex(rows[0][1], r"^\d+ years? ago$")
            self.assertEqual(rows[0][2:4], ["%d bytes" % os.path.getsize(old), "yes"])
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folders"), windows_path(moved))
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "LocatedFrom"),
                             "%s;%s" % (windows_path(moved), windows_path(self.src)))
            # Restore... lists it among the folder's backups.
            self.drive_settings(("window", TITLE), ("select", "IDC_MAIN_LIST", "0"), ("post", "IDC_MAIN_RESTORE"))
            restore = ("window", RESTORE_TITLE, "IDC_RESTORE_CONTENTS")
            backups = self.drive_settings(restore, ("rows", "IDC_RESTORE_BACKUPS"))
            self.assertEqual(len(backups), 1, backups)
            self.assertRegex(backups[0], r"\tcomplete$")
            self.assertEqual(self.drive_settings(restore, ("rows", "IDC_RESTORE_CONTENTS"))[0].split("\t")[0], "a.txt")
            self.drive_settings(restore, ("click", "IDCANCEL"))
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def test_a_backup_folder_that_is_not_connected_is_said_below_the_list_and_once_by_back_up_now(self):
        # Its drive's mount point is gone with it.
        away = os.path.join(self.tmp, "usb", "Backups")
        second = os.path.join(self.tmp, "Letters")
        write(os.path.join(second, "letter.txt"), b"Dear reader\n")
        self.import_registry(["\"Folder\"=%s" % self.quoted(windows_path(away)),
                              "\"Folders\"=%s" % self.quoted(folder_list([self.src, second]))])
        p = self.start("")
        try:
            (window,) = self.display.wait_for_windows(TITLE, process=p)
            said = ("The backup folder %s is not connected: connect the drive that holds it, or choose another "
                    "backup folder." % windows_path(away))
            self.assertEqual(self.drive_settings(("window", TITLE), ("get", "IDC_MAIN_SPACE")), [said])
            # Both folders would fail alike: the first says so, and no more
            # are tried.
            self.drive_settings(("window", TITLE), ("post", "IDC_BACK_UP_NOW"))
            self.assertEqual(self.wait_for_text("IDC_MAIN_STATUS", r"backed up:", p), ["1 folder backed up: failed"])
            self.assertEqual(self.display.windows(TITLE), [window])
            self.assertEqual(self.drive_settings(("window", TITLE), ("get", "IDC_MAIN_RESULTS")),
                             ["%s: failed. %s" % (windows_path(self.src), said)])
            self.assertFalse(os.path.exists(away))
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def rows_once(self, done):
        """The main window's rows once `done(rows)` holds, or as they are
        after a minute."""
        deadline = time.monotonic() + 60
        while not done(rows := self.main_window_rows()) and time.monotonic() < deadline:
            time.sleep(0.1)
        return rows

    def test_a_second_start_brings_the_open_main_window_forward(self):
        self.main_window_settings([self.src])
        p = self.start("")
        try:
            (window,) = self.display.wait_for_windows(TITLE, process=p)
            # The second start hands over to the open window and ends,
            # leaving no window of its own.
            second = self.start("")
            self.assertEqual(self.finish(second), 0)
            self.assertEqual(self.display.windows(TITLE), [window])
            # The window still answers, with its list.
            self.assertEqual([row[0] for row in self.main_window_rows()], [windows_path(self.src)])
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
        # Once it is closed, a start opens a window again.
        p = self.start("")
        try:
            self.display.wait_for_windows(TITLE, process=p)
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def test_a_run_started_from_the_command_line_shows_in_the_open_windows_row(self):
        second = os.path.join(self.tmp, "Letters")
        write(os.path.join(second, "letter.txt"), b"Dear reader\n")
        self.main_window_settings([self.src, second])
        p = self.start("")
        try:
            self.display.wait_for_windows(TITLE, process=p)
            self.assertEqual([row[5] for row in self.main_window_rows()], ["", ""])
            # A run going on, as its file beside the log of runs tells every
            # open window: its row follows it within a second or so.
            running = self.beside_run_log("running")
            os.makedirs(running, exist_ok=True)
            status = os.path.join(running, "0123456789abcdef")
            with open(status, "w", encoding="utf-8") as f:
                f.write("40 %d b\n%s" % (int(time.time()), windows_path(second)))
            rows = self.rows_once(lambda rows: rows[1][5] == "Backing up… 40 %")
            self.assertEqual([row[5] for row in rows], ["", "Backing up… 40 %"])
            os.remove(status)
            # A run from the command line, with its own progress window:
            # once it has ended, the open window's row says how, and when.
            code, _ = self.run_program(windows_path(self.src))
            self.assertEqual(code, 0)
            rows = self.rows_once(lambda rows: rows[0][5] == "complete")
            self.assertEqual([row[5] for row in rows], ["complete", ""])
            self.assertRegex(rows[0][1], r"^today at \d\d:\d\d$")
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def test_back_up_now_over_three_folders_keeps_each_outcome_without_a_message_box(self):
        second = os.path.join(self.tmp, "Letters")
        write(os.path.join(second, "letter.txt"), b"Dear reader\n")
        gone = os.path.join(self.tmp, "Gone")
        try:
            for percent in (100, 200):
                with self.subTest(percent=percent):
                    self.three_folders_at(percent, second, gone)
        finally:
            self.wine("reg", "delete", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/f")

    def three_folders_at(self, percent, second, gone):
        self.main_window_settings([self.src, gone, second], log_pixels=96 * percent // 100)
        p = self.start("")
        try:
            (window,) = self.display.wait_for_windows(TITLE, process=p)
            self.drive_settings(("window", TITLE), ("post", "IDC_BACK_UP_NOW"))
            status = self.wait_for_text("IDC_MAIN_STATUS", r"^3 folders backed up", p)
            self.assertEqual(status, ["3 folders backed up: 2 complete, 1 failed"])
            # No message box came, nor stays: the window alone.
            self.assertEqual(self.display.windows(TITLE), [window])
            results = self.drive_settings(("window", TITLE), ("get", "IDC_MAIN_RESULTS"))
            self.assertEqual(len(results), 3, results)
            self.assertTrue(results[0].startswith(windows_path(self.src) + ": complete. Backed up "), results)
            self.assertTrue(results[1].startswith(windows_path(gone) + ": failed. "), results)
            self.assertIn(windows_path(gone), results[1][len(windows_path(gone)) + 1:])
            self.assertTrue(results[2].startswith(windows_path(second) + ": complete. Backed up "), results)
            self.assertEqual(self.drive_settings(("window", TITLE), ("get", "IDC_MAIN_ARCHIVE")), [""])
            rows = self.main_window_rows()
            self.assertEqual([row[5].split(":")[0] for row in rows], ["complete", "failed", "complete"], rows)
            self.fits(window, 1080 - percent * (48 + 30) // 100)
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-main-window-results-%d.png" % percent), window)
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def task(self):
        """The user's task as the Task Scheduler keeps it (its XML), read
        through the scheduler's COM interface; None when there is none."""
        r = self.wine(READ_TASK)
        self.assertIn(r.returncode, (0, 1), r.stderr)
        return r.stdout.decode("utf-8") if r.returncode == 0 else None

    def test_automatic_backups_are_registered_with_the_task_scheduler_and_removed(self):
        self.main_window_settings([self.src])
        self.assertIsNone(self.task())
        p = self.start("")
        try:
            self.display.wait_for_windows(TITLE, process=p)
            # Off until the box is ticked; then what the controls say is
            # registered, and each change replaces it.
            self.assertEqual(self.drive_settings(("window", TITLE), ("checked", "IDC_SCHEDULE_ON"),
                                                 ("get", "IDC_SCHEDULE_TIME"), ("enabled", "IDC_SCHEDULE_DAY"),
                                                 ("get", "IDC_SCHEDULE_NOTE")),
                             ["0", "12:00", "0", ""])
            self.drive_settings(("window", TITLE), ("choose", "IDC_SCHEDULE_EVERY", "week"),
                                ("choose", "IDC_SCHEDULE_DAY", "Wednesday"), ("set", "IDC_SCHEDULE_TIME", "07:05"))
            self.assertIsNone(self.task(), "nothing is registered before the box is ticked")
            self.assertIsNone(self.registry_value(SETTINGS_KEY, "/v", "Schedule"))
            # Once the task is registered, the box is back and the note
            # says when the backups run, as the Linux window does.
            self.assertEqual(self.drive_settings(("window", TITLE), ("click", "IDC_SCHEDULE_ON"),
                                                 ("enabled", "IDC_SCHEDULE_ON"), ("get", "IDC_SCHEDULE_NOTE")),
                             ["1", "The folders are backed up every week on Wednesday at 07:05, and soon after the "
                                   "computer is on again if it was off then."])
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Schedule"), "weekly Wed 07:05")
            task = self.task()
            self.assertIsNotNone(task, "the task is registered")
            for element in ("<StartWhenAvailable>true</StartWhenAvailable>",
                            "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                            "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
                            "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"):
                self.assertIn(element, task)
            # Wine's scheduler keeps neither triggers nor actions (it writes
            # them as empty elements); where they are kept, they are these.
            if "<CalendarTrigger>" in task:
                self.assertRegex(task, r"<StartBoundary>\d{4}-\d\d-\d\dT07:05:00</StartBoundary>")
                self.assertIn("<Wednesday />", task)
                self.assertIn("<Arguments>--scheduled</Arguments>", task)

            # A time being typed registers nothing until it reads; one that
            # does not read goes back when the field is left.
            self.drive_settings(("window", TITLE), ("set", "IDC_SCHEDULE_TIME", "25:00"),
                                ("choose", "IDC_SCHEDULE_EVERY", "day"))
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Schedule"), "weekly Wed 07:05")
            self.drive_settings(("window", TITLE), ("set", "IDC_SCHEDULE_TIME", "21:30"))
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Schedule"), "daily 21:30")
            self.assertEqual(self.drive_settings(("window", TITLE), ("enabled", "IDC_SCHEDULE_DAY"),
                                                 ("get", "IDC_SCHEDULE_NOTE")),
                             ["0", "The folders are backed up every day at 21:30, and soon after the computer is on "
                                   "again if it was off then."])
            self.assertIsNotNone(self.task())

            # Closed and opened again, the window shows what is in force, and
            # puts back a task deleted by hand meanwhile.
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
            self.wine("schtasks", "/delete", "/f", "/tn", "Tovik Backup (%s)" % pwd.getpwuid(os.getuid()).pw_name)
            self.assertIsNone(self.task())
            p = self.start("")
            self.display.wait_for_windows(TITLE, process=p)
            self.assertEqual(self.drive_settings(("window", TITLE), ("checked", "IDC_SCHEDULE_ON"),
                                                 ("get", "IDC_SCHEDULE_TIME"), ("get", "IDC_SCHEDULE_EVERY")),
                             ["1", "21:30", "day"])
            self.assertIsNotNone(self.task())

            # Turned off: the task goes, and so does the setting's value.
            self.drive_settings(("window", TITLE), ("click", "IDC_SCHEDULE_ON"))
            self.assertIsNone(self.task())
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Schedule"), None)
            # Ticked with a time that does not read: nothing is registered,
            # the box stays empty, and the status line says how to type it.
            self.assertEqual(self.drive_settings(("window", TITLE), ("set", "IDC_SCHEDULE_TIME", "7h"),
                                                 ("click", "IDC_SCHEDULE_ON"), ("checked", "IDC_SCHEDULE_ON"),
                                                 ("get", "IDC_MAIN_STATUS")),
                             ["0", "Type the time as hours and minutes on the 24-hour clock, for example 14:30."])
            self.assertIsNone(self.task())
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
            self.wine("schtasks", "/delete", "/f", "/tn", "Tovik Backup (%s)" % pwd.getpwuid(os.getuid()).pw_name)

    def beside_run_log(self, name):
        """A file of the program's own, beside the log of runs in the user's
        local application data (made where it is not yet)."""
        user = pwd.getpwuid(os.getuid()).pw_name
        folder = os.path.join(self.prefix, "drive_c", "users", user, "AppData", "Local", "Tovik Backup")
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    def run_log_lines(self):
        """The lines of the log of runs (in the user's local application
        data) that name this test's folders."""
        log = self.beside_run_log("runs.log")
        if not os.path.exists(log):
            return []
        with open(log, encoding="utf-8") as f:
            return [line for line in f.read().splitlines() if windows_path(self.tmp) in line]

    def balloons(self, tray):
        """The notification area's balloons: windows of its own beside the
        tray's, larger than an icon (Wine draws them as tooltips)."""
        found = []
        for w in self.display.xdotool("search", "--onlyvisible", "--class", "explorer.exe", none_found_is_empty=True):
            if int(w) != tray and self.display.geometry(w)[2] > 40 and self.display.geometry(w)[3] > 30:
                found.append(int(w))
        return found

    def test_the_scheduled_run_backs_up_each_folder_with_no_window(self):
        second = os.path.join(self.tmp, "Letters")
        write(os.path.join(second, "letter.txt"), b"Dear reader\n")
        self.main_window_settings([self.src, second])
        p = self.start("--scheduled")
        try:
            while p.poll() is None:
                self.assertEqual(self.display.windows(TITLE), [], "no window while all is well")
                self.assertEqual(self.display.windows(TRAY), [], "no notification while all is well")
                time.sleep(0.05)
        finally:
            self.assertEqual(self.finish(p), 0, p.stderr_so_far())
        self.assertEqual(sorted(os.path.basename(os.path.dirname(a)) for a in self.archives()),
                         ["Letters", "My Files"])
        prefix = windows_path(self.src).replace("\\", "/") + "/"
        _, seen = check_readers(self, archives_under(os.path.join(self.out, "My Files"))[0], self.files, prefix)
        self.assertEqual(seen, set(self.files))
        lines = self.run_log_lines()
        self.assertEqual([line.split("\t")[1:3] for line in lines],
                         [["complete", windows_path(self.src)], ["complete", windows_path(second)]], lines)

    def test_a_folder_named_as_the_lock_is_said_and_the_backup_goes_on(self):
        # A folder where the archive folder's lock would be: no run could
        # ever take it, so no run waits for it. The scheduled run (no window
        # to answer) says so in the log, and publishes. (A read-only file
        # there refuses as well on Windows; Wine, run as root here, lets the
        # lock replace it.)
        self.main_window_settings([self.src])
        folder = os.path.join(self.out, "My Files")
        lock = os.path.join(folder, "tovik-backup.lock")
        os.makedirs(lock)
        p = self.start("--scheduled")
        # A bound on a hang, not a measure.
        self.assertEqual(self.finish(p), 0, p.stderr_so_far())
        (archive,) = self.archives()
        prefix = windows_path(self.src).replace("\\", "/") + "/"
        _, seen = check_readers(self, archive, self.files, prefix)
        self.assertEqual(seen, set(self.files))
        line = self.run_log_lines()[-1].split("\t")
        self.assertEqual(line[1:4], ["complete", windows_path(self.src), windows_path(archive)], line)
        # The log keeps the message's start.
        self.assertTrue(line[6].startswith("Cannot lock the backup folder %s: %s is in the way, and is no lock"
                                           % (windows_path(folder), windows_path(lock))), line)
        self.assertTrue(os.path.isdir(lock))

    def test_a_failed_scheduled_run_leaves_a_notification_that_opens_the_main_window(self):
        gone = os.path.join(self.tmp, "Gone")
        self.main_window_settings([gone, self.src])
        p = self.start("--scheduled", trace_messages=True)
        try:
            # The other folder is backed up all the same; the notification
            # stays, and the program with it, until it is seen.
            (tray,) = self.display.wait_for_windows(TRAY, process=p)
            self.assertEqual(len(archives_under(os.path.join(self.out, "My Files"))), 1)
            self.assertEqual(self.display.windows(TITLE), [])
            # The balloon: a window of the notification area's own beside
            # its icons, which Wine draws as a tooltip.
            deadline = time.monotonic() + 120
            while not (balloons := self.balloons(tray)) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(len(balloons), 1, "the balloon is shown")
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-scheduled-notification.png"))
            self.assertIsNone(p.poll())
            lines = self.run_log_lines()
            self.assertEqual([line.split("\t")[1:3] for line in lines],
                             [["failed", windows_path(gone)], ["complete", windows_path(self.src)]], lines)

            # Its icon clicked: the main window, the folder selected, and
            # over it what the run said.
            self.display.click(tray, 8, 8)
            windows = self.display.wait_for_windows(TITLE, count=2, process=p)
            self.assertEqual(len(windows), 2, "the main window and its message")
            (box,) = [w for w in windows if self.display.is_transient(w)]
            self.display.key(box, "Return")
            rows = self.drive_settings(("window", TITLE), ("rows", "IDC_MAIN_LIST"))
            self.assertEqual([row.split("\t")[0] for row in rows], [windows_path(gone), windows_path(self.src)])
            self.assertEqual(self.drive_settings(("window", TITLE), ("enabled", "IDC_REMOVE")), ["1"],
                             "the folder is selected")
            self.assertEqual(self.display.windows(TRAY), [], "the notification is gone once seen")
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 1, "a run failed")
            # Wine's trace doubles each backslash of the text.
            told = re.search(r'MSGBOX_OnInit L"Last backup of (.*?) \((\d{4}-\d\d-\d\d \d\d:\d\d), failed\):\\n(.*)"',
                             p.stderr.decode(errors="replace"))
            self.assertIsNotNone(told, p.stderr)
            self.assertEqual(told.group(1), windows_path(gone).replace("\\", "\\\\"))
            self.assertEqual(told.group(3),
                             "The folder to back up was not found: " + windows_path(gone).replace("\\", "\\\\"))
        finally:
            if p.poll() is None:
                p.kill()

    def test_a_notification_clicked_while_the_main_window_is_open_brings_that_window_to_its_folder(self):
        gone = os.path.join(self.tmp, "Gone")
        self.main_window_settings([self.src, gone])
        p = self.start("")
        try:
            (window,) = self.display.wait_for_windows(TITLE, process=p)
            self.assertEqual(self.drive_settings(("window", TITLE), ("enabled", "IDC_REMOVE")), ["0"])
            scheduled = self.start("--scheduled")
            (tray,) = self.display.wait_for_windows(TRAY, process=scheduled)
            self.display.click(tray, 8, 8)
            # The scheduled run hands the folder to the open window and ends,
            # with no window of its own; the open one says what the run said.
            self.assertEqual(self.finish(scheduled), 1, "a folder was not found, and the run ended by itself")
            windows = self.display.wait_for_windows(TITLE, count=2, process=p)
            self.assertEqual(len(windows), 2, "the main window and its message, not: %s; the prefix's processes: %s"
                             % (self.display.describe(windows), self.prefix_processes()))
            (box,) = [w for w in windows if self.display.is_transient(w)]
            self.assertEqual([w for w in windows if w != box], [window])
            self.display.key(box, "Return")
            self.assertEqual(self.drive_settings(("window", TITLE), ("enabled", "IDC_REMOVE")), ["1"],
                             "the folder is selected")
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def test_open_the_last_backup_says_what_failed_where_no_program_opens_zip_files(self):
        # Nothing in Wine's own prefix opens a zip file; the window says so
        # in Linux's words, in a box of its own instead of the system's.
        old = os.path.join(self.out, "My Files", "My Files_20200101_5E0BE100.zip")
        self.earlier_archive(old, windows_path(self.src))
        self.main_window_settings([self.src])
        p = self.start("", trace_messages=True)
        try:
            self.display.wait_for_windows(TITLE, process=p)
            self.drive_settings(("window", TITLE), ("select", "IDC_MAIN_LIST", "0"), ("post", "IDC_OPEN_LAST"))
            windows = self.display.wait_for_windows(TITLE, count=2, process=p)
            (box,) = [w for w in windows if self.display.is_transient(w)]
            self.display.key(box, "Return")
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
            told = re.findall(r'MSGBOX_OnInit L"(.*?)"', p.stderr.decode(errors="replace"))
            self.assertEqual(told, ["No program is set to open zip files: install an archive manager, or open the "
                                    "folder"])
        finally:
            if p.poll() is None:
                p.kill()

    def test_the_log_on_check_reminds_once_of_an_overdue_folder(self):
        # A complete backup from 2020 only: overdue for a reminder after 7 days.
        self.earlier_archive(os.path.join(self.out, "My Files", "My Files_20200101_5E0BE100.zip"),
                             windows_path(self.src))
        self.main_window_settings([self.src])
        p = self.start("--check-reminders", trace_messages=True)
        try:
            (tray,) = self.display.wait_for_windows(TRAY, process=p)
            self.assertEqual(self.display.windows(TITLE), [])
            self.display.click(tray, 8, 8)
            windows = self.display.wait_for_windows(TITLE, count=2, process=p)
            (box,) = [w for w in windows if self.display.is_transient(w)]
            self.display.key(box, "Return")
            self.assertEqual(self.drive_settings(("window", TITLE), ("rows", "IDC_MAIN_LIST"))[0].split("\t")[4],
                             "overdue")
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
        told = re.search(r'MSGBOX_OnInit L"(.*)"', p.stderr.decode(errors="replace"))
        self.assertIsNotNone(told, p.stderr)
        self.assertRegex(told.group(1), r"^%s\\nNo complete backup for [\d,]+ days$"
                         % re.escape(windows_path(self.src).replace("\\", "\\\\")))
        # Told once: the next log-on says nothing of the same archive.
        p = self.start("--check-reminders")
        self.assertEqual(self.finish(p), 0)
        self.assertEqual(self.display.windows(TRAY), [])

    def test_the_reminders_days_are_set_in_the_main_window(self):
        # A complete backup from 2020 only: overdue after the first 7 days.
        self.earlier_archive(os.path.join(self.out, "My Files", "My Files_20200101_5E0BE100.zip"),
                             windows_path(self.src))
        self.main_window_settings([self.src])
        p = self.start("")
        try:
            self.display.wait_for_windows(TITLE, process=p)
            reminder = lambda: self.drive_settings(("window", TITLE), ("rows", "IDC_MAIN_LIST"))[0].split("\t")[4]
            self.assertEqual(self.drive_settings(("window", TITLE), ("get", "IDC_REMINDER_DAYS")), ["7"])
            self.assertEqual(reminder(), "overdue")
            # 0: no reminder; the setting and the list follow the field.
            self.drive_settings(("window", TITLE), ("set", "IDC_REMINDER_DAYS", "0"))
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "ReminderDays"), "0")
            self.assertEqual(reminder(), "")
            # Emptied, as while a number is typed: nothing is saved.
            self.drive_settings(("window", TITLE), ("set", "IDC_REMINDER_DAYS", ""))
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "ReminderDays"), "0")
            self.drive_settings(("window", TITLE), ("set", "IDC_REMINDER_DAYS", "30"))
            self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "ReminderDays"), "30")
            self.assertEqual(reminder(), "overdue")
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()

    def test_main_and_settings_windows_at_150_and_200_percent(self):
        # Wine takes the screen's scale from the registry when a program
        # starts; set back at the end, for the next tests in this prefix.
        # Each window must fit a full HD screen, less Windows' taskbar (48
        # units) and the window's title bar (30), both scaled.
        widths = {}
        try:
            for percent in (150, 200):
                with self.subTest(percent=percent):
                    widths[percent] = self.main_and_settings_windows_at(percent, 1080 - percent * (48 + 30) // 100)
        finally:
            self.wine("reg", "delete", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/f")
        # The dialog's units follow its font, which follows the scale: the
        # widths are in proportion to it. Wine draws every program at the
        # screen's scale, whether it declares itself aware of it or not;
        # that this one does, which Windows needs to draw it crisp rather
        # than stretched, test_version_record_and_manifest shows.
        self.assertAlmostEqual(widths[150] / 150, widths[200] / 200, delta=0.05, msg=widths)

    def main_and_settings_windows_at(self, percent, usable_height):
        """Shows the main window and its settings window at this scale, checks
        that each is drawn whole on the screen within `usable_height`, keeps
        a screenshot of each, and gives the main window's width."""
        self.main_window_settings([self.src], log_pixels=96 * percent // 100)
        p = self.start("")
        try:
            (window,) = self.display.wait_for_windows(TITLE, process=p)
            _, _, width, _ = self.display.geometry(window)
            self.assertGreater(width, 500 * percent // 100, "drawn at the scale")
            self.fits(window, usable_height)
            self.laid_out_whole(TITLE, "IDC_MAIN_LIST")
            # Once the selected row shows, the window is drawn: a line of its
            # colour across more than half the window (the default button's
            # frame, of that colour too, is shorter).
            self.assertEqual(len(self.main_window_rows(("select", "IDC_MAIN_LIST", "0"))), 1)
            self.assertTrue(self.display.wait_for_color(SELECTED_ROW, process=p, window=window, across=width // 2),
                            "the selected row is drawn")
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-main-window-%d.png" % percent), window)
            self.drive_settings(("window", TITLE), ("post", "IDC_SETTINGS"))
            (settings,) = self.display.wait_for_windows(SETTINGS_TITLE, process=p)
            self.fits(settings, usable_height)
            self.laid_out_whole(SETTINGS_TITLE, "IDC_FOLDER")
            # Save, the default button, is its last control: once its frame
            # shows, the whole window is drawn.
            self.assertTrue(self.display.wait_for_color(SELECTED_ROW, process=p, window=settings),
                            "the settings window is drawn")
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-settings-window-%d.png" % percent), settings)
            self.drive_settings(("click", "IDCANCEL"), ("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
        return width

    def fits(self, window, usable_height, usable_width=1920):
        """Checks that the whole window is on the screen (1920 by 1080), no
        higher than `usable_height` and no wider than `usable_width`."""
        x, y, width, height = self.display.geometry(window)
        self.assertTrue(0 <= x and 0 <= y and x + width <= 1920 and y + height <= 1080,
                        ("on the screen", (x, y, width, height)))
        self.assertLessEqual(height, usable_height)
        self.assertLessEqual(width, usable_width)

    def laid_out_whole(self, title, mark):
        """Checks that each control of the window shown is inside it, clear
        of every other, and has room for its text."""
        (client, *controls) = [line.split("\t") for line in self.drive_settings(("window", title, mark),
                                                                                 ("layout", ""))]
        _, _, width, height = (int(n) for n in client[2].split(","))
        names = {str(n): name for name, n in IDS.items()}
        boxes = []
        for control_id, kind, box, fits in controls:
            name = names.get(control_id, "%s %s" % (kind, box))
            left, top, right, bottom = (int(n) for n in box.split(","))
            self.assertTrue(0 <= left < right <= width and 0 <= top < bottom <= height, ("inside", name, box, client))
            self.assertEqual(fits, "1", ("its text has room", name, box))
            for other, (l, t, r, b) in boxes:
                self.assertFalse(left < r and l < right and top < b and t < bottom, ("apart", name, box, other, (l, t, r, b)))
            boxes.append((name, (left, top, right, bottom)))
        return len(boxes)

    def test_the_restore_window_fits_1366_by_768_at_100_and_1920_by_1080_at_200_percent(self):
        # Each less Windows' taskbar (48 units) and the title bar (30), both
        # scaled; the screen here is full HD, which a window at 100 % must
        # not need.
        self.back_up_and_check(self.src, self.files, self.out)
        try:
            for percent, screen_width, screen_height in ((100, 1366, 768), (200, 1920, 1080)):
                with self.subTest(percent=percent):
                    self.main_window_settings([self.src], log_pixels=96 * percent // 100)
                    p = self.start('--restore-window "%s"' % windows_path(self.src))
                    try:
                        (window,) = self.display.wait_for_windows(RESTORE_TITLE, process=p)
                        _, _, width, _ = self.display.geometry(window)
                        self.assertGreater(width, 460 * percent // 100, "drawn at the scale")
                        self.fits(window, screen_height - percent * (48 + 30) // 100, screen_width)
                        self.assertGreater(self.laid_out_whole(RESTORE_TITLE, "IDC_RESTORE_CONTENTS"), 15)
                        # Restore, the default button, has its frame drawn
                        # once the window is.
                        self.assertTrue(self.display.wait_for_color(SELECTED_ROW, process=p, window=window),
                                        "the restore window is drawn")
                        self.display.screenshot(os.path.join(ARTIFACTS, "windows-restore-window-%d.png" % percent),
                                                window)
                        self.close_restore_window(p)
                    finally:
                        if p.poll() is None:
                            p.kill()
        finally:
            self.wine("reg", "delete", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/f")

    def test_show_in_folder_opens_explorer_at_the_archive_selected(self):
        # The folder's name, and so the archive's folder and name, holds what
        # a command line breaks at or reads as its own: blanks, a comma
        # (Explorer's separator between its options), an apostrophe, %, &, ;
        # and a letter beyond ASCII.
        name = "Kate's notes, 50% & more; \u00fc"
        source = os.path.join(self.tmp, name)
        write(os.path.join(source, "notes.txt"), b"notes\n")
        self.settings(Folder=windows_path(self.out))
        code, err = self.run_program(windows_path(source))
        self.assertEqual(code, 0, err)
        (archive,) = archives_under(os.path.join(self.out, name))
        self.main_window_settings([source])
        p = self.start("")
        try:
            self.display.wait_for_windows(TITLE, process=p)
            self.drive_settings(("window", TITLE), ("select", "IDC_MAIN_LIST", "0"), ("post", "IDC_SHOW_IN_FOLDER"))
            # Explorer, asked for the archive selected in its folder: one
            # argument once Windows has split its command line.
            deadline = time.monotonic() + 120
            while not self.explorers() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.explorers(), [["/select," + windows_path(archive)]])
            # It shows the archive's folder; closed again, so that it stands
            # in front of no later window.
            shown = self.display.wait_for_windows(name, timeout=120)
            self.assertEqual(len(shown), 1, "Explorer shows the archive's folder")
            self.display.request_close(shown[0])
            deadline = time.monotonic() + 120
            while self.explorers() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(self.explorers(), [])
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
            for left in self.display.windows(name):
                self.display.request_close(left)

    def prefix_processes(self):
        """The command line of each process of this test's Wine prefix, as
        Wine gives it to its process: split as Windows splits one."""
        found = []
        prefix = ("WINEPREFIX=" + self.prefix).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if prefix not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().rstrip(b"\0").decode(errors="replace").split("\0")
            except OSError:
                continue  # ended, or not the tests' own
            found.append(args)
        return found

    def explorers(self):
        """The arguments of each Explorer of this prefix but the desktop's."""
        return [args[1:] for args in self.prefix_processes()
                if args[0].lower().endswith("\\explorer.exe") and args[1:2] != ["/desktop"]]

    def test_a_missing_source_is_said(self):
        # Two folders sent through Send To arrive as one path that names
        # nothing: the window no longer just flashes.
        self.settings(Folder=windows_path(self.out))
        missing = windows_path(os.path.join(self.tmp, "missing"))
        trace = self.run_answering_one_message(missing)
        self.assertIn('MSGBOX_OnInit L"The folder to back up was not found: %s"' % missing.replace("\\", "\\\\"),
                      trace)
        self.assertEqual(self.archives(), [])

    def test_an_empty_folder_is_said_to_hold_nothing_to_back_up(self):
        empty = os.path.join(self.tmp, "Empty")
        os.makedirs(empty)
        self.settings(Folder=windows_path(self.out))
        trace = self.run_answering_one_message(windows_path(empty))
        self.assertIn('MSGBOX_OnInit L"There is nothing to back up in %s: it holds no file that the settings '
                      'take."' % windows_path(empty).replace("\\", "\\\\"), trace)
        self.assertEqual(self.archives(), [])

    def test_a_folder_that_cannot_be_created_is_named_with_windows_reason(self):
        # Folder names a file, in which no folder can be made.
        with open(os.path.join(self.tmp, "a-file"), "wb"):
            pass
        folder = windows_path(os.path.join(self.tmp, "a-file"))
        self.settings(Folder=folder)
        trace = self.run_answering_one_message(windows_path(self.src))
        made = folder + "\\" + os.path.basename(self.src)
        self.assertRegex(trace, r'MSGBOX_OnInit L"Cannot create the folder %s: [^"\n]*\w[^"\n]*"'
                         % re.escape(made.replace("\\", "\\\\")))

    def test_a_backup_folder_below_a_missing_one_is_not_connected(self):
        folder = windows_path(os.path.join(self.tmp, "no", "such"))
        self.settings(Folder=folder)
        trace = self.run_answering_one_message(windows_path(self.src))
        self.assertIn('MSGBOX_OnInit L"The backup folder %s is not connected: connect the drive that holds it, or '
                      'choose another backup folder."' % folder.replace("\\", "\\\\"), trace)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "no")))

    def test_a_backup_that_cannot_fit_is_refused_before_anything_is_written(self):
        # A file system of 4 MiB (a tmpfs, which takes root to mount), whose
        # free space Wine gives GetDiskFreeSpaceExW as Linux gives it: 6 MiB
        # that cannot be compressed do not fit, and nothing is written.
        disk = os.path.join(self.tmp, "small-disk")
        os.makedirs(disk)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=1777" % (4 << 20), "tmpfs", disk],
                           capture_output=True)
        if r.returncode != 0:
            skip_test(self, "a small file system could not be mounted: " + r.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", disk], capture_output=True)
        source = os.path.join(self.tmp, "Random")
        write(os.path.join(source, "random.bin"), os.urandom(6 << 20))
        self.settings(Folder=windows_path(disk))
        trace = self.run_answering_one_message(windows_path(source))
        self.assertIn('MSGBOX_OnInit L"The backup of Random needs about 7.4 MB, and %s has 4.2 MB free. Free some '
                      'space, or set Keep to delete old backups."' % windows_path(disk).replace("\\", "\\\\"), trace)
        self.assertEqual(os.listdir(disk), [])

    def run_answering_one_message(self, command_line):
        """Runs the program through its one message box; returns what Wine
        traced (the text of each message box)."""
        return answer_one_message(self, self.display, TITLE, self.start(command_line, trace_messages=True), exit_code=0,
                                  close_key="Escape")

    def test_without_a_backup_folder_the_window_asks_and_the_backup_goes_on(self):
        self.settings(Folder="default")
        p = self.start(windows_path(self.src))
        self.assertEqual(len(self.display.wait_for_windows(SETTINGS_TITLE, process=p)), 1)
        notice = self.drive_settings(("get", "IDC_NOTICE"))
        self.display.screenshot(os.path.join(ARTIFACTS, "windows-settings-window-no-folder.png"))
        self.drive_settings(("set", "IDC_FOLDER", windows_path(self.out)), ("click", "IDOK"))
        self.assertEqual(self.finish_run(p), 0)
        self.assertEqual(notice, ["Please set the backup folder!"])
        self.check_archive()

    def test_password_too_long_for_the_setting_is_refused(self):
        # Read as empty, it would give an archive without protection.
        self.settings(Folder=windows_path(self.out), Password="p" * 128)
        trace = self.run_answering_one_message(windows_path(self.src))
        self.assertIn('MSGBOX_OnInit L"The password is too long! Use at most 127 characters."', trace)
        self.assertEqual(self.archives(), [])

    def test_passwords_count_utf16_units_and_non_ascii_ones_open_the_archive(self):
        # The registry holds UTF-16: a character beyond the first plane
        # counts two there, and the password goes into the archive as UTF-8,
        # as the readers take it.
        for what, password, refused in (("accents and the euro sign", "p\u00e4ssw\u00f6rd \u20ac", False),
                                        ("63 emoji, 126 units", "\U0001F600" * 63, False),
                                        ("64 emoji, 128 units", "\U0001F600" * 64, True)):
            with self.subTest(what):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.settings(Folder=windows_path(self.out), Password=password)
                if refused:
                    trace = self.run_answering_one_message(windows_path(self.src))
                    self.assertIn('MSGBOX_OnInit L"The password is too long! Use at most 127 characters."', trace)
                    self.assertEqual(self.archives(), [])
                else:
                    code, err = self.run_program(windows_path(self.src))
                    self.assertEqual(code, 0, err)
                    self.check_archive(password)

    def test_the_read_back_bypasses_the_systems_cache(self):
        # The archive is opened again, to be read back, without the system's
        # buffering (FILE_FLAG_NO_BUFFERING, 0x20000000) first, so that the
        # disk is read and not memory; Wine's file channel shows how.
        self.settings(Folder=windows_path(self.out))
        env = dict(self.env, TOVIK_COMMAND_LINE=windows_path(self.src), WINEDEBUG="-all,trace+file")
        p = self.spawn(["wine", LAUNCHER, windows_path(PROGRAM)], env)
        self.assertEqual(self.finish_run(p), 0)
        trace = p.stderr.decode(errors="replace")
        # Opened for reading (creation 3: OPEN_EXISTING). Where the disk's
        # sectors are unknown (as under Wine) the cache serves after that
        # first try; the bytes are read back all the same.
        opened = [line for line in trace.splitlines() if "CreateFileW" in line and ".zip.partial" in line
                  and "GENERIC_READ" in line and "creation 3" in line]
        self.assertTrue(opened, trace[-3000:])
        flags = [int(re.search(r"attributes 0x([0-9a-f]+)", line).group(1), 16) for line in opened]
        self.assertTrue(any(f & 0x20000000 for f in flags), opened)
        self.check_archive()

    def test_aes_256_chosen_in_the_registry(self):
        # The keys, cipher and authentication code come from CNG here.
        self.settings(Folder=windows_path(self.out), Password="pass word", Encryption="AES-256")
        code, err = self.run_program(windows_path(self.src))
        self.assertEqual(code, 0, err)
        (archive,) = self.archives()
        prefix = windows_path(self.src).replace("\\", "/") + "/"
        _, seen = check_aes_readers(self, archive, self.files, prefix, "pass word")
        self.assertEqual(seen, set(self.files))

    def test_an_archive_damaged_on_the_disk_is_caught_when_read_back(self):
        # The run as the program does it, through the Windows platform, with
        # one byte of the archive changed on its way back from the disk: in
        # the middle of the one file's data, whatever its name's length.
        source = os.path.join(self.tmp, "Damaged")
        data = random.Random(1).randbytes(300000)  # deflate cannot shrink it
        write(os.path.join(source, "big.bin"), data)
        inside_the_data = 100000
        checksum = "the data does not match its checksum"
        cases = [
            ("deflated", {}, inside_the_data, {checksum}),
            # The cipher's keys follow the plain bytes: what follows the
            # change decrypts to noise, which inflate may see first, as a bad
            # code or as an end of the stream before its recorded size (the
            # noise depends on the entry's random header).
            ("traditional", {"Password": "pass word"}, inside_the_data,
             {checksum, "the compressed data is damaged", "the compressed data does not fill its recorded size"}),
            ("AES-256", {"Password": "pass word", "Encryption": "AES-256"}, inside_the_data,
             {"the password's authentication code does not match"}),
            ("the central directory", {}, None, {"the central directory is damaged"}),
        ]
        for what, values, offset, problems in cases:
            with self.subTest(what):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.settings_left = True  # deleted with the settings below
                self.settings(Folder=windows_path(self.out), **values)
                if offset is None:
                    # The first central header's signature: the archive as
                    # the undamaged run below writes it, less its end record,
                    # the comment that follows it and the one central header
                    # (46 bytes, the name, and the extra fields of 9 bytes).
                    clean = self.run_damaged(source, 1 << 40)
                    self.assertEqual(clean[0], 0, clean)
                    (archive,) = self.archives()
                    with zipfile.ZipFile(archive) as z:
                        name = z.infolist()[0].filename.encode()
                        comment = z.comment
                    self.assertTrue(comment.startswith(b"Tovik Backup of "), comment)
                    offset = os.path.getsize(archive) - 22 - len(comment) - (46 + len(name) + 9)
                    shutil.rmtree(self.out)
                    os.makedirs(self.out)
                code, messages, checked = self.run_damaged(source, offset)
                self.assertEqual(code, 1, messages)
                self.assertEqual(checked, "checked: 1")
                self.assertEqual(len(messages), 1, messages)
                self.assertTrue(messages[0].startswith("The backup is damaged! Reading it back found "), messages)
                found = messages[0].split("Damaged/big.bin: ", 1)
                self.assertEqual(len(found), 2, messages)
                self.assertIn(found[1].split(". It is kept as ")[0], problems)
                # Kept, under the name that says it is not a finished backup.
                (kept,) = archives_under(self.out, ".zip.partial")
                self.assertTrue(messages[0].endswith(". It is kept as " + windows_path(kept)), messages)
                self.assertEqual(self.archives(), [])
        # Undamaged, the same run checks the archive and gives it its name.
        shutil.rmtree(self.out)
        os.makedirs(self.out)
        self.assertEqual(self.run_damaged(source, 1 << 40), (0, [], "checked: 1"))
        self.assertEqual(len(self.archives()), 1)

    def run_damaged(self, source, offset):
        """The run of the damaged-backup helper: its exit status, messages
        and the line that counts the archives read back."""
        p = self.spawn(["wine", DAMAGED_BACKUP, windows_path(source), str(offset)], self.env)
        p.wait(timeout=300)
        lines = p.stdout.decode(errors="replace").replace("\r\n", "\n").strip().split("\n")
        return p.returncode, lines[:-1], lines[-1]

    def test_an_unknown_encryption_is_refused(self):
        self.settings(Folder=windows_path(self.out), Password="pass word", Encryption="AES-128")
        trace = self.run_answering_one_message(windows_path(self.src))
        self.assertIn('MSGBOX_OnInit L"Unknown encryption! Set Encryption to ZipCrypto or AES-256."', trace)
        self.assertEqual(os.listdir(self.out), [])

    def import_registry(self, lines, other_keys=""):
        """Imports a .reg file with these lines under the settings key: the way
        to values that `reg add` cannot write, such as a NUL inside a string.
        The settings an earlier test left are deleted first, in the same file."""
        path = os.path.join(self.tmp, "settings.reg")
        text = "Windows Registry Editor Version 5.00\r\n\r\n"
        if self.settings_left:
            self.settings_left = False
            text += "[-HKEY_CURRENT_USER\\Software\\Tovik Backup]\r\n\r\n"
        text += other_keys + "[HKEY_CURRENT_USER\\Software\\Tovik Backup]\r\n"
        with open(path, "wb") as f:
            f.write(("\ufeff" + text + "".join(line + "\r\n" for line in lines)).encode("utf-16-le"))
        r = self.wine("reg", "import", windows_path(path))
        self.assertEqual(r.returncode, 0, (r.stdout, r.stderr))

    def test_a_nul_inside_a_value_or_an_unknown_name_is_refused(self):
        def reg_sz(text):
            # REG_SZ data in UTF-16 with its terminator, as hex(1) bytes.
            return "hex(1):" + ",".join("%02x" % b for b in (text + "\0").encode("utf-16-le"))

        for lines, message in (
                (['"Password"=' + reg_sz("\0secret")], "The Password setting holds a NUL character!"),
                (['"Password"="secret"', '"Encryption"=' + reg_sz("\0AES-256")],
                 "The Encryption setting holds a NUL character!"),
                (['"Pasword"="secret"'], "Unknown setting Pasword! The settings are Folder, Password, Encryption, "
                                         "Exclude, Include, ExcludeFolders, DotFolders, Keep, KeepMonths and Verify.")):
            with self.subTest(message=message):
                self.settings_left = True  # deleted with the settings below
                self.settings(Folder=windows_path(self.out))
                self.import_registry(lines)
                trace = self.run_answering_one_message(windows_path(self.src))
                self.assertIn('MSGBOX_OnInit L"%s"' % message, trace)
                self.assertEqual(os.listdir(self.out), [], "nothing is created")

    def test_a_window_that_cannot_be_created_is_reported(self):
        # A copy of the program whose dialog template is missing.
        broken = os.path.join(self.tmp, "broken.exe")
        with open(PROGRAM, "rb") as f:
            image = f.read()
        with open(broken, "wb") as f:
            f.write(renumber_resource(image, 5, 101, 999))
        self.settings(Folder=windows_path(self.out))
        env = dict(self.env, TOVIK_COMMAND_LINE=windows_path(self.src), WINEDEBUG="-all,trace+msgbox")
        p = self.spawn(["wine", LAUNCHER, windows_path(broken)], env)
        try:
            boxes = self.display.wait_for_windows("CreateDialog", process=p)
            self.assertEqual(len(boxes), 1)
            self.assertEqual(self.display.windows(TITLE), [], "no progress window")
            self.display.key(boxes[0], "Return")
            p.wait(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 1)
        # What failed, and Windows' words for ERROR_RESOURCE_NAME_NOT_FOUND with its code.
        self.assertRegex(p.stderr.decode(errors="replace"),
                         r'MSGBOX_OnInit L"Cannot show the backup window: [^"\n]*\w[^"\n]* \(error 1814\)"')
        self.assertEqual(self.archives(), [])

    def test_abort_button_deletes_the_archive_and_close_is_ignored(self):
        self.settings(Folder=windows_path(self.out))
        make_large_tree(self.src, files=600)
        p = self.start(windows_path(self.src))
        # Closing mid-run would end the program and leave a half-written archive.
        # The Abort button: 33 by 14 units at (240, 7) of a 280 by 44 unit window.
        abort_mid_run(self, self.display, TITLE, p, self.out, os.path.join(ARTIFACTS, "windows-progress-window.png"),
                      close_keys=["alt+F4"], abort_at=lambda width, height: (width * 256 // 280, height * 14 // 44),
                      exit_code=0)
        # The folder that the run made for the archive goes with it.
        self.assertEqual(os.listdir(self.out), [])

    def install(self, setup):
        r = self.wine(windows_path(setup), "/S")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return self.registry_values(UNINSTALL_KEY)

    def uninstall_quietly(self, entry, folder):
        """The silent uninstall, as Apps & features' command line has it. The
        uninstaller hands its work to a copy of itself and returns at once;
        removing the program's folder is the last thing the copy does."""
        program, options = entry["QuietUninstallString"][1:].split('" ', 1)
        r = self.wine(program, options)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        deadline = time.monotonic() + 300
        while os.path.exists(folder) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(folder), "the program's folder is removed")

    @longest(5)
    def test_setup_installs_upgrades_and_uninstalls(self):
        # An older version first, whose program is a stand-in, so that the
        # upgrade shows in the installed file.
        older = os.path.join(self.tmp, "older-setup.exe")
        r = subprocess.run(["makensis", "-V1", "-DVERSION=1.0.0.0", "-DPROGRAM=" + LAUNCHER, "-DOUTFILE=" + older,
                            SETUP_SCRIPT], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        entry = self.install(older)
        self.assertEqual(entry["DisplayVersion"], "1.0.0.0")
        self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folder"), "default")
        self.settings(Folder=windows_path(self.out))

        # The upgrade, in place: one program, one entry, the settings as they were.
        entry = self.install(SETUP)
        folder = self.linux_path(entry["InstallLocation"])
        self.assertEqual(sorted(os.listdir(folder)), ["tovik-backup.exe", "uninstall.exe"])
        with open(os.path.join(folder, "tovik-backup.exe"), "rb") as installed, open(PROGRAM, "rb") as built:
            self.assertTrue(installed.read() == built.read(), "the new program is installed")
        exe = entry["InstallLocation"] + "\\tovik-backup.exe"
        uninstaller = '"%s\\uninstall.exe"' % entry["InstallLocation"]
        self.assertEqual(entry["DisplayName"], "Tovik Backup")
        self.assertEqual(entry["DisplayVersion"], VERSION)
        self.assertEqual(entry["Publisher"], "Tovik Backup developers")
        self.assertEqual(entry["DisplayIcon"], '"%s",0' % exe)
        self.assertEqual(entry["UninstallString"], uninstaller)
        self.assertEqual(entry["QuietUninstallString"], uninstaller + " /S")
        size = sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))
        self.assertEqual(int(entry["EstimatedSize"], 16), size // 1024, "in KiB")
        self.assertRegex(entry["InstallLocation"], r"^C:\\users\\[^\\]+\\AppData\\Local\\Programs\\Tovik Backup$")
        self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folder"), windows_path(self.out))

        # The Start menu and "Send to" start the program with no arguments
        # (without a path it opens its main window).
        shortcuts = self.shortcuts()
        self.assertEqual(sorted(shortcuts), ["SendTo", "Start Menu/Programs"])
        for where, path in shortcuts.items():
            with open(path, "rb") as f:
                link = f.read()
            self.assertEqual(shortcut_arguments(link), "", where)
            self.assertTrue(exe.encode() in link or exe.encode("utf-16-le") in link, where)

        # Explorer's verbs, each for this user alone: on folders, files and
        # drives the item clicked (%1), on a folder's background the folder
        # shown (%V).
        commands = {}
        for kind, label, path in VERBS:
            key = "HKCU\\Software\\Classes\\%s\\shell\\TovikBackup" % kind
            self.assertEqual(self.registry_value(key, "/ve"), label, kind)
            self.assertEqual(self.registry_value(key, "/v", "Icon"), '"%s",0' % exe, kind)
            commands[kind] = self.registry_value(key + "\\command", "/ve")
            self.assertEqual(commands[kind], '"%s" "%s"' % (exe, path), kind)
        for kind in RESTORE_VERBS:
            key = "HKCU\\Software\\Classes\\%s\\shell\\TovikRestore" % kind
            self.assertEqual(self.exported_default_value(key), "Restore from backup\u2026", kind)
            self.assertEqual(self.registry_value(key, "/v", "Icon"), '"%s",0' % exe, kind)
            self.assertEqual(self.registry_value(key + "\\command", "/ve"), '"%s" --restore-window "%%1"' % exe, kind)

        # What Explorer runs for "Back up with Tovik Backup" on the folder,
        # and for "Back up this folder" in its window.
        for kind, path in (("Directory", "%1"), ("Directory\\Background", "%V")):
            with self.subTest(kind):
                for archive in self.archives():
                    os.remove(archive)
                program, tail = commands[kind][1:].split('" ', 1)
                env = dict(self.env, TOVIK_COMMAND_LINE=tail.replace(path, windows_path(self.src)))
                r = self.spawn(["wine", LAUNCHER, program], env)
                self.assertEqual(self.finish_run(r), 0)
                self.check_archive()

        # Automatic backups turned on in the installed program's window: the
        # uninstaller leaves no task that would start a missing program.
        p = self.spawn(["wine", LAUNCHER, exe], dict(self.env, TOVIK_COMMAND_LINE=""))
        try:
            self.display.wait_for_windows(TITLE, process=p)
            self.drive_settings(("window", TITLE), ("click", "IDC_SCHEDULE_ON"), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertIsNotNone(self.task())
        self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Schedule"), "daily 12:00")
        # The log-on check of overdue backups.
        self.assertEqual(self.registry_value(RUN_KEY, "/v", "Tovik Backup"), '"%s" --check-reminders' % exe)
        self.uninstall_quietly(entry, folder)
        self.assertIsNone(self.task())
        self.assertIsNone(self.registry_value(SETTINGS_KEY, "/v", "Schedule"))
        self.assertIsNone(self.registry_value(RUN_KEY, "/v", "Tovik Backup"))
        self.assertEqual(self.shortcuts(), {})
        for key in (["HKCU\\Software\\Classes\\%s\\shell\\TovikBackup" % kind for kind, _, _ in VERBS] +
                    ["HKCU\\Software\\Classes\\%s\\shell\\TovikRestore" % kind for kind in RESTORE_VERBS] +
                    [UNINSTALL_KEY]):
            self.assertEqual(self.wine("reg", "query", key).returncode, 1, key)
        self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folder"), windows_path(self.out))
        self.assertEqual(len(self.archives()), 1)

    @longest(3)
    def test_the_setups_last_page_offers_to_run_the_program_and_runs_it(self):
        # Not silent: each page, as the user sees it. The last one's choice
        # is a control of the page within the setup's window.
        setup = self.spawn(["wine", windows_path(SETUP)], self.env)
        try:
            page = ("window", SETUP_TITLE, "IDOK")
            self.assertEqual(self.drive_settings(page, ("get", "IDOK")), ["&Install"])
            self.drive_settings(page, ("click", "IDOK"))
            deadline = time.monotonic() + 300
            while self.drive_settings(page, ("get", "IDOK")) != ["&Finish"] and time.monotonic() < deadline:
                self.assertIsNone(setup.poll(), "the setup ends on its last page")
            r = self.wine(DRIVE_SETTINGS, "window:%s=1" % SETUP_TITLE, "get:%d" % FINISH_PAGE_RUN,
                          "checked:%d" % FINISH_PAGE_RUN, "get:1")
            self.assertEqual(r.stdout.decode().splitlines(), ["Run Tovik Backup", "1", "&Finish"])
            self.display.screenshot(os.path.join(ARTIFACTS, "windows-setup-finish.png"))
            # Finish, the choice left ticked: the installed program starts,
            # without a path, in its main window.
            self.drive_settings(page, ("post", "IDOK"))
            self.assertEqual(self.finish(setup), 0)
        finally:
            if setup.poll() is None:
                setup.kill()
        entry = self.registry_values(UNINSTALL_KEY)
        exe = entry["InstallLocation"] + "\\tovik-backup.exe"
        self.assertEqual(len(self.display.wait_for_windows(SETTINGS_TITLE)), 1, "the program starts")
        started = [args for args in self.prefix_processes() if args[0].lower().endswith("\\tovik-backup.exe")]
        self.assertEqual([args[0].lower() for args in started], [exe.lower()])
        self.drive_settings(("click", "IDCANCEL"), ("window", TITLE), ("click", "IDCANCEL"))
        self.uninstall_quietly(entry, self.linux_path(entry["InstallLocation"]))

    @longest(4)
    def test_uninstalling_while_the_program_runs_removes_nothing_until_it_is_closed(self):
        entry = self.install(SETUP)
        self.settings(Folder=windows_path(self.out))
        folder = self.linux_path(entry["InstallLocation"])
        exe = entry["InstallLocation"] + "\\tovik-backup.exe"
        p = self.spawn(["wine", LAUNCHER, exe], dict(self.env, TOVIK_COMMAND_LINE=""))
        try:
            self.display.wait_for_windows(TITLE, process=p)
            # In place (_?=, unquoted, which the launcher passes as it is),
            # so that its exit status is the uninstall's own.
            tail = "/S _?=" + entry["InstallLocation"]
            r = self.spawn(["wine", LAUNCHER, entry["InstallLocation"] + "\\uninstall.exe"],
                           dict(self.env, TOVIK_COMMAND_LINE=tail))
            self.assertEqual(self.finish(r), 2, "a silent uninstall cannot close the program: it fails")
            self.assertEqual(sorted(os.listdir(folder)), ["tovik-backup.exe", "uninstall.exe"])
            self.assertEqual(self.registry_values(UNINSTALL_KEY), entry)
            self.assertEqual(sorted(self.shortcuts()), ["SendTo", "Start Menu/Programs"])
            self.assertIsNone(p.poll(), "the program goes on")
            self.drive_settings(("window", TITLE), ("click", "IDCANCEL"))
            self.assertEqual(self.finish(p), 0)
        finally:
            if p.poll() is None:
                p.kill()
        self.uninstall_quietly(entry, folder)
        self.assertEqual(self.shortcuts(), {})

    @longest(5)
    def test_setup_takes_over_a_copy_the_former_install_script_made(self):
        # What install.cmd did: the program copied into the folder the setup
        # uses, Explorer's verb on folders and files, and Folder in the
        # settings. A stand-in program shows that the setup replaces it.
        folder = os.path.join(self.prefix, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "AppData", "Local",
                              "Programs", "Tovik Backup")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(LAUNCHER, os.path.join(folder, "tovik-backup.exe"))
        for kind in ("Directory", "*"):
            key = "HKCU\\Software\\Classes\\%s\\shell\\TovikBackup" % kind
            for args in (("/ve", "/d", "Back up with Tovik Backup"),
                         ("/ve", "/d", '"C:\\old\\tovik-backup.exe" "%1"')):
                r = self.wine("reg", "add", key + ("\\command" if "%1" in args[2] else ""), *args, "/f")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.settings(Folder=windows_path(self.out))

        entry = self.install(SETUP)
        self.assertEqual(self.linux_path(entry["InstallLocation"]), folder)
        self.assertEqual(sorted(os.listdir(folder)), ["tovik-backup.exe", "uninstall.exe"])
        with open(os.path.join(folder, "tovik-backup.exe"), "rb") as installed, open(PROGRAM, "rb") as built:
            self.assertTrue(installed.read() == built.read(), "the setup's program replaces the copy")
        exe = entry["InstallLocation"] + "\\tovik-backup.exe"
        for kind in ("Directory", "*"):
            key = "HKCU\\Software\\Classes\\%s\\shell\\TovikBackup" % kind
            self.assertEqual(self.registry_value(key + "\\command", "/ve"), '"%s" "%%1"' % exe, kind)
        self.assertEqual(self.registry_value(SETTINGS_KEY, "/v", "Folder"), windows_path(self.out))

        # Its uninstaller then removes all of it: no verb is left that starts
        # a missing program.
        self.uninstall_quietly(entry, folder)
        for kind, _, _ in VERBS:
            key = "HKCU\\Software\\Classes\\%s\\shell\\TovikBackup" % kind
            self.assertEqual(self.wine("reg", "query", key).returncode, 1, key)

    def linux_path(self, path):
        """Where a path on the prefix's drive C: is."""
        self.assertTrue(path.startswith("C:\\"), path)
        return os.path.join(self.prefix, "drive_c", *path[3:].split("\\"))

    def shortcuts(self):
        """The setup's shortcuts in the Start menu and in "Send to", by folder."""
        found = {}
        roaming = os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Roaming", "Microsoft", "Windows")
        for where in ("Start Menu/Programs", "SendTo"):
            for path in glob.glob(os.path.join(roaming, where, "Tovik Backup.lnk")):
                found[where] = path
        return found

    def registry_values(self, key):
        """The values of one key, by name, as `reg query` shows them (a DWORD
        in hexadecimal)."""
        r = self.wine("reg", "query", key)
        self.assertEqual(r.returncode, 0, (key, r.stdout, r.stderr))
        values = {}
        for line in r.stdout.decode(errors="replace").splitlines():
            parts = line.strip().split("    ", 2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def exported_default_value(self, key):
        """A key's default value as `reg export` writes it, in UTF-16: `reg
        query` shows what its console's code page lacks as '.'."""
        path = os.path.join(self.tmp, "exported.reg")
        r = self.wine("reg", "export", key, windows_path(path), "/y")
        self.assertEqual(r.returncode, 0, (key, r.stderr))
        with open(path, "rb") as f:
            text = f.read().decode("utf-16")
        os.remove(path)
        # The key itself comes first, then its subkeys.
        line = next(line for line in text.splitlines() if line.startswith("@="))
        return line[3:-1].replace('\\"', '"').replace("\\\\", "\\")

    def registry_value(self, key, *which):
        """The data of one REG_SZ value, as `reg query` shows it."""
        r = self.wine("reg", "query", key, *which)
        for line in r.stdout.decode(errors="replace").splitlines():
            parts = line.strip().split("    ", 2)
            if len(parts) == 3 and parts[1] == "REG_SZ":
                return parts[2]
        return None


class ResourceTest(unittest.TestCase):
    """The resources in the .exe, byte for byte where the window depends on them."""

    @classmethod
    def setUpClass(cls):
        with open(PROGRAM, "rb") as f:
            cls.resources = read_resources(f.read())

    @staticmethod
    def dialog_template(d):
        """An extended dialog template (one with no menu and the standard
        dialog class, as ours are): its header's words, caption, font and
        face, and each control as (help id, extended style, style, x, y,
        width, height, id, class, text)."""
        def u16(o):
            return int.from_bytes(d[o:o + 2], "little")

        def u32(o):
            return int.from_bytes(d[o:o + 4], "little")

        def text(o):
            end = o
            while d[end:end + 2] != b"\0\0":
                end += 2
            return d[o:end].decode("utf-16-le"), end + 2

        header = (u16(0), u16(2), u32(4), u32(8), u32(12)), (u16(16), u16(18), u16(20), u16(22), u16(24)), \
            (u16(26), u16(28))
        caption, o = text(30)
        font = (u16(o), u16(o + 2), d[o + 4], d[o + 5])
        face, o = text(o + 6)
        items = []
        for _ in range(u16(16)):
            o = (o + 3) & ~3
            help_id, ex_style, style = u32(o), u32(o + 4), u32(o + 8)
            x, y, cx, cy = (u16(o + 12 + 2 * i) for i in range(4))
            control_id = u32(o + 20)
            o += 24
            if u16(o) == 0xFFFF:
                control_class, o = u16(o + 2), o + 4
            else:
                control_class, o = text(o)
            title, o = text(o)
            extra = u16(o)
            o += 2 + extra
            items.append((help_id, ex_style, style, x, y, cx, cy, control_id, control_class, title))
        return header, caption, font, face, items

    def test_progress_dialog_template(self):
        header, caption, font, face, items = self.dialog_template(self.resources[(5, 101)])  # RT_DIALOG
        self.assertEqual(header[0], (1, 0xFFFF, 0, 0, 0x80C80848))
        self.assertEqual(header[1], (8, 0, 0, 280, 44))
        self.assertEqual(header[2], (0, 0), "no menu, the standard dialog class")
        self.assertEqual(caption, "Tovik Backup")
        self.assertEqual(font, (8, 400, 0, 1))
        self.assertEqual(face, "MS Shell Dlg")
        self.assertEqual(items, [
            (0, 0, 0x50800000, 7, 7, 232, 14, 1001, "msctls_progress32", ""),
            (0, 0, 0x50010000, 240, 7, 33, 14, 1002, 0x0080, "Abort"),
            # The status line; after a complete run, in place of these: the
            # summary, the archive's path, "Remember this folder" where it is
            # offered, Open folder and Close.
            (0, 0, 0x50000080, 7, 25, 266, 10, 1003, 0x0082, ""),
            (0, 0, 0x40004080, 7, 5, 266, 10, 1004, 0x0082, ""),
            (0, 0, 0x40008080, 7, 15, 266, 10, 1005, 0x0082, ""),
            (0, 0, 0x40010003, 7, 29, 150, 10, 1008, 0x0080, "&Remember this folder"),
            (0, 0, 0x40010000, 166, 27, 52, 14, 1006, 0x0080, "Open folder"),
            (0, 0, 0x40010001, 223, 27, 50, 14, 1007, 0x0080, "Close"),
        ])

    def test_settings_dialog_template(self):
        d = self.resources[(5, 102)]  # RT_DIALOG
        self.assertIn("Tovik Backup settings\0".encode("utf-16-le"), d)
        for label in ("&Folder:", "&Browse...", "&Password:", "C&onfirm password:", "S&how",
                      "Co&mpatible (ZipCrypto)", "Strong (&AES-256)", "E&xclude extensions:",
                      "&Include extensions:", "Exclude fol&ders:",
                      "Also back &up folders whose names begin with a full stop", "Keep:", "a&ll backups",
                      "the &newest", "archives", "by a&ge: all of the last day, then one a day for a month, one a week "
                      "for half a year, one a month", "for", "months (empty: for ever)",
                      "How many of the newest archives to keep", "For how many months to keep one a month",
                      "Check each backup by &reading it back", "Cancel", "&Save"):
            self.assertIn((label + "\0").encode("utf-16-le"), d, label)

    def test_main_dialog_template(self):
        d = self.resources[(5, 104)]  # RT_DIALOG
        self.assertIn("Tovik Backup\0".encode("utf-16-le"), d)
        # Each control's access key, and the label that names the list.
        for label in ("&Folders you back up:", "&Add folder...", "&Remove", "Back &up now", "&Open the last backup",
                      "Show in fo&lder", "&Settings...", "Back up these folders automaticall&y:", "e&very", "o&n",
                      "a&t", "(24-hour clock)", "Re&mind me of a folder after",
                      "days without a complete backup (0: never)", "&Past runs:", "Progress:", "A&bort", "R&estore...",
                      "Close"):
            self.assertIn((label + "\0").encode("utf-16-le"), d, label)

    def test_no_two_controls_of_a_window_share_an_access_key(self):
        # Alt and a letter goes to the first control that has it: one that a
        # second control shares can never be reached by its key.
        dialogs = {name: n for name, n in IDS.items() if name.startswith("IDD_")}
        self.assertEqual(len(dialogs), 5, dialogs)
        for name, number in dialogs.items():
            with self.subTest(name):
                *_, items = self.dialog_template(self.resources[(5, number)])  # RT_DIALOG
                keys = {}
                for _, _, style, *_, control_class, text in items:
                    if control_class == 0x0082 and style & 0x80:  # a static with SS_NOPREFIX shows its '&'
                        continue
                    marked = re.search(r"&([^&])", text.replace("&&", ""))
                    if marked:
                        keys.setdefault(marked.group(1).lower(), []).append(text)
                self.assertEqual({k: texts for k, texts in keys.items() if len(texts) > 1}, {})
                if name == "IDD_MAIN":
                    self.assertEqual(keys.get("e"), ["R&estore..."], "Restore... has the key the Linux window's has")

    def test_icon_group_has_every_size_from_16_to_256_pixels_at_32_bits(self):
        group = self.resources[(14, 103)]  # RT_GROUP_ICON
        count = int.from_bytes(group[4:6], "little")
        entries = [group[6 + 14 * i:6 + 14 * (i + 1)] for i in range(count)]
        # A width of 0 is 256 pixels.
        sizes = sorted((e[0] or 256, e[1] or 256, int.from_bytes(e[6:8], "little")) for e in entries)
        self.assertEqual(sizes, [(n, n, 32) for n in (16, 20, 24, 32, 40, 48, 64, 256)])
        for e in entries:
            image = self.resources[(3, int.from_bytes(e[12:14], "little"))]  # RT_ICON
            self.assertEqual(len(image), int.from_bytes(e[8:12], "little"))
            if (e[0] or 256) == 256:
                # Kept as PNG, which Windows reads for its large icons.
                self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual((int.from_bytes(image[16:20], "big"), int.from_bytes(image[20:24], "big")),
                                 (256, 256))
            else:
                # A bitmap: its header's width, and twice its height (the
                # colours, then the mask).
                self.assertEqual((int.from_bytes(image[4:8], "little"), int.from_bytes(image[8:12], "little")),
                                 (e[0], 2 * e[1]))

    def test_the_notification_of_a_failure_has_an_icon_with_a_red_badge_in_the_small_sizes(self):
        def images(group_id):
            group = self.resources[(14, group_id)]  # RT_GROUP_ICON
            count = int.from_bytes(group[4:6], "little")
            entries = [group[6 + 14 * i:6 + 14 * (i + 1)] for i in range(count)]
            return {e[0]: self.resources[(3, int.from_bytes(e[12:14], "little"))] for e in entries}

        def red_pixels(image):
            # A 32-bit bitmap after its 40-byte header: blue, green, red, alpha.
            pixels = image[40:40 + 4 * image[4] * image[4]]
            return sum(1 for i in range(0, len(pixels), 4)
                       if pixels[i + 2] > 160 and pixels[i + 1] < 90 and pixels[i] < 90 and pixels[i + 3] > 200)

        badged = images(105)  # IDI_TOVIK_BACKUP_ERROR
        self.assertEqual(sorted(badged), [16, 20, 24, 32, 40, 48])
        plain = images(103)
        for size, image in badged.items():
            # The badge takes a good part of the lower right quarter; the
            # icon itself has no red.
            self.assertGreater(red_pixels(image), size * size // 16, size)
            self.assertEqual(red_pixels(plain[size]), 0, size)

    def test_version_record_and_manifest(self):
        version = self.resources[(16, 1)]  # RT_VERSION
        fixed = version.index((0xFEEF04BD).to_bytes(4, "little"))
        file_version = (int.from_bytes(version[fixed + 8:fixed + 12], "little"),
                        int.from_bytes(version[fixed + 12:fixed + 16], "little"))
        self.assertEqual(file_version, (0x00010001, 0x00000000))
        strings = version.decode("utf-16-le", errors="replace")
        self.assertRegex(strings, "FileDescription\0+Tovik Backup\0")
        self.assertRegex(strings, "ProductName\0+Tovik Backup\0")
        manifest = self.resources[(24, 1)].decode()  # RT_MANIFEST
        self.assertIn('level="asInvoker"', manifest)
        self.assertIn("Microsoft.Windows.Common-Controls", manifest)
        # Per-monitor aware, with the older declaration for systems before
        # Windows 10 1607.
        self.assertIn(">PerMonitorV2, PerMonitor</dpiAwareness>", manifest)
        self.assertIn(">true/pm</dpiAware>", manifest)

    def test_program_and_setup_carry_the_one_version(self):
        with open(SETUP, "rb") as f:
            setup = read_resources(f.read())
        numbers = tuple(int(n) for n in VERSION.split("."))
        for name, resources in (("program", self.resources), ("setup", setup)):
            version = resources[(16, 1)]  # RT_VERSION
            fixed = version.index((0xFEEF04BD).to_bytes(4, "little"))
            high, low = (int.from_bytes(version[fixed + o:fixed + o + 4], "little") for o in (8, 12))
            self.assertEqual((high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF), numbers, name)
            strings = version.decode("utf-16-le", errors="replace")
            for key in ("FileVersion", "ProductVersion"):
                self.assertRegex(strings, "%s\0+%s\0" % (key, VERSION.replace(".", "\\.")), (name, key))
        manifest = self.resources[(24, 1)].decode()
        self.assertIn('name="Tovik.Backup" version="%s"' % VERSION, manifest)

    def test_program_and_setup_state_the_licence(self):
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "LICENSE")) as f:
            self.assertEqual(f.readline().strip(), "MIT License")
        with open(SETUP, "rb") as f:
            setup = read_resources(f.read())
        for name, resources in (("program", self.resources), ("setup", setup)):
            strings = resources[(16, 1)].decode("utf-16-le", errors="replace")  # RT_VERSION
            self.assertRegex(strings, "LegalCopyright\0+Copyright 2026 Tovik Backup developers; MIT License\0", name)


# ctest runs the tests in shards, side by side (see fixtures.py).
load_tests = tests_of_one_shard


if __name__ == "__main__":
    unittest.main()
