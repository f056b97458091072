"""The Linux program's GTK window on a private X display: it appears with its
title and bar (a screenshot is kept), Abort clicked with the mouse aborts the
run, close requests are ignored while it runs, and messages wait for OK."""
import os
import shutil
import subprocess
import tempfile
import unittest

from desktop import Display
from fixtures import archives_under, check_readers, make_fixture, make_large_tree, wait_for_archive

BINARY = os.environ["TOVIK_BINARY"]
ARTIFACTS = os.environ.get("TOVIK_ARTIFACTS", tempfile.gettempdir())
TITLE = "Tovik Backup"


class GtkWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tovik-gtk-")
        self.out = os.path.join(self.tmp, "Backups")
        self.src = os.path.join(self.tmp, "My Files")
        os.makedirs(self.out)
        self.files = make_fixture(self.src)
        config = os.path.join(self.tmp, "config")
        # No accessibility bus on the test display; GTK's own allocations
        # that live until exit are not ours to report.
        self.env = self.display.env()
        self.env.update(XDG_CONFIG_HOME=config, NO_AT_BRIDGE="1", ASAN_OPTIONS="detect_leaks=0")
        os.makedirs(os.path.join(config, "tovik-backup"))
        self.settings_file = os.path.join(config, "tovik-backup", "settings")

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+w", self.tmp])
        shutil.rmtree(self.tmp, ignore_errors=True)

    def settings(self, **values):
        with open(self.settings_file, "w") as f:
            f.writelines("%s=%s\n" % item for item in values.items())

    def start(self, *args):
        return subprocess.Popen([BINARY, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def archives(self):
        return archives_under(self.out)

    def test_a_run_shows_the_window_and_closes_it(self):
        self.settings(Folder=self.out)
        p = self.start(self.src)
        try:
            shown = self.display.wait_for_windows(TITLE, process=p)
            _, err = p.communicate(timeout=300)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(len(shown), 1, "the window appeared")
        self.assertEqual(self.display.windows(TITLE), [])
        self.assertEqual(err, b"")
        _, seen = check_readers(self, self.archives()[0], self.files, self.src.lstrip("/") + "/")
        self.assertEqual(seen, set(self.files))

    def test_abort_button_deletes_the_archive_and_close_is_ignored(self):
        self.settings(Folder=self.out)
        make_large_tree(self.src, files=600)
        p = self.start(self.src)
        try:
            windows = self.display.wait_for_windows(TITLE, process=p)
            self.assertEqual(len(windows), 1, "the progress window appears")
            window = windows[0]
            wait_for_archive(self, self.out, p, min_size=100 << 20)
            self.display.screenshot(os.path.join(ARTIFACTS, "linux-progress-window.png"))
            # Closing mid-run would leave the run going without a window.
            self.display.request_close(window)
            self.assertEqual(self.display.windows(TITLE), [window])
            # The Abort button sits at the right end of the window.
            _, _, width, height = self.display.geometry(window)
            self.display.click(window, width - 30, height // 2)
            _, err = p.communicate(timeout=300)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(self.archives(), [])
        self.assertTrue(os.path.isdir(os.path.join(self.out, "My Files")))

    def test_message_waits_for_ok(self):
        self.settings(Folder="default")
        p = self.start(self.src)
        try:
            windows = self.display.wait_for_windows(TITLE, count=2, process=p)
            self.assertEqual(len(windows), 2, "progress window and message")
            self.assertIsNone(p.poll(), "the program must wait for the message to be dismissed")
            box = max(windows, key=lambda w: self.display.geometry(w)[3])
            self.display.key(box, "Return")
            _, err = p.communicate(timeout=120)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"Please set the backup folder!", err)
        self.assertEqual(self.archives(), [])


if __name__ == "__main__":
    unittest.main()
