"""The Linux program's GTK windows on a private X display: the progress
window appears with its title and bar (a screenshot is kept), Abort clicked
with the mouse aborts the run, close requests are ignored while it runs, and
messages wait for OK, the summary closes itself after 10 seconds unless a key
was pressed, offers to remember its folder and writes the choice when it
closes, a run the system gives no thread goes on in the terminal and
still aborts on signals; the main window, opened without a path, lists the
remembered folders with their last backups, adds folders through the picker
and by a drop, backs them up in turn, opens the last backup, shows it in
its folder through the desktop's file manager on the session bus, removes a
folder without touching the disk, has its main actions in its header bar,
and is used with Tab and named for screen readers, fitting the screen at 100 %
and at 200 %; the settings window,
driven from the keyboard by its mnemonics, opens from the main window and
over it when no backup folder is set, refuses
what it cannot save one field at a time, leaving the file as it was, and
writes the settings file the next run uses, synced before its name replaces
the old one; read through its accessibility interface, its Show reveals the
password and masks it again, and its encryption choice is offered only while
a password is entered."""
import fcntl
import os
import re
import select
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import accessibility
from accessibility import Atspi, descendants, find_all, states, text, wait_until
from desktop import Display, Program, abort_mid_run, answer_one_message, close_summary_once_shown, wait_for_summary
from fixtures import (BackupTestCase, aborts_on_signals, check_aes_readers, check_readers,
                      make_large_tree, read_until, skip_test, wait_for_archive, wait_for_file)

BINARY = os.environ["TOVIK_BINARY"]
ARTIFACTS = os.environ.get("TOVIK_ARTIFACTS", tempfile.gettempdir())
TITLE = "Tovik Backup"
SETTINGS_TITLE = "Tovik Backup settings"
# The colour in which the settings window says what is wrong with a field.
PROBLEM_COLOR = (0xC0, 0x1C, 0x28)



