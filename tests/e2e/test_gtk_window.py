"""The Linux program's GTK windows on a private X display: the progress
window appears with its title and bar (a screenshot is kept), Abort clicked
with the mouse aborts the run, close requests are ignored while it runs, and
messages wait for OK, the summary closes itself after 10 seconds unless a key
was pressed, a run the system gives no thread goes on in the terminal and
still aborts on signals; the settings window, driven from the keyboard by its
mnemonics, opens without a path and when no backup folder is set, refuses
what it cannot save one field at a time, leaving the file as it was, and
writes the settings file the next run uses, synced before its name replaces
the old one; read through its accessibility interface, its Show reveals the
password and masks it again, and its encryption choice is offered only while
a password is entered."""
import os
import re
import signal
import stat
import subprocess
import tempfile
import time
import unittest
import zipfile

import accessibility
from accessibility import Atspi, find_all, states, text, wait_until
from desktop import Display, Program, abort_mid_run, answer_one_message, close_summary_once_shown, wait_for_summary
from fixtures import (BackupTestCase, aborts_on_signals, check_aes_readers, check_readers,
                      make_large_tree, skip_test, wait_for_archive, wait_for_file)

BINARY = os.environ["TOVIK_BINARY"]
ARTIFACTS = os.environ.get("TOVIK_ARTIFACTS", tempfile.gettempdir())
TITLE = "Tovik Backup"
SETTINGS_TITLE = "Tovik Backup settings"
# The colour in which the settings window says what is wrong with a field.
PROBLEM_COLOR = (0xC0, 0x1C, 0x28)


