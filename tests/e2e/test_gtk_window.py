"""The Linux program's GTK window on a private X display: it appears with its
title and bar (a screenshot is kept), Abort clicked with the mouse aborts the
run, close requests are ignored while it runs, and messages wait for OK."""
import os
import tempfile
import unittest

from desktop import Display, Program, abort_mid_run, answer_one_message
from fixtures import BackupTestCase, check_readers, make_large_tree

BINARY = os.environ["TOVIK_BINARY"]
ARTIFACTS = os.environ.get("TOVIK_ARTIFACTS", tempfile.gettempdir())
TITLE = "Tovik Backup"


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
        # No accessibility bus on the test display; GTK's own allocations
        # that live until exit are not ours to report.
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
        self.assertEqual(len(shown), 1, "the window appeared")
        self.assertEqual(self.display.windows(TITLE), [])
        self.assertEqual(p.stderr, b"")
        _, seen = check_readers(self, self.archives()[0], self.files, self.src.lstrip("/") + "/")
        self.assertEqual(seen, set(self.files))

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
        self.settings(Folder="default")
        err = answer_one_message(self, self.display, TITLE, self.start(self.src), exit_code=1)
        self.assertIn("Please set the backup folder!", err)
        self.assertEqual(self.archives(), [])


if __name__ == "__main__":
    unittest.main()