def recording_opener(test):
    """Puts a stand-in for the desktop's opener (xdg-open) first on the
    PATH of test.env; each call writes its arguments, one to a line, into the
    file whose path it returns. It writes under another name and moves the
    file into place, so that the file the test waits for never appears
    before its lines."""
    stubs = os.path.join(test.tmp, "bin")
    opened = os.path.join(test.tmp, "opened")
    os.makedirs(stubs)
    with open(os.path.join(stubs, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.part" && mv "%s.part" "%s"\n' % (opened, opened, opened))
    os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
    test.env["PATH"] = stubs + os.pathsep + test.env["PATH"]
    # The desktop's associations name a program for zip files and folders,
    # as a desktop's archive and file managers do.
    applications = os.path.join(test.tmp, "data", "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "tovik-test-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Opener\nExec=%s %%f\n"
                "MimeType=application/zip;inode/directory;\n" % os.path.join(stubs, "xdg-open"))
    # The index a desktop's package tools keep, which GIO reads the types from.
    with open(os.path.join(applications, "mimeinfo.cache"), "w") as f:
        f.write("[MIME Cache]\napplication/zip=tovik-test-opener.desktop;\ninode/directory=tovik-test-opener.desktop;\n")
    test.env["XDG_DATA_HOME"] = os.path.dirname(applications)
    return opened


def without_associations(test):
    """test.env as a desktop that names no program for any type: the system's
    data only for what GTK needs (its settings' schemas, the types of files,
    the icons), no associations of the user's or of the system's."""
    share = os.path.join(test.tmp, "share")
    os.makedirs(share)
    for name in ("glib-2.0", "mime", "icons", "themes"):
        if os.path.exists(os.path.join("/usr/share", name)):
            os.symlink(os.path.join("/usr/share", name), os.path.join(share, name))
    test.env.update(XDG_DATA_DIRS=share, XDG_DATA_HOME=os.path.join(test.tmp, "no-data"),
                    XDG_CONFIG_DIRS=os.path.join(test.tmp, "no-config"))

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
        opened = recording_opener(self)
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
            self.click_close(window)
            p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.display.windows(TITLE), [])

    def click_close(self, window):
        """Clicks the summary's Close: the last button, at the window's lower
        right corner."""
        _, _, width, height = self.display.geometry(window)
        self.display.click(window, width - 40, height - 25)

    def remembered(self):
        """The Folders value of the settings file, or None without one."""
        with open(self.settings_file) as f:
            for line in f.read().splitlines():
                if line.startswith("Folders="):
                    return line[len("Folders="):]
        return None

    def test_the_summary_offers_to_remember_the_folder(self):
        # Read through the accessibility interface: the box, its state, and
        # what closing the summary then wrote. An empty list: ticked at
        # first, and Close (Enter: it has the focus) adds the folder. A
        # list of others: unticked, and closed so, nothing is written;
        # ticked by its access key (which gives the box the focus) and
        # Close then clicked, the folder is added.
        bus, missing = accessibility.shared_bus()
        if bus is None:
            skip_test(self, missing)
        self.env = bus.env(self.env)
        other = os.path.join(self.tmp, "Other")
        os.makedirs(other)
        for what, listed, keys, ticked, close, expected in (
                ("an empty list", None, [], True, "Return", self.src),
                ("a list of others, left unticked", other, [], False, "Return", other),
                ("a list of others, ticked", other, ["alt+r"], True, "click", other + ";" + self.src)):
            with self.subTest(what):
                values = dict(Folder=self.out) if listed is None else dict(Folder=self.out, Folders=listed)
                self.settings(**values)
                p = self.start(self.src)
                try:
                    wait_for_summary(self, p)
                    (window,) = self.display.windows(TITLE)
                    node = bus.window(p, TITLE)
                    self.assertIsNotNone(node, "the window is shown on the accessibility bus")
                    boxes = []
                    self.assertTrue(wait_until(lambda: boxes.extend(
                        find_all(node, "Remember this folder", [Atspi.Role.CHECK_BOX])) or boxes, p))
                    (box,) = boxes
                    self.assertEqual(Atspi.StateType.CHECKED in states(box), listed is None)
                    for key in keys:
                        self.display.key(window, key)
                    self.assertTrue(wait_until(lambda: (Atspi.StateType.CHECKED in states(box)) == ticked, p))
                    if close == "Return":
                        self.display.key(window, "Return")
                    else:
                        self.click_close(window)
                    p.wait(timeout=60)
                finally:
                    if p.poll() is None:
                        p.kill()
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.remembered(), expected)
        # The folder is listed now: the summary offers nothing.
        p = self.start(self.src)
        try:
            wait_for_summary(self, p)
            node = bus.window(p, TITLE)
            self.assertIsNotNone(node)
            self.assertTrue(wait_until(lambda: find_all(node, "Close", [Atspi.Role.PUSH_BUTTON]), p))
            self.assertEqual([b for b in find_all(node, "Remember this folder", [Atspi.Role.CHECK_BOX])
                              if Atspi.StateType.SHOWING in states(b)], [])
            (window,) = self.display.windows(TITLE)
            self.display.key(window, "Return")
            p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.remembered(), other + ";" + self.src)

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

    def test_a_signal_ends_a_run_whatever_dialog_it_waits_on(self):
        # The session's logout (SIGHUP) or `systemctl --user stop` (SIGTERM),
        # once, while the run waits on a dialog: the dialog closes and the run
        # ends as aborted, leaving nothing.
        missing = os.path.join(self.tmp, "no", "such", "folder")
        cases = [("the backup folder asked for", "default", SETTINGS_TITLE, 1, signal.SIGTERM),
                 ("a message", missing, TITLE, 2, signal.SIGHUP)]
        for what, folder, title, count, sig in cases:
            with self.subTest(what):
                self.settings(Folder=folder)
                p = self.start(self.src)
                try:
                    self.display.wait_for_windows(title, count=count, process=p)
                    os.kill(p.pid, sig)
                    # A bound on a hang, not a measure.
                    p.wait(timeout=60)
                finally:
                    if p.poll() is None:
                        p.kill()
                self.assertEqual(p.returncode, 130, p.stderr)
                self.assertEqual(self.archives(), [])

    def test_message_waits_for_ok(self):
        folder = os.path.join(self.tmp, "no", "such", "folder")
        self.settings(Folder=folder)
        err = answer_one_message(self, self.display, TITLE, self.start(self.src), exit_code=1, close_key="Return")
        # What failed, where, and why.
        self.assertIn("The backup folder %s is not connected: connect the drive that holds it, or choose another "
                      "backup folder." % folder, err)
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

    def close_main_window(self, program):
        """Closes the main window as a window manager's close box does; the
        program's exit status."""
        (main,) = self.display.wait_for_windows(TITLE, process=program)
        self.display.request_close(main)
        return self.finish(program)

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
                                             ("a Keep too large", "n", "12345", "3"),
                                             ("months in words", "g", "a year", "12"),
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
        self.display.type(window, "n", "3")
        self.display.type(window, "g", "12")  # by age, and a year of months
        self.display.key(window, "alt+r")  # no check by reading back
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-settings-window.png"))
        self.display.key(window, "alt+s")
        self.assertTrue(wait_until(lambda: self.display.windows(SETTINGS_TITLE) == [], p), "the settings window closes")
        self.assertEqual(self.close_main_window(p), 0, p.stderr)

        # Readable by the user alone; the lines the window does not own stay.
        self.assertEqual(stat.S_IMODE(os.stat(self.settings_file).st_mode), 0o600)
        with open(self.settings_file) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines, ["# my own note", "", "Folder=" + self.out, "Password=pass word",
                                 "Encryption=AES-256", "Exclude=", "Include=", "ExcludeFolders=big; sub",
                                 "DotFolders=1", "Keep=age", "KeepMonths=12", "Verify=0"])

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

    def test_a_backup_folder_typed_with_a_tilde_is_saved_as_the_home_folder_it_stands_for(self):
        self.env["HOME"] = self.tmp
        self.write_settings_file("Folder=default\n", 0o600)
        p = self.start()
        window = self.settings_window(p)
        self.display.type(window, "f", "~/" + os.path.basename(self.out))
        self.display.key(window, "alt+s")
        self.assertTrue(wait_until(lambda: self.display.windows(SETTINGS_TITLE) == [], p), "the settings window closes")
        self.assertEqual(self.close_main_window(p), 0, p.stderr)
        with open(self.settings_file) as f:
            self.assertIn("Folder=" + self.out, f.read().splitlines())

    def test_a_backup_folder_not_made_yet_is_offered_to_be_created(self):
        self.write_settings_file("Folder=default\n", 0o600)
        missing = os.path.join(self.tmp, "New backups")
        p = self.start()
        window = self.settings_window(p)
        self.display.type(window, "f", missing)
        self.display.key(window, "alt+s")
        self.assertTrue(wait_until(lambda: len(self.display.windows(SETTINGS_TITLE)) == 2, p), "Save asks")
        (question,) = [w for w in self.display.windows(SETTINGS_TITLE) if w != window]
        self.display.key(question, "Return")  # Create
        self.assertTrue(wait_until(lambda: self.display.windows(SETTINGS_TITLE) == [], p), "the settings window closes")
        self.assertEqual(self.close_main_window(p), 0, p.stderr)
        self.assertTrue(os.path.isdir(missing))
        with open(self.settings_file) as f:
            self.assertIn("Folder=" + missing, f.read().splitlines())

    def test_a_problem_goes_once_a_change_to_another_field_mends_it(self):
        self.write_settings_file("Folder=default\n", 0o600)
        p = self.start()
        window = self.settings_window(p)
        self.display.type(window, "f", self.out)
        # Each problem mended from elsewhere than its own field: the
        # password typed as it was confirmed; every backup kept rather
        # than a count too large.
        for what, wrong, mend in (("passwords that differ", (("p", "pass word"), ("o", "pass wort")),
                                   lambda: self.display.type(window, "p", "pass wort")),
                                  ("a Keep too large", (("n", "12345"),), lambda: self.display.key(window, "alt+l"))):
            with self.subTest(what):
                for mnemonic, text in wrong:
                    self.display.type(window, mnemonic, text)
                self.display.key(window, "alt+s")
                self.assertTrue(self.display.wait_for_color(PROBLEM_COLOR, process=p), "the problem is shown")
                mend()
                self.assertTrue(self.display.wait_for_color(PROBLEM_COLOR, present=False, process=p),
                                "the problem goes once another field mended it")
        self.display.key(window, "alt+s")
        self.assertTrue(wait_until(lambda: self.display.windows(SETTINGS_TITLE) == [], p), "the settings window closes")
        self.assertEqual(self.close_main_window(p), 0, p.stderr)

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
        self.assertTrue(wait_until(lambda: self.display.windows(SETTINGS_TITLE) == [], p), "the settings window closes")
        self.assertEqual(self.close_main_window(p), 0, p.stderr)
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
        """The program without a path, its widgets on the accessibility bus,
        and Settings… chosen in its main window: the program, its settings
        window on the display and on the bus."""
        bus, missing = accessibility.shared_bus()
        if bus is None:
            skip_test(self, missing)
        self.env = bus.env(self.env)
        p = self.start()
        (main,) = self.display.wait_for_windows(TITLE, process=p)
        self.display.key(main, "alt+s")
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
            self.assertTrue(wait_until(lambda: self.display.windows(SETTINGS_TITLE) == [], p))
            self.assertEqual(self.close_main_window(p), 0, p.stderr)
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


# The main window's controls as a screen reader names them, in the order Tab
# reaches them from the list: the list and what is done with its selected
# folders, the schedule's (without a systemd user manager, as here, its
# switches are left alone: they take no focus), then the header bar's main
# actions.
MAIN_CONTROLS = ["Folders backed up", "Remove", "Restore…", "Open the last backup", "Show in folder",
                 "Reminder after days without a complete backup (0: never)", "Last runs", "Add folder…",
                 "Settings…", "Back up now"]
