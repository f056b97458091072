"""Scheduled backups end to end: the command line the schedule's service
runs (--scheduled), with the desktop's notifications received by a real
notification service (notification_server.py) on a D-Bus session bus of
the test's own; and, where the machine can run one, a real systemd user
manager that loads, starts and removes the schedule's timer and service."""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

from fixtures import (BackupTestCase, archives_under, read_until, run_in_pty, skip_test,
                      skip_what_the_machine_cannot_run, wait_for_file, write)

BINARY = os.environ.get("TOVIK_BINARY", "")
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "notification_server.py")
# The Python that runs the tests has GLib's bindings (python3-gi), which
# the service needs.
PYTHON = sys.executable
NOBODY = 65534
FIXED_TIME = 1709380800
SYSTEMD = next((p for p in ("/lib/systemd/systemd", "/usr/lib/systemd/systemd") if os.path.exists(p)), None)


def as_user_prefix():
    """What runs a command as a user whom file permissions apply to: as
    root, the user nobody; otherwise the user running the tests."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]


class SessionBus:
    """A D-Bus session bus at `folder`/bus, and a notification service on
    it that records what it is given in `folder`/notifications; both run
    with `prefix` (as the user the program runs as: the bus takes only its
    own user's connections)."""

    def __init__(self, test, folder, prefix, env, markup=False, started=False):
        self.test = test
        self.address = "unix:path=" + os.path.join(folder, "bus")
        self.received = os.path.join(folder, "notifications")
        self.daemon = None
        self.server = None
        # `started`: the bus is there already (the user manager's own).
        if not started:
            self.daemon = subprocess.Popen(prefix + ["dbus-daemon", "--session", "--nofork",
                                                     "--address=" + self.address, "--print-address"],
                                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            if not self.daemon.stdout.readline().strip():
                self.close()
                test.fail("dbus-daemon did not start")
        self.server = subprocess.Popen(prefix + [PYTHON, SERVER, self.received] + (["markup"] if markup else []),
                                       env=dict(env, DBUS_SESSION_BUS_ADDRESS=self.address),
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.server.stdout.readline().strip()
        if line != "ready":
            self.close()
            test.fail("the notification service did not start: %r" % line)

    def notifications(self):
        if not os.path.exists(self.received):
            return []
        with open(self.received) as f:
            return [json.loads(line) for line in f]

    def tell(self, line):
        """Acts on the service as its user would ("click 1", "close 1")."""
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()

    def next_line(self):
        """The service's next line of output: "clicked 1", "gone :1.5"..."""
        return self.server.stdout.readline().strip()

    def close(self):
        for p in (self.server, self.daemon):
            if p is None:
                continue
            if p.poll() is None:
                p.terminate()
                p.wait(timeout=60)
            for stream in (p.stdin, p.stdout):
                if stream is not None:
                    stream.close()


class ScheduledRunTest(BackupTestCase):
    fixture = False

    def setUp(self):
        super().setUp()
        self.assertTrue(os.path.isfile(BINARY), "TOVIK_BINARY names the program: %r" % BINARY)
        self.docs = os.path.join(self.tmp, "Docs")
        self.photos = os.path.join(self.tmp, "Photos & more")
        for folder in (self.docs, self.photos):
            for name in ("a.txt", "sub/b.txt"):
                write(os.path.join(folder, name), ("%s of %s\n" % (name, folder)).encode() * 100)
        self.env = self.linux_env()
        self.env["HOME"] = os.path.join(self.tmp, "home")
        os.makedirs(self.env["HOME"])
        self.log = os.path.join(self.config, "tovik-backup", "runs.log")

    def remember(self, *folders, **more):
        self.settings(Folder=self.out, Folders=";".join(folders), **more)

    def archives_of(self, folder):
        return sorted(a for a in self.archives() if os.path.dirname(a) == os.path.join(self.out, os.path.basename(folder)))

    def log_lines(self):
        with open(self.log) as f:
            return [line.rstrip("\n").split("\t") for line in f]

    def start_bus(self, prefix, markup=False):
        if not shutil.which("dbus-daemon"):
            skip_test(self, "dbus-daemon is missing (scripts/install-deps.sh test)")
        folder = os.path.join(self.tmp, "bus")
        os.makedirs(folder)
        if prefix:
            subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), self.tmp], check=True)
        bus = SessionBus(self, folder, prefix, self.env, markup)
        self.addCleanup(bus.close)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        return bus

    def test_each_folder_is_backed_up_and_only_the_incomplete_run_is_notified(self):
        # One folder whole, the other with a file its user cannot read.
        self.remember(self.docs, self.photos)
        locked = os.path.join(self.photos, "sub", "b.txt")
        os.chmod(locked, 0)
        prefix = as_user_prefix()
        bus = self.start_bus(prefix, markup=True)
        r = subprocess.run(prefix + [BINARY, "--scheduled"], env=self.env, capture_output=True, timeout=300)
        # The worst of the runs': incomplete.
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(r.stdout, b"")

        docs, photos = self.archives_of(self.docs), self.archives_of(self.photos)
        self.assertEqual(len(docs), 1, self.archives())
        self.assertEqual(len(photos), 1, self.archives())
        with zipfile.ZipFile(docs[0]) as z:
            self.assertEqual(len(z.namelist()), 2)
            self.assertIsNone(z.testzip())
            self.assertEqual(z.comment.decode(), "Tovik Backup of " + self.docs)
        with zipfile.ZipFile(photos[0]) as z:
            self.assertEqual(len(z.namelist()), 1)
            self.assertIsNone(z.testzip())
            self.assertIn("incomplete", z.comment.decode().lower())

        notices = bus.notifications()
        self.assertEqual(len(notices), 1, notices)
        notice = notices[0]
        self.assertEqual(notice["app_name"], "Tovik Backup")
        self.assertEqual(notice["summary"], "Backup incomplete: Photos & more")
        # The service reads markup: the '&' of the path comes escaped.
        self.assertIn(self.photos.replace("&", "&amp;"), notice["body"])
        self.assertIn(locked.replace("&", "&amp;") + ": Permission denied", notice["body"])
        # It stays until it is seen, and its click is the default action.
        self.assertEqual(notice["expire_timeout"], 0)
        self.assertEqual(notice["hints"]["urgency"], 2)
        self.assertEqual(notice["actions"][0], "default")

        lines = self.log_lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertEqual(lines[0][1:5], ["complete", self.docs, docs[0], "2"])
        self.assertEqual(lines[1][1:6], ["incomplete", self.photos, photos[0], "1", "1"])
        self.assertIn(locked + ": Permission denied", lines[1][6].replace("%0A", "\n"))

        # The process that waits for the click is gone once it is closed.
        bus.tell("close %d" % notice["id"])
        self.assertEqual(bus.next_line(), "closed %d" % notice["id"])
        self.assertEqual(bus.next_line(), "gone " + notice["sender"])

    def test_an_unplugged_drive_is_told_once_for_all_folders_and_the_backups_follow_its_return(self):
        drive = os.path.join(self.tmp, "usb")
        backups = os.path.join(drive, "Backups")
        self.settings(Folder=backups, Folders=";".join([self.docs, self.photos]))
        bus = self.start_bus([])
        for attempt in range(2):
            r = subprocess.run([BINARY, "--scheduled"], env=self.env, capture_output=True, timeout=300)
            # The service's one failure, which the system retries.
            self.assertEqual(r.returncode, 75, r.stderr)
        notices = bus.notifications()
        self.assertEqual([n["summary"] for n in notices], ["Backups wait for their drive"])
        self.assertEqual(notices[0]["body"], "The backups of 2 folders wait for %s: connect the drive. They are made "
                                             "once it is back, without another notice." % backups)
        # Not urgent: it goes by itself like any notice.
        self.assertEqual(notices[0]["hints"]["urgency"], 1)
        self.assertEqual(notices[0]["expire_timeout"], -1)
        self.assertFalse(os.path.exists(drive))
        self.assertEqual([line[1] for line in self.log_lines()], ["failed", "failed"])
        os.makedirs(backups)
        r = subprocess.run([BINARY, "--scheduled"], env=self.env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(archives_under(backups)), 2)
        self.assertEqual(len(bus.notifications()), 1)

    def test_on_a_terminal_each_run_is_shown_as_it_ends(self):
        missing = os.path.join(self.tmp, "Missing")
        self.remember(self.docs, missing, ReminderDays="0")
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.tmp, "no-bus"))
        status, drawn = run_in_pty([BINARY, "--scheduled"], env)
        self.assertEqual(status, 1, drawn)
        lines = drawn.decode().split("\r\n")
        self.assertEqual(lines[0], self.docs + ": complete")
        self.assertEqual(lines[1], missing + ": failed: The folder to back up was not found: " + missing)

    def test_a_complete_scheduled_run_notifies_nothing(self):
        self.remember(self.docs, self.photos)
        bus = self.start_bus([])
        r = subprocess.run([BINARY, "--scheduled"], env=self.env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(len(self.archives()), 2)
        self.assertEqual(bus.notifications(), [])
        self.assertEqual([line[1] for line in self.log_lines()], ["complete", "complete"])

    def test_a_failed_run_is_notified_and_its_click_is_answered(self):
        missing = os.path.join(self.tmp, "Missing")
        self.remember(self.docs, missing)
        bus = self.start_bus([])
        r = subprocess.run([BINARY, "--scheduled"], env=self.env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        notices = bus.notifications()
        self.assertEqual([n["summary"] for n in notices], ["Backup failed: Missing"])
        self.assertIn(missing, notices[0]["body"])
        # Without a body-markup capability, the body comes as it is.
        self.assertNotIn("&amp;", notices[0]["body"])
        self.assertIn("Backup failed: Missing", r.stderr.decode())
        bus.tell("click %d" % notices[0]["id"])
        self.assertEqual(bus.next_line(), "clicked %d" % notices[0]["id"])
        self.assertEqual(bus.next_line(), "gone " + notices[0]["sender"])

    def test_a_click_opens_the_main_window_at_the_folder_with_the_runs_message(self):
        if not shutil.which("Xvfb") or not shutil.which("xdotool"):
            skip_test(self, "Xvfb and xdotool are missing (scripts/install-deps.sh test)")
        from desktop import Display
        display = Display(1366, 768)
        self.addCleanup(display.close)
        missing = os.path.join(self.tmp, "Missing")
        self.remember(self.docs, missing)
        bus = self.start_bus([])
        # As a desktop's user manager has it: a display for what the click opens.
        env = dict(display.env(self.env), NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory",
                   ASAN_OPTIONS="detect_leaks=0")
        r = subprocess.run([BINARY, "--scheduled"], env=env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        # No window while the run went, nor after it: only the notification.
        self.assertEqual(display.windows("Tovik Backup"), [])
        (notice,) = bus.notifications()
        bus.tell("click %d" % notice["id"])
        self.assertEqual(bus.next_line(), "clicked %d" % notice["id"])
        # The main window, and over it the run's message.
        windows = display.wait_for_windows("Tovik Backup", count=2, timeout=120)
        shown = [pid for pid in os.listdir("/proc") if pid.isdigit() and self.command_of(pid) == [
            os.path.realpath(BINARY), "--show", missing]]
        self.assertEqual(len(shown), 1, "the main window's process")
        self.addCleanup(self.end, int(shown[0]))
        self.assertEqual(len(windows), 2, windows)
        self.assertEqual(bus.next_line(), "gone " + notice["sender"])

    @staticmethod
    def command_of(pid):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                return [part.decode() for part in f.read().split(b"\0")[:-1]]
        except OSError:
            return None

    @staticmethod
    def end(pid):
        """Ends the main window the click started (by its id, once)."""
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def test_without_a_notification_service_the_run_says_so_on_standard_error(self):
        self.remember(os.path.join(self.tmp, "Missing"))
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.tmp, "no-bus"))
        r = subprocess.run([BINARY, "--scheduled"], env=env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Backup failed: Missing", r.stderr.decode())
        self.assertIn("no desktop notification", r.stderr.decode())

    def test_an_entry_of_the_list_that_cannot_be_read_is_a_failed_run_of_its_own(self):
        # A '%' written by hand: the entry cannot be read, and is never backed up.
        damaged = os.path.join(self.tmp, "100%")
        self.remember(self.docs, damaged)
        self.added_long_ago(self.docs, damaged)
        bus = self.start_bus([])
        why = damaged + " cannot be read: a % is not followed by two hexadecimal digits."
        r = subprocess.run([BINARY, "--check-reminders"], env=self.env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        reminders = bus.notifications()
        self.assertEqual([n["summary"] for n in reminders], ["Backup reminder: Docs", "Backup reminder: 100%"])
        self.assertIn(why, reminders[1]["body"])
        r = subprocess.run([BINARY, "--scheduled"], env=self.env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(len(self.archives_of(self.docs)), 1, self.archives())
        notices = bus.notifications()[len(reminders):]
        self.assertEqual([n["summary"] for n in notices], ["Backup failed: 100%"])
        self.assertIn(why, notices[0]["body"])
        self.assertIn("remove it in the main window", notices[0]["body"])
        self.assertIn("Backup failed: 100%", r.stderr.decode())
        lines = self.log_lines()
        self.assertEqual([line[1:4] for line in lines], [["complete", self.docs, self.archives_of(self.docs)[0]],
                                                         ["failed", damaged.replace("%", "%25"), ""]])
        self.assertIn(why.replace("%", "%25"), lines[1][6])

    def test_a_schedule_and_a_right_click_at_once_never_race_for_one_name(self):
        # Both runs at the same second, as the clock stands still, each time
        # into an empty backup folder: both make the archives' folder at
        # once, and the one that names its archive second takes the next
        # name; neither fails, and neither archive is replaced.
        self.remember(self.docs)
        clock = os.environ["TOVIK_FIXED_CLOCK"]
        self.assertTrue(os.path.isfile(clock), clock)
        env = dict(self.env, LD_PRELOAD=clock, TOVIK_FIXED_TIME=str(FIXED_TIME),
                   ASAN_OPTIONS=":".join(filter(None, (self.env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"))))
        date = time.strftime("%Y%m%d", time.localtime(FIXED_TIME))
        names = ["Docs_%s_%X.zip" % (date, FIXED_TIME + i) for i in range(2)]
        logged = 0
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                shutil.rmtree(os.path.join(self.out, "Docs"), ignore_errors=True)
                scheduled = subprocess.Popen([BINARY, "--scheduled"], env=env, stderr=subprocess.PIPE)
                clicked = subprocess.Popen([BINARY, self.docs], env=env, stderr=subprocess.PIPE)
                for p in (scheduled, clicked):
                    _, err = p.communicate(timeout=300)
                    self.assertEqual(p.returncode, 0, err)
                archives = self.archives_of(self.docs)
                self.assertEqual([os.path.basename(a) for a in archives], names)
                for a in archives:
                    with zipfile.ZipFile(a) as z:
                        self.assertIsNone(z.testzip())
                        self.assertEqual(len(z.namelist()), 2)
                lines = self.log_lines()[logged:]
                logged += len(lines)
                self.assertEqual(sorted(line[3] for line in lines), archives)
                self.assertEqual([line[1] for line in lines], ["complete", "complete"])

    def test_the_system_stopping_the_service_aborts_the_run_and_the_rest(self):
        # SIGTERM, as systemd stops the service (at shutdown, say), while the
        # first folder's run waits in a read that never returns (a dead
        # disk): the first asks the run to stop, which it cannot while it
        # waits; the second, as systemd sends SIGKILL's forerunner again or a
        # user presses Ctrl+C twice, ends it at once, deleting the unfinished
        # archive. The next folder's run never starts.
        stuck = os.path.join(self.docs, "stuck.bin")
        write(stuck, b"never read")
        preload = os.environ["TOVIK_STUCK_READ"]
        self.assertTrue(os.path.isfile(preload), preload)
        # One thread: the run itself waits in the read.
        env = dict(self.env, LD_PRELOAD=preload, TOVIK_STUCK_FILE=stuck, TOVIK_THREADS="1",
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        self.remember(self.docs, self.photos)
        p = subprocess.Popen([BINARY, "--scheduled"], env=env, stderr=subprocess.PIPE)
        try:
            wait_for_file(self, stuck + ".reached", p)
            p.send_signal(signal.SIGTERM)
            with self.assertRaises(subprocess.TimeoutExpired):
                p.wait(timeout=2)
            p.send_signal(signal.SIGTERM)
            # A bound on a hang, not a measure.
            _, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(archives_under(self.out, ".zip.partial"), [])
        self.assertEqual(self.archives(), [])
        # The next folder's run never started (the first's folder stays, as
        # after a run by hand ended so).
        self.assertEqual(os.listdir(self.out), ["Docs"])

    def test_a_held_lock_is_said_in_the_journal_and_the_system_stopping_the_service_ends_the_wait(self):
        # Another process holds the first folder's archive folder (a stuck
        # run): the wait goes to standard error, which the journal keeps,
        # and SIGTERM, as systemd stops the service, ends it at once. The
        # archive never had its final name: it is deleted, the log says so,
        # and the next folder's run never starts.
        self.remember(self.docs, self.photos)
        folder = os.path.join(self.out, "Docs")
        os.makedirs(folder)
        holder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        with subprocess.Popen([BINARY, "--scheduled"], env=self.env, stderr=subprocess.PIPE) as p:
            try:
                read_until(self, p.stderr, "Waiting for another backup of Docs to finish\u2026".encode(), p)
                p.send_signal(signal.SIGTERM)
                # A bound on a hang, not a measure.
                err = p.stderr.read()
                p.wait(timeout=60)
            finally:
                p.kill()
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(archives_under(self.out, ".zip.partial"), [])
        self.assertEqual(self.archives(), [])
        self.assertEqual(os.listdir(self.out), ["Docs"])
        (line,) = self.log_lines()
        self.assertEqual(line[1:4], ["aborted", self.docs, ""])
        self.assertTrue(line[6].startswith("The backup was stopped while it waited for another backup of Docs to "
                                           "finish, so it is deleted: " + folder + "/Docs_"), line)

    def test_an_overdue_folder_is_reminded_of_once(self):
        self.remember(self.docs, ReminderDays="3")
        bus = self.start_bus([])
        old = os.path.join(self.out, "Docs", "Docs_20200101_5E0BE100.zip")
        os.makedirs(os.path.dirname(old))
        with zipfile.ZipFile(old, "w") as z:
            z.writestr(self.docs.lstrip("/") + "/a.txt", "x")
            z.comment = ("Tovik Backup of " + self.docs).encode()
        for attempt in range(2):
            r = subprocess.run([BINARY, "--check-reminders"], env=self.env, capture_output=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr)
        notices = bus.notifications()
        self.assertEqual([n["summary"] for n in notices], ["Backup reminder: Docs"])
        self.assertRegex(notices[0]["body"], r"No complete backup for [0-9,]+ days")

    def test_a_reminder_no_notification_service_took_is_given_at_the_next_check(self):
        self.remember(self.docs, ReminderDays="3")
        self.added_long_ago(self.docs)
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.tmp, "no-bus"))
        r = subprocess.run([BINARY, "--check-reminders"], env=env, capture_output=True, timeout=300)
        self.assertIn("Backup reminder: Docs", r.stderr.decode())
        self.assertIn("no desktop notification", r.stderr.decode())
        bus = self.start_bus([])
        r = subprocess.run([BINARY, "--check-reminders"], env=self.env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([n["summary"] for n in bus.notifications()], ["Backup reminder: Docs"])
        self.assertEqual([n["body"].split("\n")[1] for n in bus.notifications()], ["No complete backup yet"])


def user_manager_unavailable():
    """Why this machine cannot run a systemd user manager of the test's own;
    None when it can."""
    if SYSTEMD is None or not shutil.which("systemctl"):
        return "systemd is not installed"
    if os.geteuid() != 0 and not os.path.isdir("/run/systemd/system"):
        return "the system was not booted with systemd, and a user manager needs root to be started beside it"
    if os.geteuid() == 0 and not shutil.which("unshare"):
        return "unshare is missing"
    return None


class UserManagerTest(BackupTestCase):
    """A real systemd user manager, the test's own: where the system was not
    booted with systemd, started in a mount namespace of its own that shows
    it a /run as such a system has (which needs root)."""
    fixture = False

    def setUp(self):
        super().setUp()
        why = user_manager_unavailable()
        if why:
            skip_what_the_machine_cannot_run(self, "a systemd user manager: " + why)
        self.home = os.path.join(self.tmp, "home")
        self.runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.docs = os.path.join(self.tmp, "Docs")
        write(os.path.join(self.docs, "a.txt"), b"a\n")
        self.missing = os.path.join(self.tmp, "Missing")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "DISPLAY", "WAYLAND"))}
        self.env = dict(env, HOME=self.home, XDG_RUNTIME_DIR=self.runtime)
        self.settings_file = os.path.join(self.home, ".config", "tovik-backup", "settings")
        self.settings(Folder=self.out, Folders=self.docs + ";" + self.missing)
        command = [SYSTEMD, "--user"]
        if os.geteuid() == 0 and not os.path.isdir("/run/systemd/system"):
            command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                       'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && exec "$@"', "sh"] + command
        self.manager = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_manager)
        deadline = time.monotonic() + 60
        while self.systemctl("show-environment").returncode != 0:
            if self.manager.poll() is not None or time.monotonic() > deadline:
                skip_what_the_machine_cannot_run(self, "a systemd user manager: it ended with %s: %s" % (
                    self.manager.poll(), self.manager.stderr.read().decode()[-500:]))
            time.sleep(0.1)
        # The session bus where the user manager's services look for it:
        # the manager's own where it starts one (dbus-user-session), as on
        # a desktop; otherwise one of the test's at that place.
        self.systemctl("is-system-running", "--wait")
        socket = os.path.join(self.runtime, "bus")
        self.bus = SessionBus(self, self.runtime, [], self.env, started=os.path.exists(socket))
        self.addCleanup(self.bus.close)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def stop_manager(self):
        if self.manager.poll() is None:
            self.manager.terminate()
            try:
                self.manager.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.manager.kill()
                self.manager.wait()

    def systemctl(self, *args):
        return subprocess.run(["systemctl", "--user", *args], env=self.env, capture_output=True, text=True,
                              timeout=120)

    def tool(self, *args):
        return subprocess.run([os.environ["TOVIK_SCHEDULE_TOOL"], *args], env=self.env, capture_output=True,
                              text=True, timeout=120)

    def test_the_user_manager_keeps_runs_and_removes_the_schedule(self):
        units = os.path.join(self.home, ".config", "systemd", "user")
        self.assertEqual(self.tool("unavailable").stdout, "\n")
        r = self.tool("register", "weekly Wed 03:15", BINARY)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(units, "tovik-backup.timer")))
        self.assertTrue(os.path.isfile(os.path.join(units, "tovik-backup.service")))
        self.assertTrue(os.path.isfile(os.path.join(units, "tovik-backup-reminders.service")))
        self.assertEqual(self.systemctl("is-enabled", "tovik-backup.timer").stdout.strip(), "enabled")
        self.assertEqual(self.systemctl("is-active", "tovik-backup.timer").stdout.strip(), "active")
        # The reminder's check at log-on, when the graphical session starts.
        self.assertEqual(self.systemctl("is-enabled", "tovik-backup-reminders.service").stdout.strip(), "enabled")
        shown = self.systemctl("show", "tovik-backup.timer", "-p", "Persistent", "-p", "TimersCalendar").stdout
        self.assertIn("Persistent=yes", shown)
        self.assertIn("OnCalendar=Wed *-*-* 03:15:00", shown)
        # A new time replaces the old.
        self.assertEqual(self.tool("register", "daily 21:45", BINARY).returncode, 0)
        shown = self.systemctl("show", "tovik-backup.timer", "-p", "TimersCalendar").stdout
        self.assertIn("OnCalendar=*-*-* 21:45:00", shown)
        self.assertNotIn("Wed", shown)

        # The service as the timer starts it: the run, its log and its notification.
        r = self.systemctl("start", "tovik-backup.service")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.archives()), 1, self.archives())
        notices = self.bus.notifications()
        self.assertEqual([n["summary"] for n in notices], ["Backup failed: Missing"])
        with open(os.path.join(self.home, ".config", "tovik-backup", "runs.log")) as f:
            self.assertEqual([line.split("\t")[1] for line in f], ["complete", "failed"])
        # The process that waits for the click outlives the service's run.
        self.assertEqual(self.systemctl("is-active", "tovik-backup.service").stdout.strip(), "inactive")
        self.bus.tell("close %d" % notices[0]["id"])
        self.assertEqual(self.bus.next_line(), "closed %d" % notices[0]["id"])
        self.assertEqual(self.bus.next_line(), "gone " + notices[0]["sender"])

        r = self.tool("remove")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Nothing of it is left, but the folders the manager's links were in.
        left = [os.path.join(d, f) for d, _, files in os.walk(units) for f in files]
        self.assertEqual(left, [])
        self.assertNotEqual(self.systemctl("is-active", "tovik-backup.timer").stdout.strip(), "active")
        # Removing what is not there is done at once.
        self.assertEqual(self.tool("remove").returncode, 0)

    def setting(self, name):
        with open(self.settings_file) as f:
            values = [line.split("=", 1)[1] for line in f.read().splitlines() if line.startswith(name + "=")]
        return values[0] if values else None

    def test_the_main_window_turns_the_schedule_on_and_off(self):
        if not shutil.which("Xvfb") or not shutil.which("xdotool"):
            skip_test(self, "Xvfb and xdotool are missing (scripts/install-deps.sh test)")
        from desktop import Display, Program
        from accessibility import wait_until
        display = Display(1366, 768)
        self.addCleanup(display.close)
        # GTK's own libraries keep what they allocate to the end (as the
        # other window tests say).
        env = dict(display.env(self.env), NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory", ASAN_OPTIONS="detect_leaks=0")
        p = Program([BINARY], env, self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        (window,) = display.wait_for_windows("Tovik Backup", process=p)
        units = os.path.join(self.home, ".config", "systemd", "user")
        # Ticked: the system has the schedule before the setting says so.
        display.key(window, "alt+t")
        self.assertTrue(wait_until(lambda: self.setting("Schedule") == "daily 12:00", p), p.stderr_so_far())
        self.assertEqual(self.systemctl("is-active", "tovik-backup.timer").stdout.strip(), "active")
        self.assertIn("OnCalendar=*-*-* 12:00:00",
                      self.systemctl("show", "tovik-backup.timer", "-p", "TimersCalendar").stdout)
        with open(os.path.join(units, "tovik-backup.service")) as f:
            self.assertIn('\nExecStart="%s" --scheduled\n' % os.path.realpath(BINARY), f.read())
        # Started again with the schedule on, the window puts back what was
        # removed behind its back.
        display.request_close(window)
        p.wait(timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.tool("remove").returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(units, "tovik-backup.timer")))
        p = Program([BINARY], env, self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        (window,) = display.wait_for_windows("Tovik Backup", process=p)
        self.assertTrue(wait_until(lambda: self.systemctl("is-active", "tovik-backup.timer").stdout.strip() == "active",
                                   p))
        self.assertEqual(self.setting("Schedule"), "daily 12:00")
        # Unticked: nothing of it is left.
        display.key(window, "alt+t")
        self.assertTrue(wait_until(lambda: self.setting("Schedule") == "", p), p.stderr_so_far())
        self.assertEqual([f for _, _, files in os.walk(units) for f in files], [])
        self.assertNotEqual(self.systemctl("is-active", "tovik-backup.timer").stdout.strip(), "active")
        display.request_close(window)
        p.wait(timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)


if __name__ == "__main__":
    unittest.main()
