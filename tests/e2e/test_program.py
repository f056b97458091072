"""The Linux program run as a user runs it, its archives checked with
independent readers: unzip, 7z and Python's zipfile."""
import calendar
import configparser
import fcntl
import glob
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest
import zipfile

from fixtures import (BackupTestCase, aborts_on_signals, archives_under, check_aes_readers,
                      check_readers, check_with_unzip_and_7z, make_fixture, make_large_tree, read_until,
                      run_in_pty, skip_test, tests_of_one_shard, threads_as_in_plain_runs, wait_for_archive,
                      wait_for_file, write)

BINARY = os.environ["TOVIK_BINARY"]
BUILD_DIR = os.environ["TOVIK_BUILD_DIR"]
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Where the program's calendar clock stands in the runs that meet names taken
# before they start: 2024-03-02 12:00:00 UTC.
FIXED_TIME = 1709380800


class ProgramTest(BackupTestCase):
    def setUp(self):
        super().setUp()
        self.env = self.linux_env()

    def run_program(self, *args, timeout=120):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, timeout=timeout)

    def check_readers(self, archive, password=None):
        infos, seen = check_readers(self, archive, self.files, self.src.lstrip("/") + "/", password)
        self.assertEqual(seen, set(self.files))
        return infos

    def test_backup_with_and_without_password(self):
        for password in (None, "pass word \u00e9".encode().decode()):
            with self.subTest(password=password):
                for a in self.archives():
                    os.remove(a)
                if password:
                    self.settings(Folder=self.out, Password=password)
                else:
                    self.settings(Folder=self.out)
                r = self.run_program(self.src)
                self.assertEqual(r.returncode, 0, r.stderr)
                archives = self.archives()
                self.assertEqual(len(archives), 1)
                name = os.path.basename(archives[0])
                self.assertRegex(name, r"^My Files_\d{8}_[0-9A-F]+\.zip$")
                self.assertEqual(os.path.basename(os.path.dirname(archives[0])), "My Files")
                infos = self.check_readers(archives[0], password)
                names = [i.filename[len(self.src):] for i in infos]
                # Every file except the one inside .git, subfolders first.
                self.assertEqual(sorted(names), sorted(n for n in self.files))
                self.assertLess(names.index("big/text.log"), names.index("a.txt"))
                self.assertLess(names.index("sub/deep/d.txt"), names.index("sub/c.c"))
                by_name = {i.filename[len(self.src):]: i for i in infos}
                self.assertEqual(by_name["sub/archive.tar.gz"].compress_type, 0)
                self.assertEqual(by_name["sub/photo.ZIP"].compress_type, 0)
                self.assertEqual(by_name["big/text.log"].compress_type, 8)
                # DOS time in UTC: 2016-05-14 13:45:31 rounds down to :30.
                self.assertEqual(by_name["a.txt"].date_time, (2016, 5, 14, 13, 45, 30))
                attrs = by_name["readonly.txt"].external_attr
                self.assertEqual(attrs & 0x01, 1)
                self.assertEqual(by_name["prog.exe"].external_attr & 0x00400000, 0x00400000)

    def test_aes_256_archives_open_in_strong_readers_and_catch_tampering(self):
        password = "pass word \u00e9"
        self.settings(Folder=self.out, Password=password, Encryption="AES-256")
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        infos, seen = check_aes_readers(self, archives[0], self.files, self.src.lstrip("/") + "/", password)
        self.assertEqual(seen, set(self.files))

        # One byte changed in a stored entry, which has no CRC to betray it:
        # the authentication code does.
        info = next(i for i in infos if i.filename.endswith("sub/archive.tar.gz"))
        with open(archives[0], "r+b") as f:
            f.seek(info.header_offset + 26)
            name_length, extra_length = (int.from_bytes(f.read(2), "little") for _ in range(2))
            f.seek(info.header_offset + 30 + name_length + extra_length + 18 + 1000)
            byte = f.read(1)[0]
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte ^ 0x01]))
        r = subprocess.run(["7z", "t", "-p" + password, archives[0]], capture_output=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"archive.tar.gz", r.stdout + r.stderr)

    @threads_as_in_plain_runs
    def test_every_entry_has_its_own_random_salt_or_header(self):
        # The same file twice, and a run twice: a salt (AES) or an
        # encryption header (ZipCrypto) that repeated would let one entry's
        # keys or keystream serve for another.
        write(os.path.join(self.src, "twin.txt"), self.files["a.txt"])
        for encryption, size in (("AES-256", 16), ("ZipCrypto", 12)):
            with self.subTest(encryption):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.settings(Folder=self.out, Password="pass word", Encryption=encryption)
                starts = []
                for _ in range(2):
                    r = self.run_program(self.src)
                    self.assertEqual(r.returncode, 0, r.stderr)
                for archive in self.archives():
                    with zipfile.ZipFile(archive) as z, open(archive, "rb") as f:
                        for info in z.infolist():
                            f.seek(info.header_offset + 26)
                            name_length, extra_length = (int.from_bytes(f.read(2), "little") for _ in range(2))
                            f.seek(info.header_offset + 30 + name_length + extra_length)
                            starts.append(f.read(size))
                self.assertEqual(len(starts), 2 * (len(self.files) + 1))
                self.assertEqual(len(set(starts)), len(starts))

    @threads_as_in_plain_runs
    def test_the_encryption_setting(self):
        for encryption, password, outcome in (
                ("AES-128", "pw", "refused"),
                ("AES256", "pw", "refused"),
                ("AES-256 and more", "pw", "refused"),  # does not fit the setting
                ("AES-128", "", "refused"),  # a typo is shown even without a password
                ("aes-256", "pw", "aes"),
                ("zipcrypto", "pw", "traditional"),
                ("", "pw", "traditional"),
                ("AES-256", "", "plain")):
            with self.subTest(encryption=encryption, password=password):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.settings(Folder=self.out, Password=password, Encryption=encryption)
                r = self.run_program(self.src)
                if outcome == "refused":
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"Unknown encryption! Set Encryption to ZipCrypto or AES-256.", r.stderr)
                    self.assertEqual(os.listdir(self.out), [])
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                (archive,) = self.archives()
                with zipfile.ZipFile(archive) as z:
                    methods = {i.compress_type for i in z.infolist()}
                self.assertEqual(methods == {99}, outcome == "aes")
                if outcome != "aes":
                    self.check_readers(archive, password or None)

    @threads_as_in_plain_runs
    def test_the_longest_aes_password_opens_in_7z(self):
        # 7-Zip reports a wrong password for AES archives with longer ones.
        longest = ("correct horse battery staple " * 4)[:99]
        for password, accepted in ((longest, True), (longest + "!", False)):
            with self.subTest(length=len(password)):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.settings(Folder=self.out, Password=password, Encryption="AES-256")
                r = self.run_program(self.src)
                if not accepted:
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"The password is too long for AES-256! Use at most 99 characters.", r.stderr)
                    self.assertEqual(os.listdir(self.out), [])
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                (archive,) = self.archives()
                _, seen = check_aes_readers(self, archive, self.files, self.src.lstrip("/") + "/", password)
                self.assertEqual(seen, set(self.files))

    @threads_as_in_plain_runs
    def test_typing_errors_in_the_settings_never_weaken_the_protection(self):
        folder = ("Folder=%s\n" % self.out).encode()
        for lines, outcome in (
                (folder + b"Password = secret\n", "traditional"),
                (folder + b" Password=secret\n", "traditional"),
                (b"\xef\xbb\xbfPassword=secret\n" + folder, "traditional"),
                (b"\xef\xbb\xbf" + folder + b"Password=secret\n", "traditional"),
                (folder + b"Password=secret\nEncryption = AES-256\n", "aes"),
                (folder + b"Password=\0secret\n", b"The Password setting holds a NUL character!"),
                (folder + b"Password=secret\nEncryption=\0AES-256\n", b"The Encryption setting holds a NUL character!"),
                (folder + b"Pasword=secret\n", b"Unknown setting Pasword! The settings are "),
                (folder + b"Password secret\n", b"Line 2 of the settings file is not a setting!"),
                (folder + b"Password=secret\nPassword=\n",
                 b"The Password setting is given twice, on lines 2 and 3 of the settings file! Keep one of them."),
                (folder + b"Password=secret\n# off\nPASSWORD=\n",
                 b"The Password setting is given twice, on lines 2 and 4 of the settings file! Keep one of them."),
                (folder + b"Password=secret\nEncryption=AES-256\nEncryption=\n",
                 b"The Encryption setting is given twice, on lines 3 and 4 of the settings file! Keep one of them.")):
            with self.subTest(lines=lines):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
                with open(self.settings_file, "wb") as f:
                    f.write(lines)
                r = self.run_program(self.src)
                if isinstance(outcome, bytes):
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(outcome, r.stderr)
                    self.assertEqual(os.listdir(self.out), [], "nothing is created")
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                (archive,) = self.archives()
                if outcome == "aes":
                    check_aes_readers(self, archive, self.files, self.src.lstrip("/") + "/", "secret")
                else:
                    with zipfile.ZipFile(archive) as z:
                        self.assertTrue(all(i.flag_bits & 1 for i in z.infolist()), "every entry is encrypted")
                    self.check_readers(archive, "secret")

    @threads_as_in_plain_runs
    def test_a_password_that_others_can_read_is_warned_of_once(self):
        self.settings(Folder=self.out, Password="secret")
        os.chmod(self.settings_file, 0o644)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count(b"holds a password that other users can read!"), 1, r.stderr)
        self.assertIn(b"chmod 600 '%s'" % self.settings_file.encode(), r.stderr)
        self.check_readers(self.archives()[0], "secret")

    @threads_as_in_plain_runs
    def test_names_in_the_summary_and_messages_cannot_drive_the_terminal(self):
        self.settings(Folder=self.out)
        src = os.path.join(self.tmp, "Esc\x1b[2JBel\x07New\nline")
        write(os.path.join(src, "f.txt"), b"x")
        for args, status in (((src,), 0), ((src + "\x1b[0m-missing",), 2)):
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(b"Esc\\x1B[2JBel\\x07New\\x0Aline", r.stderr)
                for raw in (b"\x1b", b"\x07"):
                    self.assertNotIn(raw, r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)

    @threads_as_in_plain_runs
    def test_a_relative_backup_folder_is_refused_before_anything_is_written(self):
        for folder in ("Backups", "-rel", "./Backups"):
            with self.subTest(folder=folder):
                self.settings(Folder=folder)
                before = sorted(os.listdir(self.tmp))
                r = subprocess.run([BINARY, self.src], env=self.env, cwd=self.tmp, capture_output=True)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(("The backup folder must be a full path! Folder is set to %s." % folder).encode(),
                              r.stderr)
                self.assertEqual(sorted(os.listdir(self.tmp)), before, "nothing is created")

    @threads_as_in_plain_runs
    def test_a_backup_folder_ending_in_slashes_shows_paths_without_doubled_ones(self):
        for folder in (self.out + "/", self.out + "//"):
            with self.subTest(folder=folder):
                self.settings(Folder=folder)
                r = self.run_program(self.src)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn((": %s/My Files/My Files_" % self.out).encode(), r.stderr)
                self.assertNotIn(b"//", r.stderr)

    @threads_as_in_plain_runs
    def test_quoted_relative_and_trailing_slash_paths(self):
        self.settings(Folder=self.out)
        r = subprocess.run([BINARY, '"My Files/"'], env=self.env, cwd=self.tmp, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.archives()), 1)
        # Unquoted path with a blank, as two arguments.
        os.remove(self.archives()[0])
        r = subprocess.run([BINARY, *self.src.split(" ")], env=self.env, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.archives()), 1)

    @threads_as_in_plain_runs
    def test_dot_dot_after_a_link_goes_up_from_its_target(self):
        # links/lnk -> Real/Docs: "lnk/.." is Real, as `ls lnk/..` shows, not
        # links; the path without ".." keeps the link's name.
        real = os.path.join(self.tmp, "Real")
        links = os.path.join(self.tmp, "links")
        write(os.path.join(real, "Docs", "d.txt"), b"in the target\n")
        write(os.path.join(real, "Other", "o.txt"), b"beside the target\n")
        write(os.path.join(links, "l.txt"), b"beside the link\n")
        os.symlink(os.path.join(real, "Docs"), os.path.join(links, "lnk"))
        self.settings(Folder=self.out)
        for typed, cwd, name, folder, entries in (
                (os.path.join(links, "lnk", ".."), None, "Real", real, {"Docs/d.txt", "Other/o.txt"}),
                (os.path.join(links, "lnk", "..") + "/", None, "Real", real, {"Docs/d.txt", "Other/o.txt"}),
                ("lnk/..", links, "Real", real, {"Docs/d.txt", "Other/o.txt"}),
                ("lnk/../Other", links, "Other", os.path.join(real, "Other"), {"o.txt"}),
                ("lnk", links, "lnk", os.path.join(links, "lnk"), {"d.txt"}),
                (os.path.join(links, "lnk", "..", "..", "links"), None, "links", links, {"l.txt", "lnk/d.txt"})):
            with self.subTest(typed=typed, cwd=cwd):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                r = subprocess.run([BINARY, typed], env=self.env, cwd=cwd, capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                (archive,) = self.archives()
                self.assertEqual(os.path.basename(os.path.dirname(archive)), name)
                prefix = folder.lstrip("/") + "/"
                with zipfile.ZipFile(archive) as z:
                    names = z.namelist()
                self.assertTrue(all(n.startswith(prefix) for n in names), names)
                self.assertEqual({n[len(prefix):] for n in names}, entries)

    @threads_as_in_plain_runs
    def test_folders_whose_names_begin_with_a_full_stop_are_named_or_backed_up(self):
        write(os.path.join(self.src, "sub", ".cache", "c.bin"), b"cache\n")
        hidden = {".git/config": b"not backed up\n", "sub/.cache/c.bin": b"cache\n"}
        said = b"; passed over 2 folders whose names begin with a full stop: .git, sub/.cache: "
        for value, status, entered in (
                (None, 0, False),
                ("", 0, False),
                ("0", 0, False),
                ("1", 0, True),
                ("yes", 1, None)):
            with self.subTest(value=value):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                if value is None:
                    self.settings(Folder=self.out)
                else:
                    self.settings(Folder=self.out, DotFolders=value)
                r = self.run_program(self.src)
                self.assertEqual(r.returncode, status, r.stderr)
                if entered is None:
                    self.assertIn(b"Unknown DotFolders! Set DotFolders to 1 to back up folders whose names begin "
                                  b"with a full stop, or to 0 to pass them over.", r.stderr)
                    self.assertEqual(os.listdir(self.out), [])
                    continue
                # One line, as always; the folders passed over are named on it.
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                self.assertEqual(said in r.stderr, not entered, r.stderr)
                self.assertNotIn(b"passed over", r.stderr if entered else b"")
                (archive,) = self.archives()
                files = dict(self.files, **hidden) if entered else self.files
                _, seen = check_readers(self, archive, files, self.src.lstrip("/") + "/")
                self.assertEqual(seen, set(files))

    @threads_as_in_plain_runs
    def test_file_backs_up_its_folder_named_after_the_file(self):
        self.settings(Folder=self.out)
        r = self.run_program(os.path.join(self.src, "a.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        self.assertEqual(os.path.basename(os.path.dirname(archives[0])), "a.txt")
        self.assertTrue(os.path.basename(archives[0]).startswith("a.txt_"))

    @threads_as_in_plain_runs
    def test_the_command_line(self):
        self.settings(Folder=self.out)
        missing = os.path.join(self.tmp, "missing")
        usage = (b"Usage: tovik-backup [--help] [--version] [--] FOLDER-OR-FILE\n"
                 b"       tovik-backup (on a desktop: the main window)\n"
                 b"       tovik-backup --show FOLDER (the main window at a remembered folder)\n"
                 b"       tovik-backup --restore-window PATH (the restore window at PATH)\n"
                 b"       tovik-backup --scheduled (what the schedule runs)\n"
                 b"       tovik-backup --check-reminders\n"
                 b"       tovik-backup --list ARCHIVE\n"
                 b"       tovik-backup --restore ARCHIVE [--to FOLDER] [--replace] [--] [PATH...]\n")
        cases = [
            # arguments, exit status, standard output (start), standard error
            ((), 2, b"", usage),
            (("",), 2, b"", usage),
            (("", ""), 2, b"", usage),
            (("--help",), 0, usage, b""),
            (("-h", self.src), 0, usage, b""),
            (("--version",), 0, b"tovik-backup 1.", b""),
            (("--frobnicate", self.src), 2, b"", b"tovik-backup: unknown option --frobnicate\n" + usage),
            # The schedule's own options stand alone, or with their folder.
            (("--scheduled", self.src), 2, b"", b"tovik-backup: unknown option --scheduled\n" + usage),
            (("--check-reminders", "x"), 2, b"", b"tovik-backup: unknown option --check-reminders\n" + usage),
            (("--show",), 2, b"", b"tovik-backup: unknown option --show\n" + usage),
            # Without a display, the window it names cannot be shown.
            (("--show", self.src), 2, b"", usage),
            (("--restore-window",), 2, b"", b"tovik-backup: unknown option --restore-window\n" + usage),
            (("--restore-window", self.src, "x"), 2, b"", b"tovik-backup: unknown option --restore-window\n" + usage),
            (("--restore-window", "--", self.src), 2, b"",
             b"tovik-backup: the restore window needs a desktop: use --list and --restore\n" + usage),
            ((missing,), 2, b"", ("tovik-backup: %s: No such file or directory\n" % missing).encode()),
            (("--", "-x"), 2, b"", b"tovik-backup: -x: No such file or directory\n"),
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(r.stdout.startswith(out), r.stdout)
                self.assertEqual(r.stderr, err)
                self.assertEqual(os.listdir(self.out), [])
        r = self.run_program("--help")
        self.assertIn(b"\n  130  ", r.stdout)
        self.assertIn(self.settings_file.encode(), r.stdout)
        # A folder whose name begins with '-' is reached after "--" or as ./-name.
        dashed = os.path.join(self.tmp, "-dashed")
        write(os.path.join(dashed, "f.txt"), b"x")
        for args in (("--", "-dashed"), ("./-dashed",)):
            r = subprocess.run([BINARY, *args], env=self.env, cwd=self.tmp, capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(archives_under(os.path.join(self.out, "-dashed"))), 2)

    def test_the_bar_fits_the_terminal_and_never_wraps(self):
        # The program started from a terminal: its standard streams and its
        # controlling terminal are a pseudo-terminal of the width given.
        self.settings(Folder=self.out)
        for columns in (80, 40, 20):
            with self.subTest(columns=columns):
                for a in self.archives():
                    os.remove(a)
                status, drawn = run_in_pty([BINARY, self.src], self.env, columns)
                self.assertEqual(status, 0, drawn)
                # The bar drawn over itself in place, each time after a
                # carriage return, then one line break and the summary (the
                # terminal turns each line break into "\r\n").
                layout = re.fullmatch(rb"((?:\r\x1b\[K[^\r\n]*)+)\r\n(Tovik Backup: Backed up 12 files \([^\r\n]*\) "
                                      rb"in \d+ seconds?[^\r\n]*: ([^\r\n]*))\r\n", drawn)
                self.assertIsNotNone(layout, drawn)
                self.assertEqual([layout.group(3).decode()], self.archives())
                bars = layout.group(1).split(b"\r\x1b[K")[1:]
                # Drawn when the run begins and again at its end, at least.
                self.assertGreaterEqual(len(bars), 2, drawn)
                # Shortened by whole parts, never a number cut: at 80 columns
                # the name, the bar and the counts (or the check's words), at
                # 40 the bar (or the check's words), at 20 nothing.
                shapes = {80: rb"Tovik Backup \[[#.]{30}\] (\d+ of 12 files, [\d.]+ \w+ of [\d.]+ \w+|"
                              rb"Checking the backup\xe2\x80\xa6)",
                          40: rb"\[[#.]{30}\]|Checking the backup\xe2\x80\xa6", 20: rb""}
                for bar in bars:
                    self.assertRegex(bar, b"^(" + shapes[columns] + b")$")
                    self.assertLess(len(bar.decode()), columns, bar)

    @threads_as_in_plain_runs
    def test_help_fits_80_columns(self):
        r = self.run_program("--help")
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in r.stdout.decode().splitlines():
            if not line.startswith("Settings: "):  # the settings file's own path, however long
                self.assertLessEqual(len(line), 80, line)

    def test_no_bar_is_drawn_after_the_message_that_ended_the_run(self):
        backups = os.path.join(self.tmp, "usb", "Backups")
        self.settings(Folder=backups)
        status, drawn = run_in_pty([BINARY, self.src], self.env, 80)
        self.assertEqual(status, 1, drawn)
        message = ("Tovik Backup: The backup folder %s is not connected: connect the drive that holds it, or choose "
                   "another backup folder.\r\n" % backups).encode()
        # The bar, taken back, then the message as the last thing drawn.
        self.assertTrue(drawn.endswith(b"\r\x1b[K" + message), drawn)

    @threads_as_in_plain_runs
    def test_help_and_version_fail_when_standard_output_cannot_be_written(self):
        for option in ("--help", "-h", "--version"):
            with self.subTest(option=option):
                with open("/dev/full", "wb") as full:
                    r = subprocess.run([BINARY, option], env=self.env, stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, b"tovik-backup: standard output: No space left on device\n")

    @threads_as_in_plain_runs
    def test_a_backup_folder_must_be_set(self):
        # Without one, the archive would land at the root of the file system.
        fifo = os.path.join(self.config, "tovik-backup", "settings")
        for what, make in (("default", lambda: self.settings(Folder="default")),
                           ("empty", lambda: self.settings(Folder="")),
                           ("no settings file", lambda: None),
                           ("settings file is a FIFO", lambda: (os.makedirs(os.path.dirname(fifo)), os.mkfifo(fifo)))):
            with self.subTest(what):
                shutil.rmtree(self.config, ignore_errors=True)
                make()
                r = self.run_program(self.src)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"Please set the backup folder!", r.stderr)
                # Where to set it, since no window can ask for it here.
                self.assertIn(b"Set Folder=<the folder for your backups> in " + self.settings_file.encode(), r.stderr)
                self.assertEqual(self.archives(), [])

    def test_sigint_and_sighup_abort_and_delete_the_archive(self):
        # Ctrl+C, and a terminal that goes away.
        self.settings(Folder=self.out)
        make_large_tree(self.src)
        for sig in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([BINARY, self.src], env=self.env, stderr=subprocess.PIPE)
                wait_for_archive(self, self.out, p, min_size=1)
                p.send_signal(sig)
                _, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 130, err)
                # Neither the unfinished archive nor the folder the run made for it is left.
                self.assertEqual(os.listdir(self.out), [])

    def test_a_run_the_system_gives_no_thread_still_aborts_on_signals(self):
        # The run goes on in the main thread, which then has no time to wait
        # for signals: they must still stop it, as they stop any run.
        self.settings(Folder=self.out)
        aborts_on_signals(self, BINARY, self.env, without_threads=True)

    def test_a_second_interrupt_ends_a_run_stuck_in_a_read(self):
        # A read that never returns (a dead disk): the first Ctrl+C asks the
        # run to stop, which it cannot while it waits; the second ends the
        # program at once and deletes the unfinished archive.
        self.settings(Folder=self.out)
        stuck = os.path.join(self.src, "stuck.bin")
        write(stuck, b"never read")
        preload = os.environ["TOVIK_STUCK_READ"]
        self.assertTrue(os.path.isfile(preload), preload)
        # One thread: the run itself waits in the read. (A worker stuck in it
        # would not hold up the abort, which the run then finishes at once.)
        env = dict(self.env, LD_PRELOAD=preload, TOVIK_STUCK_FILE=stuck, TOVIK_THREADS="1",
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        p = subprocess.Popen([BINARY, self.src], env=env, stderr=subprocess.PIPE)
        try:
            wait_for_file(self, stuck + ".reached", p)
            p.send_signal(signal.SIGINT)
            # The run is still stuck: nothing the first interrupt does ends it.
            with self.assertRaises(subprocess.TimeoutExpired):
                p.wait(timeout=2)
            p.send_signal(signal.SIGINT)
            # A bound on a hang, not a measure.
            _, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(archives_under(self.out, ".zip.partial"), [])
        self.assertEqual(self.archives(), [])

    def unprivileged(self, *args, uid=65534):
        """The program's command for a user whom file permissions apply to: as
        root, the user nobody (or `uid`), with the test's folder handed over
        to it."""
        if os.geteuid() != 0:
            return [BINARY, *args]
        subprocess.run(["chown", "-R", "%d:%d" % (uid, uid), self.tmp], check=True)
        return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "--", BINARY, *args]

    def test_threads_the_system_refuses_do_not_stop_the_backup(self):
        # Far more threads asked for than the machine runs, and a process
        # limit (ulimit -u) that leaves the run no thread, or one, for workers.
        if os.geteuid() != 0:
            skip_test(self, "the limit is set for a user of its own, which needs root")
        self.settings(Folder=self.out)

        def tasks_of(uid):
            count = 0
            for task in glob.glob("/proc/[0-9]*/task/[0-9]*/status"):
                try:
                    with open(task) as f:
                        count += any(line.split()[:2] == ["Uid:", str(uid)] for line in f)
                except OSError:
                    pass
            return count

        # A user of its own, whom no other process shares: the limit counts
        # every task of the user, and those of the other tests that run as
        # nobody come and go (one more than counted left the sanitizer's leak
        # check no thread to run in).
        uid = next(u for u in range(61000 + os.getpid() % 3000, 65000) if tasks_of(u) == 0)
        command = self.unprivileged(self.src, uid=uid)
        # The program's own two threads: the main one and the run's.
        for env, limit in ((dict(self.env, TOVIK_THREADS="100000"), None), (self.env, 2), (self.env, 3)):
            with self.subTest(threads=env.get("TOVIK_THREADS"), tasks=limit):
                for a in self.archives():
                    os.remove(a)
                prefix = ["prlimit", "--nproc=%d" % (tasks_of(uid) + limit), "--"] if limit else []
                r = subprocess.run(prefix + command, env=env, capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                archives = self.archives()
                self.assertEqual(len(archives), 1)
                self.check_readers(archives[0])

    def test_what_cannot_be_read_is_left_out_and_reported(self):
        self.settings(Folder=self.out)
        os.chmod(os.path.join(self.src, "a.txt"), 0)
        locked = os.path.join(self.src, "locked")
        write(os.path.join(locked, "secret.txt"), b"x")
        os.chmod(locked, 0)
        r = subprocess.run(self.unprivileged(self.src), env=self.env, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 3, r.stderr)
        report = r.stderr.decode()
        self.assertIn("1 file and 1 folder could not be backed up:\n", report)
        self.assertIn(locked + ": the folder could not be read\n", report)
        self.assertIn(os.path.join(self.src, "a.txt") + ": Permission denied\n", report)
        self.assertIn("The archive holds everything else.", report)
        del self.files["a.txt"]
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        self.assertRegex(os.path.basename(archives[0]), r"^My Files_\d{8}_[0-9A-F]+\.zip$")
        self.check_readers(archives[0])

    def test_a_file_that_changes_while_read_is_left_out(self):
        # A file of the proc file system says it is empty, then holds text
        # when read: to the writer it grew while it was read.
        self.settings(Folder=self.out)
        link = os.path.join(self.src, "version")
        os.symlink("/proc/version", link)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 3, r.stderr)
        report = r.stderr.decode()
        self.assertIn("1 file could not be backed up:\n", report)
        self.assertIn(link + ": changed while it was read\n", report)
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        self.check_readers(archives[0])

    def test_a_closed_standard_error_does_not_end_the_run(self):
        # The report goes to a pipe that nobody reads any more.
        self.settings(Folder=self.out)
        os.chmod(os.path.join(self.src, "a.txt"), 0)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = subprocess.run(self.unprivileged(self.src), env=self.env, stderr=write_end, timeout=120)
        finally:
            os.close(write_end)
        self.assertEqual(r.returncode, 3)
        del self.files["a.txt"]
        self.check_readers(self.archives()[0])

    def test_abort_stops_inside_a_file(self):
        # A sparse 1 TiB file: even read at 10 GB/s, faster than memory lets
        # any compressor go, finishing it would take 100 seconds, ten times
        # the bound on the abort below; the abort must stop it where it
        # stands, and the earlier archive of another run is left alone.
        # A backup of the folder made before, when the file was small: the
        # run estimates its archive by that one, which leaves it room to
        # begin (the most that 1 TiB could take would be refused at once).
        shutil.rmtree(self.src)
        os.makedirs(self.src)
        write(os.path.join(self.src, "huge.bin"), b"small before")
        self.settings(Folder=self.out)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        before = self.archives()
        with open(os.path.join(self.src, "huge.bin"), "wb") as f:
            f.truncate(1 << 40)
        folder = os.path.join(self.out, "My Files")
        earlier = self.taken_names(folder, b"another run's archive")
        p = subprocess.Popen([BINARY, self.src], env=self.fixed_clock(), stderr=subprocess.PIPE)
        wait_for_archive(self, folder, p, min_size=1, ignore=earlier)
        p.send_signal(signal.SIGTERM)
        try:
            # A bound, not a measure of speed: a run that ignored the signal
            # until the file's end would still be reading.
            p.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("the run went on for 10 seconds after SIGTERM")
        self.assertEqual(p.returncode, 130)
        self.assertEqual(sorted(self.archives()), sorted(earlier + before))
        for name in earlier:
            with open(name, "rb") as f:
                self.assertEqual(f.read(), b"another run's archive")

    def fixed_clock(self, at=FIXED_TIME):
        """The environment of a run whose calendar clock stands at `at`
        (FIXED_TIME unless given), however late the system starts it."""
        clock = os.environ["TOVIK_FIXED_CLOCK"]
        self.assertTrue(os.path.isfile(clock), clock)
        asan = ":".join(filter(None, (self.env.get("ASAN_OPTIONS"), "verify_asan_link_order=0")))
        return dict(self.env, LD_PRELOAD=clock, TOVIK_FIXED_TIME=str(at), ASAN_OPTIONS=asan)

    def stamped_name(self, folder, second):
        """The archive name of `folder`'s backups for FIXED_TIME + `second`."""
        date = time.strftime("%Y%m%d", time.localtime(FIXED_TIME))
        base = os.path.basename(folder)
        return os.path.join(folder, "%s_%s_%X.zip" % (base, date, FIXED_TIME + second))

    def taken_names(self, folder, content):
        """Files under the first names a run at FIXED_TIME would take."""
        names = [self.stamped_name(folder, i) for i in range(5)]
        for name in names:
            with open(name, "wb") as f:
                f.write(content)
        return names

    @threads_as_in_plain_runs
    def test_taken_archive_names_are_never_replaced(self):
        # Two folders of one name backed up at once, beside an earlier
        # archive and a link under the names they would take.
        self.settings(Folder=self.out)
        other = os.path.join(self.tmp, "elsewhere", "My Files")
        make_fixture(other)
        folder = os.path.join(self.out, "My Files")
        os.makedirs(folder)
        earlier = self.taken_names(folder, b"an earlier archive")
        victim = os.path.join(self.tmp, "victim")
        with open(victim, "wb") as f:
            f.write(b"not an archive")
        os.remove(earlier[-1])
        os.symlink(victim, earlier[-1])
        env = self.fixed_clock()
        runs = [subprocess.Popen([BINARY, src], env=env, stderr=subprocess.PIPE) for src in (self.src, other)]
        for p in runs:
            p.communicate(timeout=120)
            self.assertEqual(p.returncode, 0)
        new = sorted(set(self.archives()) - set(earlier))
        # Both named at the one second whose names are taken: they took the
        # first two after them, one each.
        self.assertEqual(new, [self.stamped_name(folder, 5), self.stamped_name(folder, 6)])
        for name in earlier[:-1]:
            with open(name, "rb") as f:
                self.assertEqual(f.read(), b"an earlier archive")
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"not an archive")
        sources = set()
        for archive in new:
            self.assertRegex(os.path.basename(archive), r"^My Files_\d{8}_[0-9A-F]+\.zip$")
            check_with_unzip_and_7z(self, archive)
            with zipfile.ZipFile(archive) as z:
                first = z.namelist()[0]
            sources |= {src for src in (self.src, other) if first.startswith(src.lstrip("/") + "/")}
        self.assertEqual(sources, {self.src, other})

    def test_a_repeat_run_stores_a_file_changed_with_its_size_and_time_kept(self):
        # The case that tools trusting time stamps get wrong: a byte changed,
        # the size and the modification time as they were.
        self.settings(Folder=self.out)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        [first] = self.archives()
        with zipfile.ZipFile(first) as z:
            deflated = sum(1 for i in z.infolist() if i.compress_type == zipfile.ZIP_DEFLATED)
        changed = os.path.join(self.src, "big/text.log")
        before = os.stat(changed)
        with open(changed, "r+b") as f:
            f.seek(100_000)
            f.write(b"X")
        os.utime(changed, ns=(before.st_atime_ns, before.st_mtime_ns))
        entry = changed.lstrip("/")

        # The peer's update into a new archive keeps the old content.
        peer = os.path.join(self.tmp, "peer.zip")
        p = subprocess.run(["7z", "u", first, "-u-", "-up0q0x2!" + peer, entry], cwd="/",
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with zipfile.ZipFile(peer) as z:
            self.assertEqual(z.read(entry), self.files["big/text.log"], "the peer kept the old content")

        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b", %d unchanged since the last backup) in " % (deflated - 1), r.stderr)
        [second] = sorted(set(self.archives()) - {first})
        with open(changed, "rb") as f:
            now = f.read()
        self.assertNotEqual(now, self.files["big/text.log"])
        self.files["big/text.log"] = now
        # Every reader sees the new content, and every other file as it is.
        self.check_readers(second)

    @threads_as_in_plain_runs
    def test_a_folder_with_nothing_to_back_up_ends_with_0_and_no_archive(self):
        # Nothing at all, or only what is passed over: a dot-folder, a FIFO.
        def only_passed_over(folder):
            write(os.path.join(folder, ".git", "config"), b"not backed up\n")
            os.mkfifo(os.path.join(folder, "pipe"))

        self.settings(Folder=self.out)
        for what, fill in (("empty", lambda folder: None), ("only what is passed over", only_passed_over)):
            with self.subTest(what):
                folder = os.path.join(self.tmp, what)
                os.makedirs(folder)
                fill(folder)
                r = self.run_program(folder)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(os.listdir(self.out), [])

    @threads_as_in_plain_runs
    def test_sockets_devices_and_links_to_them_are_passed_over(self):
        # They hold no data of their own: no entry, no message, a complete
        # run. /dev/zero read as a file would never end.
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind(os.path.join(self.src, "listening.sock"))
        sock.listen()
        fifo = os.path.join(self.tmp, "elsewhere.fifo")
        os.mkfifo(fifo)
        links = {"sub/socket link": os.path.join(self.src, "listening.sock"), "null": "/dev/null",
                 "zero": "/dev/zero", "sub/deep/fifo link": fifo}
        for name, target in links.items():
            os.symlink(target, os.path.join(self.src, name))
        for name in list(links) + ["listening.sock"]:
            self.assertFalse(os.path.isfile(os.path.join(self.src, name)), name)
        self.settings(Folder=self.out)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr.decode(), r"^Tovik Backup: Backed up [^\n]+\.zip\n$", "no message")
        (archive,) = self.archives()
        self.check_readers(archive)

    @threads_as_in_plain_runs
    def test_the_backup_folder_inside_the_source_is_not_backed_up(self):
        out = os.path.join(self.src, "Backups")
        os.makedirs(out)
        self.settings(Folder=out)
        for _ in range(2):
            r = self.run_program(self.src)
            self.assertEqual(r.returncode, 0, r.stderr)
        archives = archives_under(out)
        self.assertEqual(len(archives), 2)
        for archive in archives:
            with zipfile.ZipFile(archive) as z:
                names = z.namelist()
            self.assertEqual(len(names), len(self.files))
            self.assertFalse([n for n in names if "/Backups/" in n])

    @threads_as_in_plain_runs
    def test_archives_are_private_and_synced_before_success(self):
        # Whatever the umask, the archive and the folder made for it are the
        # user's alone; an existing Folder keeps its own mode.
        os.chmod(self.out, 0o755)
        for umask in (0o022, 0o077):
            with self.subTest(umask=oct(umask)):
                shutil.rmtree(os.path.join(self.out, "My Files"), ignore_errors=True)
                self.settings(Folder=self.out)
                # The leak checker of a sanitizer build stops the threads with
                # ptrace, which strace holds already.
                env = dict(self.env, ASAN_OPTIONS="detect_leaks=0")
                r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,renameat2", "-e", "signal=none",
                                    "sh", "-c", "umask %o; exec \"$0\" \"$1\"" % umask, BINARY, self.src],
                                   env=env, capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                (archive,) = self.archives()
                self.assertEqual(os.stat(archive).st_mode & 0o777, 0o600)
                self.assertEqual(os.stat(os.path.dirname(archive)).st_mode & 0o777, 0o700)
                self.assertEqual(os.stat(self.out).st_mode & 0o777, 0o755)
                # The archive is synced, then named, then its folder and
                # the backup folder (which holds the new folder) are synced.
                calls = [line.split("(")[0].split()[-1] for line in r.stderr.decode().splitlines()
                         if "fsync(" in line or "renameat2(" in line]
                self.assertEqual(calls, ["fsync", "renameat2", "fsync", "fsync"], r.stderr.decode())

    @threads_as_in_plain_runs
    def test_the_read_back_reads_the_disk_not_the_page_cache(self):
        # Pages just written stay in memory, and a read-back of them would
        # only check memory: once the archive is synced (its pages clean),
        # they are dropped before the first read. Without a read-back there
        # is nothing to drop. strace -y names each descriptor's file.
        def archive_calls(trace):
            calls = []
            for line in trace.splitlines():
                m = re.match(r"\d+ +(\w+)\(\d+<([^>]*)>(.*)", line)
                if not m or not m.group(2).startswith(self.out) or ".zip" not in m.group(2):
                    continue
                name = m.group(1)
                if name == "fadvise64":
                    name = "fadvise64 " + m.group(3).split(",")[-1].split(")")[0].strip()
                if not calls or calls[-1] != name:
                    calls.append(name)
            return calls

        # The leak checker of a sanitizer build stops the threads with
        # ptrace, which strace holds already.
        env = dict(self.env, ASAN_OPTIONS="detect_leaks=0")
        trace = os.path.join(self.tmp, "trace")
        for verify, expected in (("1", ["fsync", "fadvise64 POSIX_FADV_DONTNEED", "fadvise64 POSIX_FADV_SEQUENTIAL",
                                        "pread64"]),
                                 ("0", ["fsync"])):
            with self.subTest(verify=verify):
                for a in self.archives():
                    os.remove(a)
                self.settings(Folder=self.out, Verify=verify)
                r = subprocess.run(["strace", "-f", "-qq", "-y", "-s", "0", "-o", trace,
                                    "-e", "trace=fsync,fadvise64,pread64", "-e", "signal=none", BINARY, self.src],
                                   env=env, capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                (archive,) = self.archives()
                self.check_readers(archive)
                with open(trace) as f:
                    calls = archive_calls(f.read())
                self.assertEqual(calls, expected)

    def slowed_syncs(self, *args, seconds=3):
        """The program started with every fsync held `seconds` before it
        returns, and the process that is the program (strace's child)."""
        # The leak checker of a sanitizer build stops the threads with ptrace,
        # which strace holds already.
        env = dict(self.env, ASAN_OPTIONS="detect_leaks=0")
        p = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                              "-e", "inject=fsync:delay_exit=%d" % (seconds * 1000000), "-e", "signal=none",
                              BINARY, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # strace starts a child of its own first, to see what ptrace offers.
        program = os.path.realpath(BINARY)

        def the_program():
            with open("/proc/%d/task/%d/children" % (p.pid, p.pid)) as f:
                for child in f.read().split():
                    try:
                        if os.readlink("/proc/%s/exe" % child) == program:
                            return int(child)
                    except OSError:
                        pass
            return None

        self.wait_for(lambda: the_program() is not None, p, "the program runs under strace")
        return p, the_program()

    def wait_for(self, condition, process, what):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and process.poll() is None and not condition():
            time.sleep(0.05)
        self.assertTrue(condition(), what)

    def test_two_runs_of_one_folder_never_delete_each_others_archives(self):
        self.settings(Folder=self.out, Keep=1)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        (first,) = self.archives()
        # The first run is held at its syncs while a second one, started once
        # the first has named its archive, runs from start to end.
        slow, _ = self.slowed_syncs(self.src)
        self.wait_for(lambda: archives_under(self.out, ".zip.partial"), slow, "the first run writes its archive")
        fast = self.run_program(self.src)
        self.assertEqual(fast.returncode, 0, fast.stderr)
        _, err = slow.communicate(timeout=120)
        self.assertEqual(slow.returncode, 0, err)
        left = sorted(self.archives())
        # The newest backup, made by the run that started last, is there;
        # the first backup went, as Keep says, and nothing else.
        newest = re.search(rb"deleted 1 old archive.*: (/[^\n]*\.zip)$", fast.stderr, re.M)
        self.assertIsNotNone(newest, fast.stderr)
        self.assertIn(newest.group(1).decode(), left)
        self.assertNotIn(first, left)
        for archive in left:
            self.check_readers(archive)
        self.assertEqual(archives_under(self.out, ".zip.partial"), [])

    def test_an_interrupt_after_the_archive_is_named_keeps_it_and_the_old_ones(self):
        # Without the check, nothing comes between the rename and the end but
        # the folder's sync and pruning: the interrupt comes while the sync
        # is held.
        for keep in ("1", ""):
            with self.subTest(keep=keep):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                self.settings(Folder=self.out, Keep=keep, Verify=0)
                r = self.run_program(self.src)
                self.assertEqual(r.returncode, 0, r.stderr)
                (old,) = self.archives()
                p, program = self.slowed_syncs(self.src)
                self.wait_for(lambda: len(self.archives()) == 2, p, "the new archive gets its name")
                os.kill(program, signal.SIGTERM)
                _, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 130, err)
                self.assertEqual(len(self.archives()), 2, err)
                for archive in self.archives():
                    self.check_readers(archive)
                self.assertIn(b"Backed up ", err)
                self.assertEqual(b"stopped before old archives were deleted" in err, keep == "1", err)

    def test_a_held_lock_on_the_backup_folder_is_shown_and_a_signal_ends_the_wait(self):
        # Another process holds the archive folder's lock (`flock` by hand, a
        # stuck run): the run says that it waits, SIGTERM ends it at once
        # with nothing left under any name, and a run whose lock is let go
        # publishes its archive.
        self.settings(Folder=self.out)
        folder = os.path.join(self.out, "My Files")
        os.makedirs(folder)
        waiting = "Waiting for another backup of My Files to finish\u2026".encode()
        for let_go in (False, True):
            with self.subTest(let_go=let_go):
                holder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
                fcntl.flock(holder, fcntl.LOCK_EX)
                with subprocess.Popen([BINARY, self.src], env=self.env, stderr=subprocess.PIPE) as p:
                    try:
                        read_until(self, p.stderr, waiting, p)
                        self.assertEqual(len(archives_under(self.out, ".zip.partial")), 1)
                        if let_go:
                            os.close(holder)
                        else:
                            p.send_signal(signal.SIGTERM)
                        err = p.stderr.read()
                        p.wait(timeout=60)
                    finally:
                        if not let_go:
                            os.close(holder)
                        p.kill()
                self.assertEqual(p.returncode, 0 if let_go else 130, err)
                self.assertEqual(archives_under(self.out, ".zip.partial"), [], err)
                if let_go:
                    (archive,) = self.archives()
                    self.check_readers(archive)
                    self.assertIn(b"Backed up ", err)
                    os.remove(archive)
                else:
                    self.assertEqual(self.archives(), [], err)
                    self.assertIn(b"The backup was stopped while it waited for another backup of My Files to finish, "
                                  b"so it is deleted: " + folder.encode() + b"/My Files_", err)

    # Keep=age in a run at FIXED_TIME (Saturday 2 March 2024, 12:00 UTC) over
    # this folder's archives named at these times (UTC): whether each is
    # complete, and whether the run keeps it with KeepMonths empty, 8 and 1.
    # The days end at 2 February (29 days back), the weeks, from Monday, at
    # the one of 4 September 2023, 8 months at August 2023.
    KEEP_BY_AGE = (
        # All of the last 24 hours, an hourly set; 24.5 hours back, one that
        # is not the newest of its day goes.
        ("2024-03-02 11:00", True, True, True, True),
        ("2024-03-02 09:00", True, True, True, True),
        ("2024-03-02 06:00", True, True, True, True),
        ("2024-03-02 01:00", True, True, True, True),
        ("2024-03-01 13:00", True, True, True, True),
        ("2024-03-01 12:30", True, True, True, True),
        ("2024-03-01 11:30", True, False, False, False),
        # The newest of each of the last 30 days, an incomplete one only for
        # a day without a complete one.
        ("2024-02-29 09:00", True, True, True, True),
        ("2024-02-29 08:00", True, False, False, False),
        ("2024-02-25 21:00", False, False, False, False),
        ("2024-02-25 20:00", True, True, True, True),
        ("2024-02-20 10:00", False, True, True, True),
        ("2024-02-20 09:00", False, False, False, False),
        ("2024-02-03 10:00", True, True, True, True),
        ("2024-02-02 09:00", True, True, True, True),
        ("2024-02-02 08:00", True, False, False, False),
        ("2024-02-01 13:00", True, False, False, False),
        # The newest of each of the last 26 weeks.
        ("2023-12-20 10:00", True, True, True, True),
        ("2023-12-07 10:00", True, True, True, True),
        ("2023-12-05 10:00", True, False, False, False),
        ("2023-09-20 10:00", True, True, True, True),
        ("2023-09-06 10:00", True, True, True, True),
        ("2023-09-01 10:00", True, False, False, False),
        # The newest complete one of each month, for ever or for the last N
        # months; an old incomplete one goes.
        ("2023-08-15 10:00", True, True, True, False),
        ("2023-07-12 10:00", True, True, False, False),
        ("2023-06-25 10:00", False, False, False, False),
        ("2023-06-20 10:00", True, True, False, False),
        ("2023-06-10 10:00", True, False, False, False),
        ("2022-01-15 10:00", True, True, False, False),
    )

    @threads_as_in_plain_runs
    def test_keep_by_age_thins_the_folders_archives_by_their_age(self):
        def seconds(when):
            return calendar.timegm(time.strptime(when, "%Y-%m-%d %H:%M"))

        def name(at):
            return "My Files_%s_%X.zip" % (time.strftime("%Y%m%d", time.gmtime(at)), at)

        # Calendar days in UTC, whatever this machine's time zone; one
        # complete and one incomplete archive made by the program, at two of
        # the times, are copied to the others' names.
        self.env["TZ"] = "UTC"
        folder = os.path.join(self.out, "My Files")
        made = os.path.join(self.tmp, "made")
        os.makedirs(made)
        self.settings(Folder=self.out)
        # A file of the proc file system, which grows while it is read, is
        # left out of the first run.
        link = os.path.join(self.src, "version")
        os.symlink("/proc/version", link)
        for when, complete in (("2024-02-20 10:00", False), ("2024-03-02 11:00", True)):
            if complete:
                os.remove(link)
            r = subprocess.run([BINARY, self.src], env=self.fixed_clock(seconds(when)), capture_output=True,
                               timeout=120)
            self.assertEqual(r.returncode, 0 if complete else 3, r.stderr)
            os.rename(os.path.join(folder, name(seconds(when))), os.path.join(made, str(complete)))
        for months, column in (("", 2), ("8", 3), ("1", 4)):
            with self.subTest(KeepMonths=months):
                shutil.rmtree(folder)
                os.makedirs(folder)
                for row in self.KEEP_BY_AGE:
                    shutil.copyfile(os.path.join(made, str(row[1])), os.path.join(folder, name(seconds(row[0]))))
                self.settings(Folder=self.out, Keep="age", KeepMonths=months)
                r = subprocess.run([BINARY, self.src], env=self.fixed_clock(), capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                kept = [name(seconds(row[0])) for row in self.KEEP_BY_AGE if row[column]]
                self.assertEqual(sorted(os.listdir(folder)), sorted(kept + [name(FIXED_TIME)]))

    @threads_as_in_plain_runs
    def test_keep_counts_only_the_archives_of_the_same_folder(self):
        # Two folders of one name share the archives' folder.
        self.settings(Folder=self.out, Keep=1)
        other = os.path.join(self.tmp, "elsewhere", "My Files")
        write(os.path.join(other, "other.txt"), b"another folder of that name")
        for source in (self.src, other, other):
            r = self.run_program(source)
            self.assertEqual(r.returncode, 0, r.stderr)
        archives = sorted(self.archives())
        self.assertEqual(len(archives), 2)
        mine = [a for a in archives if zipfile.ZipFile(a).comment == ("Tovik Backup of " + self.src).encode()]
        self.assertEqual(len(mine), 1)
        self.check_readers(mine[0])

    @threads_as_in_plain_runs
    def test_keep_never_counts_a_nested_folder_of_the_same_name_by_an_old_archive(self):
        # /x/Docs and /x/Docs/sub/Docs share Backups/Docs. The inner folder's
        # only backup was made before archives had a comment: its entries
        # lie in x/Docs/ too, but all of them in x/Docs/sub/Docs/.
        outer = os.path.join(self.tmp, "x", "Docs")
        inner = os.path.join(outer, "sub", "Docs")
        write(os.path.join(outer, "a.txt"), b"outer")
        write(os.path.join(inner, "inner.txt"), b"inner")
        os.makedirs(os.path.join(self.out, "Docs"))
        old = os.path.join(self.out, "Docs", "Docs_20200101_5E0BE100.zip")
        with zipfile.ZipFile(old, "w") as z:
            z.write(os.path.join(inner, "inner.txt"), os.path.join(inner, "inner.txt").lstrip("/"))
        self.settings(Folder=self.out, Keep=1)
        for _ in range(2):
            r = self.run_program(outer)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(old, self.archives())
            self.assertEqual(len(self.archives()), 2)
        # The inner folder's own Keep counts it as its own.
        r = self.run_program(inner)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(old, self.archives())
        self.assertEqual(len(self.archives()), 2)

    def test_a_run_that_fails_leaves_no_archive_under_a_final_name(self):
        # The disk fills (a file size limit, as a full disk refuses writes)
        # after the first files: what was added before is kept under the
        # unfinished name and said so; an old backup is never counted out.
        self.settings(Folder=self.out, Keep=1)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        (old,) = self.archives()
        write(os.path.join(self.src, "zz-random.bin"), os.urandom(3 << 20))
        r = subprocess.run(["sh", "-c", 'ulimit -f 2048; exec "$0" "$1"', BINARY, self.src], env=self.env,
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(self.archives(), [old])
        (kept,) = archives_under(self.out, ".zip.partial")
        self.assertIn(b"The files backed up before it are kept, as an incomplete backup, in " + kept.encode(),
                      r.stderr)
        check_with_unzip_and_7z(self, kept)
        self.assertGreater(len(zipfile.ZipFile(kept).namelist()), 0)
        # The next run is whole, and Keep deletes the old backup, never the kept part.
        os.remove(os.path.join(self.src, "zz-random.bin"))
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(old, self.archives())
        self.assertEqual(archives_under(self.out, ".zip.partial"), [kept])

    @threads_as_in_plain_runs
    def test_a_window_module_that_cannot_be_loaded_leaves_the_run_on_the_terminal(self):
        # The program looks for its window module beside itself: a copy of
        # it beside a damaged module still backs up, and says why it shows
        # no window.
        folder = os.path.join(self.tmp, "program")
        os.makedirs(folder)
        program = shutil.copy(BINARY, folder)
        write(os.path.join(folder, "tovik-backup-gtk.so"), b"not a module")
        self.settings(Folder=self.out)
        r = subprocess.run([program, self.src], env=dict(self.env, DISPLAY=":4321"), capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"tovik-backup: the window could not be loaded: ", r.stderr)
        (archive,) = self.archives()
        self.check_readers(archive)

    @threads_as_in_plain_runs
    def test_a_display_that_cannot_be_opened_is_named_and_the_run_stays_on_the_terminal(self):
        # A display whose server is gone (or a forwarding that never came):
        # the backup runs on the terminal, and the user learns why there is
        # no window; started without a path, the usage is all there is.
        self.settings(Folder=self.out)
        cases = (({"DISPLAY": ":4321"}, ":4321"), ({"WAYLAND_DISPLAY": "tovik-test-none"}, "tovik-test-none"))
        for display, name in cases:
            for args, status in (([self.src], 0), ([], 2)):
                with self.subTest(display=display, args=args):
                    for a in self.archives():
                        os.remove(a)
                    r = subprocess.run([BINARY, *args], env=dict(self.env, **display), capture_output=True,
                                       timeout=120)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(("tovik-backup: the window could not be shown: the display %s could not be "
                                   "opened\n" % name).encode(), r.stderr)
                    if args:
                        (archive,) = self.archives()
                        self.check_readers(archive)
                    else:
                        self.assertIn(b"Usage: tovik-backup", r.stderr)

    @threads_as_in_plain_runs
    def test_without_a_display_no_gtk_library_is_loaded(self):
        # On a server, GTK and what it pulls in (a hundred libraries) would
        # cost every run time and memory for nothing. The dynamic loader
        # names each object it loads, dlopen's too: a named display, even one
        # that cannot be opened, shows that it sees GTK when it comes.
        self.settings(Folder=self.out)
        for display, gtk in (({}, False), ({"DISPLAY": ":4321"}, True)):
            with self.subTest(display=display):
                for a in self.archives():
                    os.remove(a)
                env = dict(self.env, LD_DEBUG="files", **display)
                r = subprocess.run([BINARY, self.src], env=env, capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])
                loaded = re.findall(r"file=(\S+) \[\d+\];\s+needed by", r.stderr)
                loaded += re.findall(r"file=(\S+) \[\d+\];\s+dynamically loaded by", r.stderr)
                self.assertTrue(any(os.path.basename(f).startswith("libc.so") for f in loaded), r.stderr[-2000:])
                self.assertEqual(any("libgtk-3" in f for f in loaded), gtk, loaded)
                self.assertEqual(any("tovik-backup-gtk" in f for f in loaded), gtk, loaded)

    def test_a_file_system_that_cannot_hold_the_archive_is_named(self):
        # A file size limit refuses writes past it with EFBIG, as FAT32 does
        # past 4 GiB.
        self.settings(Folder=self.out)
        write(os.path.join(self.src, "random.bin"), os.urandom(3 << 20))
        r = subprocess.run(["sh", "-c", 'ulimit -f 2048; exec "$0" "$1"', BINARY, self.src], env=self.env,
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 1, r.stderr)
        # The entries written before the failure are kept, under the
        # unfinished name, since a final name means a whole backup: every
        # reader takes them, each entry is a file's exact bytes, and the file
        # that did not fit is not among them.
        self.assertEqual(self.archives(), [])
        (archive,) = archives_under(self.out, ".zip.partial")
        self.assertIn(b"Cannot write the backup file " + archive.encode() +
                      b": the backup folder's file system cannot hold a file this large", r.stderr)
        files = dict(self.files, **{"random.bin": open(os.path.join(self.src, "random.bin"), "rb").read()})
        _, seen = check_readers(self, archive, files, self.src.lstrip("/") + "/")
        self.assertNotIn("random.bin", seen)

    def small_disk(self, size):
        """A real file system of `size` bytes (a tmpfs, which takes root to
        mount) for the backups: what is free on it is what the system says."""
        disk = os.path.join(self.tmp, "small-disk")
        os.makedirs(disk)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0700" % size, "tmpfs", disk],
                           capture_output=True)
        if r.returncode != 0:
            skip_test(self, "a small file system could not be mounted: " + r.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", disk], capture_output=True)
        return disk

    def source_of(self, name, random_bytes):
        """A folder to back up: two small files and random bytes that no
        compressor shrinks."""
        folder = os.path.join(self.tmp, name)
        write(os.path.join(folder, "a.txt"), b"a small file\n")
        write(os.path.join(folder, "sub", "b.txt"), b"another small file\n")
        if random_bytes:
            write(os.path.join(folder, "zz-random.bin"), os.urandom(random_bytes))
        return folder

    @threads_as_in_plain_runs
    def test_a_backup_that_cannot_fit_is_refused_before_anything_is_written(self):
        # 6 MiB that cannot be compressed, for a disk of 4 MiB: refused
        # before the run writes anything, keeping all or not (there is no
        # old backup to delete), with both numbers and what to do.
        disk = self.small_disk(4 << 20)
        source = self.source_of("Random", 6 << 20)
        advice = ((), b". Free some space, or set Keep to delete old backups."), \
                 ((("Keep", "age"),), b" (the newest complete backup always stays). Free some space.")
        for keep, says in advice:
            with self.subTest(keep=keep):
                self.settings(Folder=disk, **dict(keep))
                r = self.run_program(source)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"The backup of Random needs about 7.4 MB, and " + disk.encode() +
                              b" has 4.2 MB free" + says + b"\n", r.stderr)
                self.assertEqual(os.listdir(disk), [])

    @threads_as_in_plain_runs
    def test_a_short_disk_is_made_room_on_by_deleting_the_oldest_backups_that_may_go(self):
        # Three backups of 1.5 MiB fill most of a disk of 5 MiB. With
        # Keep=age the run deletes the older of two made on one day (the
        # rule deletes it at the end anyway), then, still short, the oldest,
        # and never the newest complete one; keeping all, it refuses and
        # deletes nothing.
        source = self.source_of("Docs", 3 << 19)
        env = dict(self.fixed_clock(), TZ="UTC")
        made = []
        self.settings(Folder=self.out)
        for seconds_ago in (40 * 86400, 5 * 86400 + 3600, 5 * 86400):
            env["TOVIK_FIXED_TIME"] = str(FIXED_TIME - seconds_ago)
            r = subprocess.run([BINARY, source], env=env, capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            (new,) = set(self.archives()) - set(made)
            made.append(new)
        disk = self.small_disk(5 << 20)
        shutil.copytree(os.path.join(self.out, "Docs"), os.path.join(disk, "Docs"))
        on_disk = [os.path.join(disk, "Docs", os.path.basename(a)) for a in made]
        env["TOVIK_FIXED_TIME"] = str(FIXED_TIME)
        self.settings(Folder=disk)
        r = subprocess.run([BINARY, source], env=env, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, rb"The backup of Docs needs about 2\.\d MB, and " + re.escape(disk.encode()) +
                         rb" has \d+ KB free\. Free some space, or set Keep to delete old backups\.\n")
        self.assertEqual(sorted(archives_under(disk)), sorted(on_disk))

        self.settings(Folder=disk, Keep="age")
        r = subprocess.run([BINARY, source], env=env, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, rb"Deleted 2 old backups of Docs to make room: " + re.escape(on_disk[1].encode()) +
                         rb", " + re.escape(on_disk[0].encode()) + rb"\. The backup needs about 2\.\d MB, and " +
                         re.escape(disk.encode()) + rb" had \d+ KB free\.\n")
        (new,) = set(archives_under(disk)) - {on_disk[2]}
        self.assertEqual(sorted(archives_under(disk)), sorted([on_disk[2], new]))
        with open(os.path.join(source, "zz-random.bin"), "rb") as f:
            files = {"a.txt": b"a small file\n", "sub/b.txt": b"another small file\n", "zz-random.bin": f.read()}
        _, seen = check_readers(self, new, files, source.lstrip("/") + "/")
        self.assertEqual(seen, set(files))

    def test_a_run_that_meets_a_full_disk_leaves_nothing_of_its_archive_and_says_so(self):
        # The last backup was small, so the estimate lets the run begin;
        # 3 MiB added since cannot fit on a disk of 2 MiB. What was written
        # goes, the small files' entries too: a part that fills the disk
        # would keep every later run, and every other program, from writing
        # there. The last backup stays.
        disk = self.small_disk(2 << 20)
        source = self.source_of("Docs", 0)
        self.settings(Folder=disk)
        r = self.run_program(source)
        self.assertEqual(r.returncode, 0, r.stderr)
        (last,) = archives_under(disk)
        free = os.statvfs(disk).f_bavail
        write(os.path.join(source, "zz-random.bin"), os.urandom(3 << 20))
        r = self.run_program(source)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, rb"Cannot write the backup file " + re.escape(disk.encode()) +
                         rb"/Docs/[^\n]*\.zip\.partial: the disk that holds the backup folder is full\.\n"
                         rb"The unfinished backup of Docs is deleted: left on the full disk, it would keep every "
                         rb"later backup, and every other program, from writing there\. Free some space, or set "
                         rb"Keep to delete old backups\.")
        left = [os.path.join(d, n) for d, _, names in os.walk(disk) for n in names]
        self.assertEqual(left, [last])
        self.assertEqual(os.statvfs(disk).f_bavail, free)

    @threads_as_in_plain_runs
    def test_folder_as_the_sources_parent_never_takes_in_earlier_backups(self):
        # The archives then go into the source itself.
        self.settings(Folder=self.tmp)
        for _ in range(3):
            r = self.run_program(self.src)
            self.assertEqual(r.returncode, 0, r.stderr)
        archives = sorted(archives_under(self.src))
        self.assertEqual(len(archives), 3)
        for archive in archives:
            self.check_readers(archive)

    def test_a_killed_run_leaves_only_an_unfinished_archive(self):
        self.settings(Folder=self.out)
        make_large_tree(self.src)
        p = subprocess.Popen([BINARY, self.src], env=self.env, stderr=subprocess.DEVNULL)
        wait_for_archive(self, self.out, p, min_size=1)
        p.kill()
        p.wait(timeout=60)
        self.assertEqual(self.archives(), [])
        (unfinished,) = archives_under(self.out, ".zip.partial")
        self.assertRegex(os.path.basename(unfinished), r"^My Files_\d{8}_[0-9A-F]+\.zip\.partial$")

    @threads_as_in_plain_runs
    def test_a_closed_standard_error_never_gets_into_the_archive(self):
        # Started with 2>&-: the archive must not take descriptor 2, or the
        # report of the unreadable file would be written into it.
        self.settings(Folder=self.out)
        os.chmod(os.path.join(self.src, "a.txt"), 0)
        command = self.unprivileged(self.src)
        r = subprocess.run(["sh", "-c", 'exec "$@" 2>&-', "sh", *command], env=self.env, stdout=subprocess.DEVNULL,
                           timeout=120)
        self.assertEqual(r.returncode, 3)
        del self.files["a.txt"]
        (archive,) = self.archives()
        self.check_readers(archive)
        with open(archive, "rb") as f:
            self.assertNotIn(b"could not be backed up", f.read())

    @threads_as_in_plain_runs
    def test_links_whose_target_cannot_be_reached_are_reported(self):
        private = os.path.join(self.tmp, "private")
        write(os.path.join(private, "secret.txt"), b"secret\n")
        write(os.path.join(private, "sub", "inner.txt"), b"inner\n")
        links = {"linked.txt": os.path.join(private, "secret.txt"), "linkdir": os.path.join(private, "sub"),
                 "unmounted": "/media/no-such-disk/folder"}
        for name, target in links.items():
            os.symlink(target, os.path.join(self.src, name))
        self.settings(Folder=self.out)
        command = self.unprivileged(self.src)
        # Closed to its owner too, so that the run cannot pass through it as
        # the user who runs the test, nor as nobody, to whom root hands it.
        os.chmod(private, 0)
        r = subprocess.run(command, env=self.env, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 3, r.stderr)
        report = r.stderr.decode()
        self.assertIn("3 files could not be backed up:\n", report)
        for name in ("linked.txt", "linkdir"):
            self.assertIn("%s: the link's target could not be reached: Permission denied\n"
                          % os.path.join(self.src, name), report)
        self.assertIn("%s: the link's target does not exist\n" % os.path.join(self.src, "unmounted"), report)
        self.check_readers(self.archives()[0])

    @threads_as_in_plain_runs
    def test_links_that_fan_out_enter_each_folder_once(self):
        shutil.rmtree(self.src)
        levels = 30  # followed naively: 2^30 walks
        for level in range(levels):
            folder = os.path.join(self.src, "l%d" % level)
            write(os.path.join(folder, "f.txt"), b"level %d\n" % level)
            if level + 1 < levels:
                for name in ("x", "y"):
                    os.symlink(os.path.join(self.src, "l%d" % (level + 1)), os.path.join(folder, name))
        self.settings(Folder=self.out)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.archives()[0]) as z:
            contents = sorted(z.read(n) for n in z.namelist())
        self.assertEqual(contents, sorted(b"level %d\n" % level for level in range(levels)))

    @threads_as_in_plain_runs
    def test_a_name_that_ends_like_a_zip64_locator_is_read_back_by_every_reader(self):
        # The last 20 bytes before the end record (the name's tail and the
        # timestamp field) begin as a zip64 end locator would.
        shutil.rmtree(self.src)
        name = "z" + "PK\x06\x07" + "abcdefg"
        write(os.path.join(self.src, name), b"odd name\n")
        self.files = {name: b"odd name\n"}
        self.settings(Folder=self.out)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_readers(self.archives()[0])

    @threads_as_in_plain_runs
    def test_backslashes_are_part_of_a_name_and_extract_inside_the_target(self):
        shutil.rmtree(self.src)
        name = "..\\" * 12 + "x.txt"
        write(os.path.join(self.src, name), b"inside\n")
        self.settings(Folder=self.out)
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        archive = self.archives()[0]
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(z.namelist(), [self.src.lstrip("/") + "/" + name])
        for reader in ("unzip", "7z", "zipfile"):
            with self.subTest(reader):
                outer = os.path.join(self.tmp, "extract-" + reader)
                target = os.path.join(outer, "a", "b")
                os.makedirs(target)
                command = {"unzip": ["unzip", "-q", archive, "-d", target],
                           "7z": ["7z", "x", "-y", "-o" + target, archive],
                           "zipfile": [sys.executable, "-m", "zipfile", "-e", archive, target]}[reader]
                subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL)
                found = [os.path.join(d, n) for d, _, names in os.walk(outer) for n in names]
                self.assertTrue(found, "extracted something")
                for path in found:
                    self.assertTrue(path.startswith(target + os.sep), path)

    @threads_as_in_plain_runs
    def test_backup_sh_makes_a_private_settings_file_on_its_first_run(self):
        # The script as it is, in a copy of the project whose build steps
        # are stand-ins, so that the program it runs is the one under test;
        # started with a umask that leaves new files readable by all.
        project = os.path.join(self.tmp, "project")
        stubs = os.path.join(self.tmp, "bin")
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        write(os.path.join(project, "scripts", "install-deps.sh"), b"#!/bin/sh\nexit 0\n")
        shutil.copy(os.path.join(SOURCE_DIR, "scripts", "backup.sh"), os.path.join(project, "scripts"))
        write(os.path.join(stubs, "cmake"), b"#!/bin/sh\nexit 0\n")
        for script in ("scripts/backup.sh", "scripts/install-deps.sh"):
            os.chmod(os.path.join(project, script), 0o755)
        os.chmod(os.path.join(stubs, "cmake"), 0o755)
        os.makedirs(os.path.join(project, "build", "program", "ui", "linux"))
        os.symlink(os.path.realpath(BINARY), os.path.join(project, "build", "program", "ui", "linux", "tovik-backup"))
        env = dict(self.env, HOME=home, PATH=stubs + os.pathsep + self.env["PATH"])
        del env["XDG_CONFIG_HOME"]
        settings = os.path.join(home, ".config", "tovik-backup", "settings")
        backups = os.path.join(home, "Backups")

        def backup_sh():
            # A relative path, as a user types it: below where the user is.
            return subprocess.run([os.path.join(project, "scripts", "backup.sh"), "My Files"], cwd=self.tmp, env=env,
                                  capture_output=True, text=True, preexec_fn=lambda: os.umask(0o022), timeout=120)

        r = backup_sh()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "First run: created %s (backups go to %s).\n" % (settings, backups))
        with open(settings, "rb") as f:
            first = f.read()
        self.assertEqual(first, b"Folder=%s\n" % backups.encode())
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(settings)).st_mode), 0o700)
        (archive,) = archives_under(backups)
        self.check_readers(archive)

        # Later runs leave the file as the user has it.
        os.chmod(settings, 0o640)
        r = backup_sh()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertEqual(stat.S_IMODE(os.stat(settings).st_mode), 0o640)

    @threads_as_in_plain_runs
    def test_file_manager_actions_back_up_the_folder(self):
        """What the file managers run for "Back up with Tovik Backup", from
        the files that cmake --install puts in place, and the menu entry,
        which starts the program without a path."""
        prefix = os.path.join(self.tmp, "prefix")
        r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        share = os.path.join(prefix, "share")
        for size in (16, 24, 32, 48, 64, 128, 256):
            icon = "icons/hicolor/%dx%d/apps/tovik-backup.png" % (size, size)
            self.assertTrue(os.path.isfile(os.path.join(share, icon)), icon)
        self.assertTrue(os.path.isfile(os.path.join(share, "icons/hicolor/scalable/apps/tovik-backup.svg")))
        self.assertTrue(os.path.isfile(os.path.join(share, "nautilus-python/extensions/tovik_backup.py")))
        # The manual, with the program's version in its title line.
        with open(os.path.join(share, "man/man1/tovik-backup.1")) as f:
            title = f.readline()
        self.assertRegex(title, r'^\.TH TOVIK-BACKUP 1 "" "Tovik Backup \d+\.\d+\.\d+\.\d+" ')
        menu = configparser.ConfigParser(interpolation=None)
        menu.optionxform = str
        menu.read(os.path.join(share, "applications/tovik-backup.desktop"))
        self.assertEqual(menu["Desktop Entry"]["Exec"], "tovik-backup")
        actions = {
            "kio/servicemenus/tovik-backup.desktop": ("Desktop Action backup", "%f"),
            "kservices5/ServiceMenus/tovik-backup.desktop": ("Desktop Action backup", "%f"),
            "nemo/actions/tovik-backup.nemo_action": ("Nemo Action", "%F"),
            "Thunar/sendto/tovik-backup.desktop": ("Desktop Entry", "%f"),
        }
        # "Restore from backup…" opens the restore window at the path.
        restores = {
            "kio/servicemenus/tovik-backup.desktop": ("Desktop Action restore", "%f"),
            "kservices5/ServiceMenus/tovik-backup.desktop": ("Desktop Action restore", "%f"),
            "nemo/actions/tovik-backup-restore.nemo_action": ("Nemo Action", "%F"),
            "Thunar/sendto/tovik-backup-restore.desktop": ("Desktop Entry", "%f"),
        }
        for path, (section, code) in restores.items():
            with self.subTest(path=path):
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                entry.read(os.path.join(share, path), encoding="utf-8")
                self.assertEqual(entry[section]["Name"], "Restore from backup\u2026")
                self.assertEqual(shlex.split(entry[section]["Exec"]), ["tovik-backup", "--restore-window", "--", code])
        self.settings(Folder=self.out)
        for path, (section, code) in actions.items():
            with self.subTest(path=path):
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                entry.read(os.path.join(share, path))
                self.assertEqual(shlex.split(entry[section]["Exec"]), ["tovik-backup", "--", code])
                for a in self.archives():
                    os.remove(a)
                r = subprocess.run([os.path.join(prefix, "bin", "tovik-backup"), "--", self.src], env=self.env,
                                   capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(self.archives()), 1)
                if path.startswith("Thunar/"):
                    self.assertEqual(entry[section]["Name"], "Tovik Backup")
                else:
                    self.assertEqual(entry[section]["Name"], "Back up with Tovik Backup")


# ctest runs the tests in shards, side by side (see fixtures.py).
load_tests = tests_of_one_shard


if __name__ == "__main__":
    unittest.main()