WHEN = r"today at \d\d:\d\d|yesterday at \d\d:\d\d"
SIZE = r"\d[\d.,]* (bytes|KB|MB)"


class MainWindowTest(BackupTestCase):
    """The window a start without a path opens, on a screen of 1366×768 (the
    smallest it must fit at 100 %): two remembered folders, `src` and
    `photos`."""
    temp_prefix = "tovik-gtk-main-"

    @classmethod
    def setUpClass(cls):
        cls.display = Display(1366, 768)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        super().setUp()
        self.photos = os.path.join(self.tmp, "Photos")
        os.makedirs(self.photos)
        with open(os.path.join(self.photos, "beach.jpg"), "wb") as f:
            f.write(b"not really a picture\n" * 100)
        # The file chooser keeps its size and places in GSettings: in
        # memory here, not in a dconf of whoever runs the tests.
        self.env = self.linux_env(self.display.env())
        self.env.update(NO_AT_BRIDGE="1", ASAN_OPTIONS="detect_leaks=0", GSETTINGS_BACKEND="memory", HOME=self.tmp)
        # No file manager of the session answers Show in folder.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # No systemd user manager either: the schedule says it cannot be kept.
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.tmp, "runtime")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.settings(Folder=self.out, Folders=";".join([self.src, self.photos]))

    def back_up(self, folder):
        """A backup made as a terminal run makes it; its archive."""
        before = set(self.archives())
        r = subprocess.run([BINARY, folder], env=self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        (made,) = set(self.archives()) - before
        return made

    def start(self, display=None, accessible=False, args=(), count=1):
        """The program without a path (or with `args`): the program, its main
        window on the display, and, when `accessible`, the window on the
        accessibility bus. `count`: the windows of the title to wait for (a
        message over the window as well)."""
        display = display or self.display
        env = dict(self.env, DISPLAY=display.name)
        if accessible:
            bus, missing = accessibility.shared_bus()
            if bus is None:
                skip_test(self, missing)
            env = bus.env(env)
        p = Program([BINARY, *args], env, self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        windows = display.wait_for_windows(TITLE, count=count, process=p)
        self.assertEqual(len(windows), count, ("the main window appears", p.stderr_so_far()))
        windows = [w for w in windows if not display.is_transient(w)]
        node = None
        if accessible:
            node = bus.window(p, TITLE)
            self.assertIsNotNone(node, "the main window is shown on the accessibility bus")
        return p, windows[0], node

    def close(self, program, window, display=None):
        (display or self.display).request_close(window)
        program.wait(timeout=120)
        self.assertEqual(program.returncode, 0, program.stderr)

    def fits(self, display, window, width, height):
        x, y, w, h = display.geometry(window)
        self.assertTrue(0 <= x and 0 <= y and x + w <= width and y + h <= height,
                        ("on the screen", (x, y, w, h), (width, height)))

    def remembered(self):
        with open(self.settings_file) as f:
            for line in f.read().splitlines():
                if line.startswith("Folders="):
                    return line[len("Folders="):].split(";") if line != "Folders=" else []
        return []

    @staticmethod
    def table(window):
        (found,) = [t for role in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE)
                    for t in find_all(window, "Folders backed up", [role])]
        return found

    @staticmethod
    def rows(table):
        """The list's cells as shown: a row of four per folder."""
        return [[Atspi.Table.get_accessible_at(table, r, c).get_name() for c in range(Atspi.Table.get_n_columns(table))]
                for r in range(Atspi.Table.get_n_rows(table))]

    def assert_rows(self, table, program, expected):
        """Waits until the rows match `expected`: per row, a pattern per cell."""
        def read():
            try:
                return self.rows(table)
            except accessibility.GLib.Error as e:
                # The window rebuilt the list while it was read (a run
                # ended): a cell asked for is gone. The next read sees the
                # new rows.
                return str(e)

        def match():
            rows = read()
            return isinstance(rows, list) and len(rows) == len(expected) and all(
                re.fullmatch(pattern, cell) for row, patterns in zip(rows, expected)
                for cell, pattern in zip(row, patterns))
        self.assertTrue(wait_until(match, program), (read(), expected))

    def select_first_row(self, window):
        """Home in the list, then Space: the first row is the cursor's, and
        selected (Home alone selects nothing where the cursor is already
        there, as it is once the list has had the focus)."""
        self.display.key(window, "alt+f")
        self.display.key(window, "Home")
        self.display.key(window, "space")

    def test_the_list_shows_each_folders_last_backup_from_its_archives(self):
        archive = self.back_up(self.src)
        p, window, node = self.start(accessible=True)
        table = self.table(node)
        self.assert_rows(table, p, [[re.escape(self.src), WHEN, SIZE, "yes"],
                                    [re.escape(self.photos), "never", "", ""]])
        # The size is the archive's, in the summary's words.
        self.assertEqual(self.rows(table)[0][2], size_text(os.path.getsize(archive)))
        # Below the list, the room the backups have.
        space = re.escape(self.out) + r" has [\d.]+ [KMGT]B free; the backups of these folders take " + \
            re.escape(size_text(os.path.getsize(archive))) + r"\."
        self.assertTrue(any(re.fullmatch(space, label) for label in self.labels(node)), self.labels(node))
        self.fits(self.display, window, 1366, 768)
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-main-window.png"))
        self.close(p, window)

    def test_at_200_percent_the_windows_fit_a_1920_by_1080_screen(self):
        self.back_up(self.src)
        display = Display(1920, 1080)
        self.addCleanup(display.close)
        self.env["GDK_SCALE"] = "2"
        p, window, node = self.start(display, accessible=True)
        self.fits(display, window, 1920, 1080)
        display.screenshot(os.path.join(ARTIFACTS, "linux-main-window-200.png"))
        display.key(window, "alt+s")
        (settings,) = display.wait_for_windows(SETTINGS_TITLE, process=p)
        self.fits(display, settings, 1920, 1080)
        display.screenshot(os.path.join(ARTIFACTS, "linux-settings-window-200.png"))
        display.key(settings, "Escape")
        self.assertTrue(wait_until(lambda: display.windows(SETTINGS_TITLE) == [], p))
        # After Back up now over both folders and one gone: each one's line,
        # and the picked one's whole, still on the screen.
        missing = os.path.join(self.tmp, "Missing")
        self.settings(Folder=self.out, Folders=";".join([self.src, missing, self.photos]))
        # The window takes the list as the settings hold it now.
        table = self.table(node)
        self.assertTrue(wait_until(lambda: Atspi.Table.get_n_rows(table) == 3, p))
        display.key(window, "alt+b")
        self.assertTrue(wait_until(lambda: "3 folders backed up: 2 complete, 1 failed" in self.labels(node), p),
                        self.labels(node))
        display.screenshot(os.path.join(ARTIFACTS, "linux-main-window-batch-200.png"))
        self.fits(display, window, 1920, 1080)
        self.close(p, window, display)

    def test_folders_are_added_through_the_picker_and_by_a_drop(self):
        music, films = (os.path.join(self.tmp, name) for name in ("Music", "Films"))
        for folder in (music, films):
            os.makedirs(folder)
        p, window, _ = self.start()
        # Add folder… opens the system's folder picker; a path typed in it
        # is the folder chosen.
        self.display.key(window, "alt+a")
        (picker,) = self.display.wait_for_windows("Choose a folder to back up", process=p)
        self.display.key(picker, "ctrl+l")
        self.display.xdotool("windowfocus", "--sync", str(picker), "type", "--delay", "10", music)
        self.display.key(picker, "alt+a")
        self.assertTrue(wait_until(lambda: self.remembered() == [self.src, self.photos, music], p),
                        self.remembered())

        # A folder dragged from a file manager (a stand-in that offers it as
        # a file manager does, as text/uri-list) and dropped on the list.
        if subprocess.run([sys.executable, "-c", "import gi; gi.require_version('Gtk', '3.0'); "
                           "from gi.repository import Gtk"], capture_output=True).returncode != 0:
            skip_test(self, "no GTK for Python (python3-gi, gir1.2-gtk-3.0) for the stand-in file manager")
        source = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "drag_source.py"), films],
                                  env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: source.poll() is None and source.kill())
        (dragged,) = self.display.wait_for_windows("Drag source", process=source)
        sx, sy, sw, sh = self.display.geometry(dragged)
        wx, wy, ww, wh = self.display.geometry(window)
        start, end = (sx + sw // 2, sy + sh // 2), (wx + ww // 2, wy + wh // 3)
        self.display.xdotool("mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", "1")
        # In steps, as a hand moves: the drag starts past a few pixels.
        for step in range(1, 11):
            self.display.xdotool("mousemove", "--sync", str(start[0] + (end[0] - start[0]) * step // 10),
                                 str(start[1] + (end[1] - start[1]) * step // 10))
        # The button goes up once the list has taken the drag: before, the
        # drop would fall on nothing.
        ready, _, _ = select.select([source.stdout], [], [], 120)
        self.assertTrue(ready, "the list takes the drag")
        accepted = source.stdout.readline()
        self.display.xdotool("mouseup", "1")
        out, _ = source.communicate(timeout=120)
        # Taken as a copy: a move would have the file manager delete it.
        self.assertEqual((accepted, out), (b"accepted copy\n", b"copy\n"))
        self.assertTrue(wait_until(lambda: self.remembered() == [self.src, self.photos, music, films], p),
                        self.remembered())
        self.assertTrue(os.path.isdir(films))
        self.close(p, window)

    def test_a_path_typed_in_the_picker_and_confirmed_with_enter_is_the_folder_added(self):
        # Whatever folder of the picker's list is selected, and with the
        # separator that completing a folder's name leaves after it: the
        # folder typed, not one inside it.
        books = os.path.join(self.tmp, "Books")
        os.makedirs(os.path.join(books, "Novels"))
        for typed in (books, books + "/"):
            with self.subTest(typed=typed):
                self.settings(Folder=self.out, Folders=";".join([self.src, self.photos]))
                p, window, _ = self.start()
                self.display.key(window, "alt+a")
                (picker,) = self.display.wait_for_windows("Choose a folder to back up", process=p)
                self.display.key(picker, "Down")
                self.display.key(picker, "ctrl+l")
                self.display.xdotool("windowfocus", "--sync", str(picker), "type", "--delay", "10", typed)
                self.display.screenshot(os.path.join(ARTIFACTS, "linux-add-folder-typed%d.png" % len(typed)), picker)
                self.display.key(picker, "Return")
                self.assertTrue(wait_until(lambda: self.remembered() != [self.src, self.photos], p),
                                "a folder is added")
                self.assertEqual(self.remembered(), [self.src, self.photos, books])
                self.close(p, window)

    def test_back_up_now_makes_one_archive_per_folder_and_the_list_updates(self):
        p, window, node = self.start(accessible=True)
        table = self.table(node)
        self.assert_rows(table, p, [[re.escape(self.src), "never", "", ""], [re.escape(self.photos), "never", "", ""]])
        # Nothing selected: all of them, in turn.
        self.display.key(window, "alt+b")
        self.assert_rows(table, p, [[re.escape(self.src), WHEN, SIZE, "yes"],
                                    [re.escape(self.photos), WHEN, SIZE, "yes"]])
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-main-window-backed-up.png"))
        archives = sorted(self.archives())
        self.assertEqual([os.path.basename(os.path.dirname(a)) for a in archives], ["My Files", "Photos"])
        _, seen = check_readers(self, [a for a in archives if "/My Files/" in a][0], self.files,
                                self.src.lstrip("/") + "/")
        self.assertEqual(seen, set(self.files))
        # Each run's summary, in the window and on standard error.
        self.assertEqual(p.stderr_so_far().decode().count("Tovik Backup: Backed up "), 2)

        # The selected folder alone: one archive more, of it.
        self.select_first_row(window)
        self.display.key(window, "alt+b")
        self.assertTrue(wait_until(lambda: len(self.archives()) == 3, p), self.archives())
        self.assertTrue(wait_until(lambda: p.stderr_so_far().decode().count("Tovik Backup: Backed up ") == 3, p))
        self.assertEqual(len([a for a in self.archives() if "/My Files/" in a]), 2)
        self.close(p, window)

    def test_a_batch_with_a_missing_folder_ends_with_each_folders_outcome_and_no_box(self):
        # Three folders, the second gone since it was listed: each row ends
        # with its own outcome, without a message box that the others
        # would wait behind, and the pane with a line for each; nothing
        # says "Backing up" then.
        missing = os.path.join(self.tmp, "Missing")
        self.settings(Folder=self.out, Folders=";".join([self.src, missing, self.photos]))
        p, window, node = self.start(accessible=True)
        table = self.table(node)
        self.display.key(window, "alt+b")
        gone = "The folder to back up was not found: " + missing
        self.assert_rows(table, p, [[re.escape(self.src), WHEN, SIZE, "yes", ".*", "complete"],
                                    [re.escape(missing), "not found", "", "", ".*", "failed: " + re.escape(gone)],
                                    [re.escape(self.photos), WHEN, SIZE, "yes", ".*", "complete"]])
        heading = "3 folders backed up: 2 complete, 1 failed"
        self.assertTrue(wait_until(lambda: heading in self.labels(node), p), self.labels(node))
        self.assertEqual(self.display.windows(TITLE), [window], "no message box")
        labels = self.labels(node)
        done = r"Backed up [\d,]+ files? \(.*\) in .*"
        for line in (re.escape(self.src) + ": complete. " + done, re.escape(missing) + ": failed. " + re.escape(gone),
                     re.escape(self.photos) + ": complete. " + done):
            self.assertTrue(any(re.fullmatch(line, label) for label in labels), (line, labels))
        self.assertFalse([label for label in labels if "Backing up" in label], labels)
        # Once the batch has ended, everything can be used again.
        for control in ("Back up now", "Settings…"):
            (button,) = find_all(node, control, [Atspi.Role.PUSH_BUTTON])
            self.assertTrue(wait_until(lambda: Atspi.StateType.SENSITIVE in states(button), p), control)
        # The folder that failed is the one picked: all its run said, and
        # Open folder has no archive to open.
        (details,) = find_all(node, "Result", [Atspi.Role.LABEL])
        self.assertEqual(text(details), missing + ": failed. " + gone)
        (open_folder,) = [b for b in find_all(node, "Open folder", [Atspi.Role.PUSH_BUTTON])
                          if Atspi.StateType.SHOWING in states(b)]
        self.assertNotIn(Atspi.StateType.SENSITIVE, states(open_folder))
        self.fits(self.display, window, 1366, 768)
        self.display.screenshot(os.path.join(ARTIFACTS, "linux-main-window-batch.png"))
        self.close(p, window)

    def test_a_run_started_elsewhere_shows_in_its_row_during_and_after_it(self):
        # A run from a terminal, held at its archive folder's lock by
        # another process: the open window's row says it is backing up, and
        # once the lock is let go and the run ends, its new last backup.
        p, window, node = self.start(accessible=True)
        table = self.table(node)
        self.assert_rows(table, p, [[re.escape(self.src), "never", "", "", ".*", ""],
                                    [re.escape(self.photos), "never", "", "", ".*", ""]])
        folder = os.path.join(self.out, "My Files")
        os.makedirs(folder)
        holder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        try:
            run = subprocess.Popen([BINARY, self.src], env=self.linux_env(), stderr=subprocess.PIPE)
            self.addCleanup(run.stderr.close)
            self.addCleanup(lambda: run.poll() is None and run.kill())
            read_until(self, run.stderr, "Waiting for another backup of My Files to finish\u2026".encode(), run)
            self.assert_rows(table, p, [[re.escape(self.src), "never", "", "", ".*",
                                         r"(Backing up|Checking the backup)… \d+ %"],
                                        [re.escape(self.photos), "never", "", "", ".*", ""]])
        finally:
            os.close(holder)
        err = run.stderr.read()
        run.wait(timeout=120)
        self.assertEqual(run.returncode, 0, err)
        self.assert_rows(table, p, [[re.escape(self.src), WHEN, SIZE, "yes", ".*", "complete"],
                                    [re.escape(self.photos), "never", "", "", ".*", ""]])
        self.close(p, window)

    def test_without_a_backup_folder_it_is_asked_for_first(self):
        # At the start, over the main window; cancelled, then again by Back
        # up now, once for all the folders; saved, the backups go on.
        self.settings(Folder="default", Folders=";".join([self.src, self.photos]))
        p, window, _ = self.start()
        (settings,) = self.display.wait_for_windows(SETTINGS_TITLE, process=p)
        self.assertTrue(self.display.is_transient(settings), "over the main window")
        self.display.key(settings, "Escape")
        self.assertTrue(wait_until(lambda: self.display.windows(SETTINGS_TITLE) == [], p))
        self.display.key(window, "alt+b")
        (settings,) = self.display.wait_for_windows(SETTINGS_TITLE, process=p)
        self.display.type(settings, "f", self.out)
        self.display.key(settings, "Return")
        self.assertTrue(wait_until(lambda: p.stderr_so_far().decode().count("Tovik Backup: Backed up ") == 2, p))
        self.assertEqual(sorted(os.path.basename(os.path.dirname(a)) for a in self.archives()), ["My Files", "Photos"])
        self.assertEqual(p.stderr_so_far().decode().count("Please set the backup folder!"), 2)
        self.close(p, window)

    def test_a_signal_ends_the_program_whatever_dialog_is_open(self):
        # The settings window that a first start opens over the window, and
        # the message of a folder's last run: SIGTERM, as the session's
        # logout or `systemctl --user stop` sends it, closes it and the
        # program.
        missing = os.path.join(self.tmp, "Missing")
        self.settings(Folder=self.out, Folders=";".join([self.src, missing]))
        r = subprocess.run([BINARY, "--scheduled"], env=self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        # What opens, and the windows of the main window's title then.
        cases = [("the settings window", "default", (), 1),
                 ("a message", self.out, ("--show", missing), 2)]
        for what, folder, args, count in cases:
            with self.subTest(what):
                self.settings(Folder=folder, Folders=";".join([self.src, missing]))
                p, _, _ = self.start(args=args, count=count)
                if count == 1:
                    self.display.wait_for_windows(SETTINGS_TITLE, process=p)
                os.kill(p.pid, signal.SIGTERM)
                # A bound on a hang, not a measure.
                p.wait(timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.display.windows(TITLE), [])

    def test_open_the_last_backup_and_show_in_folder_call_the_desktops_opener(self):
        archive = self.back_up(self.src)
        # The desktop's opener: a stand-in on PATH that records each call.
        opened = recording_opener(self)
        p, window, _ = self.start()
        self.select_first_row(window)
        for key, expected in (("alt+o", archive), ("alt+w", os.path.dirname(archive))):
            with self.subTest(key):
                self.display.key(window, key)
                wait_for_file(self, opened, p)
                with open(opened) as f:
                    self.assertEqual(f.read(), expected + "\n")
                os.remove(opened)
        self.close(p, window)

    def test_open_and_show_in_folder_say_what_failed_where_no_program_opens_zip_files_or_folders(self):
        archive = self.back_up(self.src)
        opened = recording_opener(self)
        without_associations(self)
        p, window, _ = self.start(accessible=True)
        self.select_first_row(window)
        for key, message in (
                ("alt+o", "No program is set to open zip files: install an archive manager, or open the folder"),
                ("alt+w", "No program is set to open folders: install a file manager")):
            with self.subTest(key):
                self.display.key(window, key)
                self.assertTrue(wait_until(lambda: message in self.every_label(p), p), self.every_label(p))
                (box,) = [w for w in self.display.windows(TITLE) if self.display.is_transient(w)]
                self.display.key(box, "Return")
                self.assertTrue(wait_until(lambda: len(self.display.windows(TITLE)) == 1, p))
        self.close(p, window)
        self.assertFalse(os.path.exists(opened), "the opener is not called for what nothing opens")
        self.assertTrue(os.path.exists(archive))

    def every_label(self, program):
        """The labels of every window the program shows on the accessibility bus."""
        try:
            return [label for application in accessibility.children(Atspi.get_desktop(0))
                    if application.get_process_id() == program.pid
                    for window in accessibility.children(application) for label in self.labels(window)]
        except accessibility.GLib.Error:
            return []

    def test_show_in_folder_asks_the_file_manager_on_the_session_bus(self):
        # The desktop's file manager shows the archive selected in its
        # folder: a stand-in owns its name on a session bus of the test's
        # own, and the opener, which only opens the folder, is not called.
        archive = self.back_up(self.src)
        opened = recording_opener(self)
        bus, missing = accessibility.shared_bus()
        if bus is None:
            skip_test(self, missing)
        shown = os.path.join(self.tmp, "shown")
        manager = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "file_manager1.py"),
                                    shown], env=bus.env(self.env), stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (manager.kill(), manager.wait(), manager.stdout.close()))
        self.assertEqual(manager.stdout.readline(), "ready\n", "the stand-in file manager owns its name")
        p, window, _ = self.start(accessible=True)
        self.select_first_row(window)
        self.display.key(window, "alt+w")
        wait_for_file(self, shown, p)
        with open(shown) as f:
            self.assertEqual(f.read(), archive + "\n")
        self.close(p, window)
        self.assertFalse(os.path.exists(opened), "the opener is not called when the file manager answers")

    def test_remove_takes_the_folder_off_the_list_and_deletes_nothing(self):
        archive = self.back_up(self.src)
        before = {name: os.path.getsize(os.path.join(root, name))
                  for root, _, names in os.walk(self.tmp) for name in names if "config" not in root}
        p, window, _ = self.start()
        self.select_first_row(window)
        self.display.key(window, "alt+r")
        self.assertTrue(wait_until(lambda: self.remembered() == [self.photos], p), self.remembered())
        self.close(p, window)
        after = {name: os.path.getsize(os.path.join(root, name))
                 for root, _, names in os.walk(self.tmp) for name in names if "config" not in root}
        self.assertTrue(os.path.isfile(archive))
        self.assertEqual({k: v for k, v in after.items() if k in before}, before)

    def test_a_missing_folder_is_not_found_and_its_back_up_now_offers_remove(self):
        # Back up now of a folder that is gone asks where it went, or
        # whether it leaves the list, rather than a run that could only fail.
        missing = os.path.join(self.tmp, "Missing")
        self.settings(Folder=self.out, Folders=";".join([missing, self.photos]))
        p, window, node = self.start(accessible=True)
        table = self.table(node)
        self.assert_rows(table, p, [[re.escape(missing), "not found", "", ""], [re.escape(self.photos), "never", "", ""]])
        self.select_first_row(window)
        self.display.key(window, "alt+b")
        self.display.wait_for_windows(TITLE, count=2, process=p)
        (box,) = [w for w in self.display.windows(TITLE) if self.display.is_transient(w)]
        self.display.key(box, "alt+r")
        self.assertTrue(wait_until(lambda: self.remembered() == [self.photos], p), self.remembered())
        self.assertTrue(wait_until(lambda: self.display.windows(TITLE) == [window], p))
        self.assert_rows(table, p, [[re.escape(self.photos), "never", "", ""]])
        self.assertEqual(os.listdir(self.out) if os.path.isdir(self.out) else [], [])
        self.close(p, window)

    def test_a_located_folder_keeps_its_backups_found_in_its_row_and_its_restore_window(self):
        # Backed up, then moved: Locate… puts its new place in the list, and
        # the backup made where it was stays its last until one is made
        # there, and stays listed for restoring after that.
        archive = self.back_up(self.src)
        with zipfile.ZipFile(archive) as z:
            prefix = self.src.lstrip("/") + "/"
            top = sorted({name[len(prefix):].split("/")[0] for name in z.namelist() if name.startswith(prefix)})
        moved = os.path.join(self.tmp, "New", os.path.basename(self.src))
        os.makedirs(os.path.dirname(moved))
        os.rename(self.src, moved)
        p, window, node = self.start(accessible=True)
        table = self.table(node)
        size = re.escape(size_text(os.path.getsize(archive)))
        self.assert_rows(table, p, [[re.escape(self.src), "not found", size, "yes"],
                                    [re.escape(self.photos), "never", "", ""]])
        self.select_first_row(window)
        self.display.key(window, "alt+b")
        self.display.wait_for_windows(TITLE, count=2, process=p)
        (box,) = [w for w in self.display.windows(TITLE) if self.display.is_transient(w)]
        self.display.key(box, "alt+l")
        (picker,) = self.display.wait_for_windows("Choose a folder to back up", process=p)
        self.display.key(picker, "ctrl+l")
        self.display.xdotool("windowfocus", "--sync", str(picker), "type", "--delay", "10", moved)
        self.display.key(picker, "alt+s")
        self.assert_rows(table, p, [[re.escape(moved), WHEN, size, "yes"], [re.escape(self.photos), "never", "", ""]])
        self.assertEqual(self.remembered(), [moved, self.photos])
        with open(self.settings_file) as f:
            self.assertIn("LocatedFrom=%s;%s" % (moved, self.src), f.read().splitlines())

        # A run at the new place, keeping one archive: its own is the row's,
        # and Keep leaves the one made where the folder was alone.
        with open(self.settings_file, "a") as f:
            f.write("Keep=1\n")
        made = self.back_up(moved)
        self.assertTrue(os.path.isfile(archive))
        self.assert_rows(table, p, [[re.escape(moved), WHEN, re.escape(size_text(os.path.getsize(made))), "yes"],
                                    [re.escape(self.photos), "never", "", ""]])

        # Restore… lists both, the newest chosen; the older one's files are
        # named below the folder as they were below its old place.
        bus, _ = accessibility.shared_bus()
        (restore_button,) = find_all(node, "Restore…", [Atspi.Role.PUSH_BUTTON])
        Atspi.Action.do_action(restore_button, 0)
        restore = bus.window(p, "Restore from backup", timeout=60)
        self.assertIsNotNone(restore, p.stderr_so_far())
        (backups,) = [t for role in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE)
                      for t in find_all(restore, "Backups", [role])]
        self.assertTrue(wait_until(lambda: Atspi.Table.get_n_rows(backups) == 2, p), Atspi.Table.get_n_rows(backups))
        (files,) = [t for role in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE)
                    for t in find_all(restore, "Files in the backup", [role])]
        Atspi.Table.add_row_selection(backups, 1)

        def names():
            return sorted(Atspi.Table.get_accessible_at(files, r, 1).get_name()
                          for r in range(Atspi.Table.get_n_rows(files)))
        self.assertTrue(wait_until(lambda: names() == top, p), (names(), top))

        # A file of the older backup restored where it was: in the folder's
        # new place, not in the one its archive names, which is gone.
        lost = next(name for name in top if os.path.isfile(os.path.join(moved, name)))
        with open(os.path.join(moved, lost), "rb") as f:
            content = f.read()
        os.remove(os.path.join(moved, lost))
        for row in range(Atspi.Table.get_n_rows(files)):
            Atspi.Table.remove_row_selection(files, row)
        shown = [Atspi.Table.get_accessible_at(files, r, 1).get_name() for r in range(Atspi.Table.get_n_rows(files))]
        Atspi.Table.add_row_selection(files, shown.index(lost))
        (restore_files,) = find_all(restore, "Restore", [Atspi.Role.PUSH_BUTTON])
        self.assertTrue(wait_until(lambda: Atspi.StateType.SENSITIVE in states(restore_files), p), "Restore")
        Atspi.Action.do_action(restore_files, 0)
        self.assertTrue(wait_until(lambda: "Tovik Backup: Restored " in p.stderr_so_far().decode(errors="replace"),
                                   p, timeout=120), p.stderr_so_far())
        self.assertRegex(p.stderr_so_far().decode(errors="replace"),
                         r"Tovik Backup: Restored 1 file \(.*\) to %s in " % re.escape(moved))
        with open(os.path.join(moved, lost), "rb") as f:
            self.assertEqual(f.read(), content)
        self.assertFalse(os.path.exists(self.src), "nothing is made where the folder was")
        self.close(p, window)

    def test_closing_the_window_during_a_run_aborts_it(self):
        # Nothing of the run is left behind: not its unfinished archive, nor
        # the folder it made for it; the folders after it are not begun.
        make_large_tree(self.src, files=600)
        p, window, _ = self.start()
        self.display.key(window, "alt+b")
        wait_for_archive(self, self.out, p, min_size=50 << 20)
        self.display.request_close(window)
        p.wait(timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.display.windows(TITLE), [])
        self.assertEqual(os.listdir(self.out), [])

    def test_every_control_has_a_name_and_is_reached_with_tab(self):
        self.back_up(self.src)
        p, window, node = self.start(accessible=True)
        # A row with a backup selected: every control can be used.
        self.select_first_row(window)

        def focused():
            found = [n for n in descendants(node) if Atspi.StateType.FOCUSED in states(n)
                     and n.get_role() != Atspi.Role.TABLE_CELL]
            return found[0].get_name() if len(found) == 1 else None

        self.assertTrue(wait_until(lambda: focused() == MAIN_CONTROLS[0], p), focused())
        reached = []
        for _ in MAIN_CONTROLS:
            self.display.key(window, "Tab")
            expected = MAIN_CONTROLS[(len(reached) + 1) % len(MAIN_CONTROLS)]
            wait_until(lambda: focused() == expected, p, timeout=30)
            reached.append(focused())
        self.assertEqual(reached, MAIN_CONTROLS[1:] + MAIN_CONTROLS[:1])
        # Whatever takes the focus has a name a screen reader says.
        # (what is left alone, insensitive, takes none.)
        focusable = [n for n in descendants(node)
                     if {Atspi.StateType.FOCUSABLE, Atspi.StateType.SHOWING, Atspi.StateType.SENSITIVE} <= states(n)
                     and n.get_role() != Atspi.Role.TABLE_CELL]
        self.assertEqual(sorted(n.get_name() for n in focusable), sorted(MAIN_CONTROLS), [(n.get_role_name(), n.get_name(), n.get_parent().get_role_name()) for n in focusable])
        self.close(p, window)

    def test_the_main_actions_are_in_the_header_bar_with_the_title(self):
        # GNOME's place for them: beside the window's title, which the window
        # shows itself; what is done with the selected folders stays below
        # the list.
        p, window, node = self.start(accessible=True)
        titles = find_all(node, TITLE, [Atspi.Role.LABEL])
        self.assertEqual(len(titles), 1, "the window shows its title itself")
        # The smallest part of the window that holds the title and Back up
        # now: the header bar.
        bar = titles[0].get_parent()
        while not find_all(bar, "Back up now", [Atspi.Role.PUSH_BUTTON]):
            bar = bar.get_parent()
        held = {n.get_name() for n in descendants(bar) if n.get_role() == Atspi.Role.PUSH_BUTTON}
        self.assertLessEqual({"Add folder…", "Settings…", "Back up now"}, held)
        self.assertFalse(held & {"Remove", "Open the last backup", "Show in folder"}, held)
        self.assertEqual([n for n in descendants(bar) if n.get_name() == "Folders backed up"], [])
        self.close(p, window)


    # The schedule, the reminder and the last runs.
    def labels(self, node):
        # A label that goes while the tree is read (the window rebuilt its
        # rows or its results as a run ended) ends that read: the next one
        # reads the tree as it is now.
        for attempt in range(50):
            try:
                return [n.get_name() for n in descendants(node) if n.get_role() == Atspi.Role.LABEL]
            except accessibility.GLib.Error:
                if attempt == 49:
                    raise

    def setting(self, name):
        with open(self.settings_file) as f:
            values = [line.split("=", 1)[1] for line in f.read().splitlines() if line.startswith(name + "=")]
        return values[0] if values else None

    def test_where_no_schedule_can_be_kept_the_window_says_so_and_offers_none(self):
        p, window, node = self.start(accessible=True)
        (check,) = find_all(node, "Back up these folders automatically", [Atspi.Role.CHECK_BOX])
        self.assertNotIn(Atspi.StateType.SENSITIVE, states(check))
        self.assertNotIn(Atspi.StateType.CHECKED, states(check))
        for control in ("Hour", "Minute"):
            (spin,) = find_all(node, control, [Atspi.Role.SPIN_BUTTON])
            self.assertNotIn(Atspi.StateType.SENSITIVE, states(spin))
        self.assertIn("Scheduled backups need the systemd user manager, which is not running in this session, so no "
                      "schedule can be kept here.", self.labels(node))
        self.close(p, window)
        self.assertIsNone(self.setting("Schedule"))

    def test_the_schedule_line_keeps_its_layout_for_every_day_and_every_week(self):
        # The weekday's room is kept when it is not shown: choosing "every
        # week" neither widens the window nor moves what follows it.
        places = []
        for schedule in ("daily 09:30", "weekly Tue 09:30"):
            self.settings(Folder=self.out, Folders=self.src, Schedule=schedule)
            p, window, node = self.start(accessible=True)
            (hour,) = find_all(node, "Hour", [Atspi.Role.SPIN_BUTTON])
            extents = hour.get_extents(Atspi.CoordType.WINDOW)
            places.append((schedule, extents.x, extents.y))
            self.close(p, window)
        self.assertEqual(places[0][1:], places[1][1:], places)

    def test_a_schedule_set_before_can_still_be_turned_off_and_is_removed(self):
        # Set where a user manager ran; here none runs, yet what was
        # registered goes when the user turns it off.
        self.settings(Folder=self.out, Folders=self.src, Schedule="weekly Tue 09:30")
        units = os.path.join(self.config, "systemd", "user")
        wants = os.path.join(units, "timers.target.wants")
        os.makedirs(wants)
        for unit in ("tovik-backup.timer", "tovik-backup.service"):
            with open(os.path.join(units, unit), "w") as f:
                f.write("[Unit]\n")
        os.symlink("../tovik-backup.timer", os.path.join(wants, "tovik-backup.timer"))
        p, window, node = self.start(accessible=True)
        (check,) = find_all(node, "Back up these folders automatically", [Atspi.Role.CHECK_BOX])
        self.assertIn(Atspi.StateType.CHECKED, states(check))
        self.assertIn(Atspi.StateType.SENSITIVE, states(check))
        (weekday,) = find_all(node, "Day of the week", [Atspi.Role.COMBO_BOX])
        self.assertEqual(weekday.get_name(), "Day of the week")
        self.display.key(window, "alt+t")
        self.assertTrue(wait_until(lambda: self.setting("Schedule") == "", p), self.setting("Schedule"))
        self.assertEqual(sorted(os.listdir(units)), ["timers.target.wants"])
        self.assertEqual(os.listdir(wants), [])
        self.assertNotIn(Atspi.StateType.CHECKED, states(check))
        self.close(p, window)

    def test_an_overdue_folder_is_marked_in_the_list(self):
        self.settings(Folder=self.out, Folders=";".join([self.src, self.photos]), ReminderDays="3")
        self.added_long_ago(self.photos)
        old = os.path.join(self.out, "My Files", "My Files_20200101_5E0BE100.zip")
        os.makedirs(os.path.dirname(old))
        with zipfile.ZipFile(old, "w") as z:
            z.writestr(self.src.lstrip("/") + "/a.txt", "x")
            z.comment = ("Tovik Backup of " + self.src).encode()
        p, window, node = self.start(accessible=True)
        table = self.table(node)
        self.assert_rows(table, p, [[re.escape(self.src), r".*", SIZE, "yes", r"No complete backup for [\d,]+ days"],
                                    [re.escape(self.photos), "never", "", "", "No complete backup yet"]])
        # 0: no reminder; the list says so at once, and the setting keeps it.
        self.display.type(window, "m", "0")
        self.display.key(window, "Tab")
        self.assert_rows(table, p, [[re.escape(self.src), r".*", SIZE, "yes", ""],
                                    [re.escape(self.photos), "never", "", "", ""]])
        self.assertEqual(self.setting("ReminderDays"), "0")
        self.close(p, window)

    def test_the_last_runs_are_shown_from_the_log(self):
        self.back_up(self.src)
        missing = os.path.join(self.tmp, "Missing")
        r = subprocess.run([BINARY, missing], env=self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.settings(Folder=self.out, Folders=";".join([self.src, missing]))
        r = subprocess.run([BINARY, "--scheduled"], env=self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        p, window, node = self.start(accessible=True)
        self.display.key(window, "alt+l")
        expected = [r"\d{4}-\d\d-\d\d \d\d:\d\d   failed   " + re.escape(missing),
                    r"\d{4}-\d\d-\d\d \d\d:\d\d   complete   " + re.escape(self.src) + "   [\\d,]+ files",
                    r"\d{4}-\d\d-\d\d \d\d:\d\d   complete   " + re.escape(self.src) + "   [\\d,]+ files"]

        def shown():
            for label in self.labels(node):
                lines = label.split("\n")
                if len(lines) == 3 and all(re.fullmatch(e, line) for e, line in zip(expected, lines)):
                    return True
            return False
        self.assertTrue(wait_until(shown, p), self.labels(node))
        self.close(p, window)

    def test_a_second_start_and_a_notifications_click_leave_one_main_window(self):
        # On a session bus, the window that is open is the one: a start
        # without a path brings it to the front, and a notification's click
        # (--show) shows its folder's last run in it, selected; each of
        # them ends at once.
        missing = os.path.join(self.tmp, "Missing")
        self.settings(Folder=self.out, Folders=";".join([self.src, missing]))
        r = subprocess.run([BINARY, "--scheduled"], env=self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        p, window, node = self.start(accessible=True)
        bus, _ = accessibility.shared_bus()
        env = bus.env(dict(self.env, DISPLAY=self.display.name))
        for args in ([], ["--show", missing]):
            with self.subTest(args=args):
                again = subprocess.run([BINARY, *args], env=env, capture_output=True, timeout=120)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual([w for w in self.display.windows(TITLE) if not self.display.is_transient(w)],
                                 [window])
        message = "The folder to back up was not found: " + missing
        self.assertTrue(wait_until(lambda: message in p.stderr_so_far().decode(), p), p.stderr_so_far())
        self.display.wait_for_windows(TITLE, count=2, process=p)
        boxes = [w for w in self.display.windows(TITLE) if self.display.is_transient(w)]
        self.assertEqual(len(boxes), 1, self.display.windows(TITLE))
        self.display.key(boxes[0], "Return")
        self.assertTrue(wait_until(lambda: self.display.windows(TITLE) == [window], p))
        table = self.table(node)
        selected = [r for r in range(Atspi.Table.get_n_rows(table)) if Atspi.Table.is_row_selected(table, r)]
        self.assertEqual(selected, [1])
        self.close(p, window)

    def test_a_notifications_click_opens_the_window_at_its_folder_with_the_runs_message(self):
        missing = os.path.join(self.tmp, "Missing")
        self.settings(Folder=self.out, Folders=";".join([self.src, missing]))
        r = subprocess.run([BINARY, "--scheduled"], env=self.linux_env(), capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        # The command line the notification's click runs.
        p, window, node = self.start(accessible=True, args=["--show", missing], count=2)
        message = "The folder to back up was not found: " + missing
        self.assertTrue(wait_until(lambda: message in p.stderr_so_far().decode(), p), p.stderr_so_far())
        self.assertRegex(p.stderr_so_far().decode(), r"Last backup of %s \(\d{4}-\d\d-\d\d \d\d:\d\d, failed\):\n%s"
                         % (re.escape(missing), re.escape(message)))
        (box,) = [w for w in self.display.windows(TITLE) if self.display.is_transient(w)]
        self.display.key(box, "Return")
        self.assertTrue(wait_until(lambda: len(self.display.windows(TITLE)) == 1, p))
        # The folder is the one selected.
        table = self.table(node)
        selected = [r for r in range(Atspi.Table.get_n_rows(table)) if Atspi.Table.is_row_selected(table, r)]
        self.assertEqual(selected, [1])
        self.close(p, window)


def size_text(size):
    """A size as the summary gives it: decimal units, three digits."""
    if size < 1000:
        return "%d %s" % (size, "byte" if size == 1 else "bytes")
    value, units = size / 1000, ["KB", "MB", "GB"]
    while len(units) > 1 and round(value * 10) / 10 >= 999.5:
        value, units = value / 1000, units[1:]
    return ("%.1f %s" if value < 9.95 else "%.0f %s") % (value, units[0])


if __name__ == "__main__":
    unittest.main()