class GtkWindowTest(BackupTestCase):
    temp_prefix = "tovik-gtk-"

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        super().setUp()
        # No accessibility bus but for the tests that read the window
        # through it (start_accessible); GTK's own allocations that live
        # until exit are not ours to report.
        self.env = self.linux_env(self.display.env())
        self.env.update(NO_AT_BRIDGE="1", ASAN_OPTIONS="detect_leaks=0")

    def start(self, *args):
        return Program([BINARY, *args], self.env, self.tmp)

    def test_a_run_shows_the_window_and_closes_it(self):
        self.settings(Folder=self.out)
        p = self.start(self.src)
        try:
            shown = self.display.wait_for_windows(TITLE, process=p)
            p.wait(timeout=300)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(shown), 1, ("the window appeared", p.stderr))
        # No key, no pointer: the summary closes itself.
        self.assertEqual(self.display.windows(TITLE), [])
        self.assertRegex(p.stderr.decode(), r"^Tovik Backup: Backed up 12 files \(.+ in the archive\) in \d+ seconds?"
                                            r"; passed over 1 folder whose name begins with a full stop: \.git: "
                                            r".+\.zip\n$")
        _, seen = check_readers(self, self.archives()[0], self.files, self.src.lstrip("/") + "/")
        self.assertEqual(seen, set(self.files))

    def test_the_summary_on_standard_error_escapes_control_characters(self):
        # A folder name must not drive the terminal that started the window.
        self.settings(Folder=self.out)
        src = os.path.join(self.tmp, "Esc\x1b[2JBel\x07New\nline")
        os.makedirs(src)
        with open(os.path.join(src, "f.txt"), "wb") as f:
            f.write(b"x")
        p = self.start(src)
        try:
            self.display.wait_for_windows(TITLE, process=p)
            close_summary_once_shown(self, self.display, TITLE, p, "Return")
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"Esc\\x1B[2JBel\\x07New\\x0Aline", p.stderr)
        for raw in (b"\x1b", b"\x07"):
            self.assertNotIn(raw, p.stderr)
        self.assertEqual(p.stderr.count(b"\n"), 1, p.stderr)

    def test_a_settings_file_others_can_read_is_made_private_from_the_message(self):
        # The window offers to mend it, rather than a command to paste; the
        # offer is what Enter does.
        self.settings(Folder=self.out, Password="secret")
        os.chmod(self.settings_file, 0o644)
        err = answer_one_message(self, self.display, TITLE, self.start(self.src), exit_code=0, close_key="Return")
        self.assertIn("holds a password that other users can read!", err)
        self.assertEqual(stat.S_IMODE(os.stat(self.settings_file).st_mode), 0o600)

    def test_a_run_the_system_gives_no_thread_goes_on_in_the_terminal(self):
        # A process limit that leaves GTK its own threads but refuses the
        # run's: the backup is made on the terminal, and says why there is
        # no window.
        self.settings(Folder=self.out)
        env = dict(self.env, LD_PRELOAD=os.environ["TOVIK_REFUSE_STD_THREADS"],
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        r = subprocess.run([BINARY, self.src], env=env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"tovik-backup: the window could not be shown: no thread for the run: ", r.stderr)
        _, seen = check_readers(self, self.archives()[0], self.files, self.src.lstrip("/") + "/")
        self.assertEqual(seen, set(self.files))

    def test_signals_abort_a_run_in_the_window(self):
        # Started from a terminal, the window's run stops on its signals as a
        # terminal run does.
        self.settings(Folder=self.out)
        aborts_on_signals(self, BINARY, self.env)

    def test_a_run_the_system_gives_no_thread_still_aborts_on_signals(self):
        # The window was made before its thread was refused: what it set up
        # for the signals must not swallow them once the run is on the terminal.
        self.settings(Folder=self.out)
        aborts_on_signals(self, BINARY, self.env, b"no thread for the run", without_threads=True)

    def test_the_summary_opens_the_folder_and_closes(self):
        # Open folder starts the desktop's opener: a stand-in on PATH here.
        stubs = os.path.join(self.tmp, "bin")
        opened = os.path.join(self.tmp, "opened")
        os.makedirs(stubs)
        # It writes under another name and moves the file into place, so
        # that the file the test waits for never appears before its line.
        with open(os.path.join(stubs, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.part" && mv "%s.part" "%s"\n' % (opened, opened, opened))
        os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
        self.env["PATH"] = stubs + os.pathsep + self.env["PATH"]
        self.settings(Folder=self.out)
        p = self.start(self.src)
        try:
            line = wait_for_summary(self, p)
            (window,) = self.display.windows(TITLE)
            self.display.screenshot(os.path.join(ARTIFACTS, "linux-summary-window.png"))
            (archive,) = self.archives()
            self.assertTrue(line.endswith(": " + archive), line)
            # Close has the focus; the button before it is Open folder.
            self.display.key(window, "shift+Tab")
            self.display.key(window, "space")
            wait_for_file(self, opened, p)
            with open(opened) as f:
                self.assertEqual(f.read(), os.path.dirname(archive) + "\n")
            self.display.key(window, "Tab")
            self.display.key(window, "Return")
            p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0)
        self.assertEqual(self.display.windows(TITLE), [])
        check_readers(self, archive, self.files, self.src.lstrip("/") + "/")

    def test_the_summary_closes_itself_after_10_seconds_unless_a_key_is_pressed(self):
        # The summary is seen on standard error at most a poll's interval
        # after it appears, and the window starts its 10 seconds after that.
        self.settings(Folder=self.out)
        p = self.start(self.src)
        try:
            wait_for_summary(self, p)
            seen = time.monotonic()
            self.assertEqual(len(self.display.windows(TITLE)), 1)
            # A bound on a hang, not a measure: the window must close itself.
            p.wait(timeout=120)
            closed = time.monotonic()
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.display.windows(TITLE), [])
        self.assertGreaterEqual(closed - seen, 10 - 0.5, "the summary stays 10 seconds")

        # A key pressed while it shows: the user is reading it, and it stays
        # until Close is clicked.
        p = self.start(self.src)
        try:
            wait_for_summary(self, p)
            (window,) = self.display.windows(TITLE)
            self.display.key(window, "shift")
            with self.assertRaises(subprocess.TimeoutExpired, msg="the summary stays open after a key press"):
                p.wait(timeout=15)
            self.assertEqual(self.display.windows(TITLE), [window])
            _, _, width, height = self.display.geometry(window)
            # Close is the last button, at the window's lower right corner.
            self.display.click(window, width - 40, height - 25)
            p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.display.windows(TITLE), [])

    def test_abort_button_deletes_the_archive_and_close_is_ignored(self):
        self.settings(Folder=self.out)
        make_large_tree(self.src, files=600)
        p = self.start(self.src)
        # Closing mid-run would leave the run going without a window; the
        # Abort button sits at the right end of the window.
        abort_mid_run(self, self.display, TITLE, p, self.out, os.path.join(ARTIFACTS, "linux-progress-window.png"),
                      close_keys=[], abort_at=lambda width, height: (width - 30, height // 2), exit_code=130)
        # The folder that the run made for the archive goes with it.
        self.assertEqual(os.listdir(self.out), [])

    def test_message_waits_for_ok(self):
        folder = os.path.join(self.tmp, "no", "such", "folder")
        self.settings(Folder=folder)
        err = answer_one_message(self, self.display, TITLE, self.start(self.src), exit_code=1, close_key="Return")
        # What failed, where, and why.
        self.assertIn("Cannot create the folder %s: No such file or directory"
                      % os.path.join(folder, os.path.basename(self.src)), err)
        self.assertEqual(self.archives(), [])

    def settings_window(self, program):
        windows = self.display.wait_for_windows(SETTINGS_TITLE, process=program)
        self.assertEqual(len(windows), 1, "the settings window appears")
        return windows[0]

    def finish(self, program):
        try:
            program.wait(timeout=300)
        finally:
            if program.poll() is None:
                program.kill()
        return program.returncode

    def write_settings_file(self, content, mode):
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(self.settings_file, "w") as f:
            f.write(content)
        os.chmod(self.settings_file, mode)

    def test_started_without_a_path_the_settings_window_writes_the_settings(self):
        before = "# my own note\n\nFolder=default\n"
        self.write_settings_file(before, 0o644)
        p = self.start()
        window = self.settings_window(p)
        self.display.type(window, "f", self.out)
        self.display.type(window, "p", "pass word")
        self.display.type(window, "o", "pass word")
        self.assertFalse(self.display.shows_color(PROBLEM_COLOR), "no problem is shown before Save")
        # What cannot be saved is said on its field, and nothing is written:
        # one field wrong at a time, so that each is seen to be said, and
        # mended again, so that its problem goes before the next.
        for what, mnemonic, wrong, right in (("passwords that differ", "o", "pass wort", "pass word"),
                                             ("a Keep too large", "k", "12345", "3"),
                                             ("a path in Exclude folders", "d", "big/sub", "big; sub"),
                                             ("a relative Folder", "f", "Backups", self.out)):
            with self.subTest(what):
                self.display.type(window, mnemonic, wrong)
                self.display.key(window, "alt+s")
                self.assertTrue(self.display.wait_for_color(PROBLEM_COLOR, process=p), "the problem is shown")
                if mnemonic == "o":
                    self.display.screenshot(os.path.join(ARTIFACTS, "linux-settings-window-problem.png"))
                self.assertEqual(self.display.windows(SETTINGS_TITLE), [window], "the window stays open")
                with open(self.settings_file, "rb") as f:
                    self.assertEqual(f.read(), before.encode(), "the settings file is unchanged")
                self.assertEqual(stat.S_IMODE(os.stat(self.settings_file).st_mode), 0o644)
                self.display.type(window, mnemonic, right)
                self.assertTrue(self.display.wait_for_color(PROBLEM_COLOR, present=False, process=p),
                                "the problem goes once its field is changed")

        self.display.key(window, "alt+a")  # Strong (AES-256)
        self.display.type(window, "d", "big; sub")
        self.display.key(window, "alt+u")  # also the folders whose names begin with a full stop
        self.display.type(window, "k", "3")
        self.display.key(window, "alt+r")  # no check by reading back
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-settings-window.png"))
        self.display.key(window, "alt+s")
        self.assertEqual(self.finish(p), 0, p.stderr)
        self.assertEqual(self.display.windows(SETTINGS_TITLE), [])

        # Readable by the user alone; the lines the window does not own stay.
        self.assertEqual(stat.S_IMODE(os.stat(self.settings_file).st_mode), 0o600)
        with open(self.settings_file) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines, ["# my own note", "", "Folder=" + self.out, "Password=pass word",
                                 "Encryption=AES-256", "Exclude=", "Include=", "ExcludeFolders=big; sub",
                                 "DotFolders=1", "Keep=3", "Verify=0"])

        # The next run takes them: AES, the folders named left out, and .git
        # entered.
        r = subprocess.run([BINARY, self.src], env=self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stderr.startswith(b"Tovik Backup: Backed up "), r.stderr)
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        files = {name: data for name, data in self.files.items() if not name.startswith(("big/", "sub/"))}
        files[".git/config"] = b"not backed up\n"
        (archive,) = self.archives()
        _, seen = check_aes_readers(self, archive, files, self.src.lstrip("/") + "/", "pass word")
        self.assertEqual(seen, set(files))

    def test_the_settings_file_is_synced_before_it_replaces_the_old_one(self):
        # A power cut after the rename must find the new settings or the old
        # ones, never an empty file under the settings' name: the temporary
        # file's bytes are on the disk before its name replaces the old, and
        # the folder (which holds the new name) after. strace -y names each
        # descriptor's file; the window is driven as a user does.
        self.write_settings_file("Folder=default\n", 0o600)
        folder = os.path.dirname(self.settings_file)
        trace = os.path.join(self.tmp, "trace")
        p = Program(["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                     "-e", "signal=none", BINARY], self.env, self.tmp)
        window = self.settings_window(p)
        self.display.type(window, "f", self.out)
        self.display.key(window, "alt+s")
        self.assertEqual(self.finish(p), 0, p.stderr)
        with open(self.settings_file) as f:
            self.assertIn("Folder=" + self.out, f.read().splitlines())
        calls = []
        with open(trace) as f:
            for line in f:
                m = re.match(r"\d+ +(\w+)\((.*)\) += (-?\d+)", line)
                if not m or folder not in m.group(2):
                    continue
                name, args = m.group(1), m.group(2)
                if name in ("fsync", "fdatasync"):
                    (path,) = re.findall(r"<([^>]*)>", args)
                    calls.append((name, os.path.relpath(path, folder)))
                else:
                    names = [os.path.relpath(n, folder) for n in re.findall(r'"([^"]*)"', args)]
                    calls.append(("rename", *names))
        renames = [call for call in calls if call[0] == "rename"]
        self.assertEqual(len(renames), 1, calls)
        temporary = renames[0][1]
        self.assertTrue(temporary.startswith(".settings."), calls)
        self.assertEqual(calls, [("fsync", temporary), ("rename", temporary, "settings"), ("fsync", ".")])

    def test_without_a_backup_folder_the_window_asks_and_the_backup_goes_on(self):
        self.write_settings_file("Folder=default\n", 0o600)
        p = self.start(self.src)
        window = self.settings_window(p)
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-settings-window-no-folder.png"))
        self.display.type(window, "f", self.out)
        self.display.key(window, "Return")
        self.assertEqual(self.finish(p), 0, p.stderr)
        self.assertIn(b"Please set the backup folder!", p.stderr)
        (archive,) = self.archives()
        _, seen = check_readers(self, archive, self.files, self.src.lstrip("/") + "/")
        self.assertEqual(seen, set(self.files))

    def start_accessible(self):
        """The program without a path, its widgets on the accessibility bus:
        the program, its settings window on the display and on the bus."""
        bus, missing = accessibility.shared_bus()
        if bus is None:
            skip_test(self, missing)
        self.env = bus.env(self.env)
        p = self.start()
        window = self.settings_window(p)
        dialog = bus.window(p, SETTINGS_TITLE)
        self.assertIsNotNone(dialog, "the settings window is shown on the accessibility bus")
        return p, window, dialog

    def test_show_reveals_the_password_and_the_encryption_choice_needs_one(self):
        # Read as a screen reader reads the window: the fields by their
        # names, whether they are masked (their role, and the text they
        # show), whether the choices are offered (sensitive and enabled).
        self.write_settings_file("Folder=%s\n" % self.out, 0o600)
        p, window, dialog = self.start_accessible()
        try:
            def one(name, *roles):
                found = find_all(dialog, name, roles)
                self.assertEqual(len(found), 1, (name, found))
                return found[0]

            entry = (Atspi.Role.PASSWORD_TEXT, Atspi.Role.TEXT)
            fields = [one(name, *entry) for name in ("Password", "Confirm password")]
            show = one("Show", Atspi.Role.CHECK_BOX)
            choices = [one(name, Atspi.Role.RADIO_BUTTON) for name in ("Compatible (ZipCrypto)", "Strong (AES-256)")]

            def offered():
                return [{Atspi.StateType.SENSITIVE, Atspi.StateType.ENABLED} <= states(c) for c in choices]

            def masked():
                return [(f.get_role() == Atspi.Role.PASSWORD_TEXT, text(f) != "pass word") for f in fields]

            # Without a password nothing is encrypted: the choice is not
            # offered until one is entered, and not once it is gone again.
            for what, typed, expected in (("none yet", None, [False, False]),
                                          ("entered", "pass word", [True, True]),
                                          ("cleared", "", [False, False]),
                                          ("entered again", "pass word", [True, True])):
                with self.subTest(password=what):
                    if typed is not None:
                        self.display.type(window, "p", typed)
                    self.assertTrue(wait_until(lambda: offered() == expected, p), (offered(), expected))
            self.display.type(window, "o", "pass word")
            self.assertTrue(wait_until(lambda: len(text(fields[1])) == len("pass word"), p))

            # Show shows both password fields, and masks them again.
            for what, checked, expected in (("masked at first", False, [(True, True)] * 2),
                                            ("shown", True, [(False, False)] * 2),
                                            ("masked again", False, [(True, True)] * 2)):
                with self.subTest(what):
                    if what != "masked at first":
                        self.display.key(window, "alt+h")
                    self.assertTrue(wait_until(lambda: masked() == expected, p), (masked(), expected))
                    self.assertEqual(Atspi.StateType.CHECKED in states(show), checked)
                    self.assertEqual([len(text(f)) for f in fields], [len("pass word")] * 2)
            self.display.key(window, "Escape")
            self.assertEqual(self.finish(p), 0, p.stderr)
        finally:
            if p.poll() is None:
                p.kill()
        with open(self.settings_file) as f:
            self.assertEqual(f.read(), "Folder=%s\n" % self.out)

    def test_cancel_ends_the_run_and_writes_nothing(self):
        self.write_settings_file("Folder=default\n", 0o600)
        p = self.start(self.src)
        window = self.settings_window(p)
        # Browse... opens the system's folder chooser over the window.
        self.display.key(window, "alt+b")
        choosers = self.display.wait_for_windows("Choose the backup folder", process=p)
        self.assertEqual(len(choosers), 1, "the folder chooser appears")
        self.display.key(choosers[0], "Escape")
        self.display.type(window, "f", self.out)
        self.display.key(window, "Escape")
        self.assertEqual(self.finish(p), 1, p.stderr)
        self.assertEqual(self.archives(), [])
        with open(self.settings_file) as f:
            self.assertEqual(f.read(), "Folder=default\n")


if __name__ == "__main__":
    unittest.main()
