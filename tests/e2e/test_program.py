"""The Linux program run as a user runs it, its archives checked with
independent readers: unzip, 7z and Python's zipfile."""
import configparser
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

from fixtures import archives_under, check_readers, make_fixture, make_large_tree, wait_for_archive

BINARY = os.environ["TOVIK_BINARY"]
BUILD_DIR = os.environ["TOVIK_BUILD_DIR"]


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tovik-e2e-")
        self.config = os.path.join(self.tmp, "config")
        self.out = os.path.join(self.tmp, "Backups")
        self.src = os.path.join(self.tmp, "My Files")
        os.makedirs(self.out)
        self.files = make_fixture(self.src)
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.config)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def tearDown(self):
        for dirpath, _, _ in os.walk(self.tmp):
            os.chmod(dirpath, 0o755)
        subprocess.run(["chmod", "-R", "u+w", self.tmp])
        shutil.rmtree(self.tmp, ignore_errors=True)

    def settings(self, **values):
        os.makedirs(os.path.join(self.config, "tovik-backup"), exist_ok=True)
        with open(os.path.join(self.config, "tovik-backup", "settings"), "w") as f:
            for k, v in values.items():
                f.write("%s=%s\n" % (k, v))

    def run_program(self, *args, timeout=120):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, timeout=timeout)

    def archives(self):
        return archives_under(self.out)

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

    def test_quoted_relative_and_trailing_slash_paths(self):
        self.settings(Folder=self.out)
        r = subprocess.run([BINARY, '"My Files/"'], env=self.env, cwd=self.tmp, capture_output=True)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(len(self.archives()), 1)
        # Unquoted path with a blank, as two arguments.
        os.remove(self.archives()[0])
        r = subprocess.run([BINARY, *self.src.split(" ")], env=self.env, capture_output=True)
        self.assertEqual(len(self.archives()), 1)

    def test_file_backs_up_its_folder_named_after_the_file(self):
        self.settings(Folder=self.out)
        self.run_program(os.path.join(self.src, "a.txt"))
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        self.assertEqual(os.path.basename(os.path.dirname(archives[0])), "a.txt")
        self.assertTrue(os.path.basename(archives[0]).startswith("a.txt_"))

    def test_nothing_happens_without_argument_or_source(self):
        self.settings(Folder=self.out)
        r = self.run_program()
        self.assertEqual(r.returncode, 0)
        r = self.run_program(os.path.join(self.tmp, "missing"))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(self.archives(), [])

    def test_default_folder_asks_for_a_folder(self):
        self.settings(Folder="default")
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Please set the backup folder!", r.stderr)
        self.assertEqual(self.archives(), [])

    def test_sigint_aborts_and_deletes_the_archive(self):
        self.settings(Folder=self.out)
        make_large_tree(self.src)
        p = subprocess.Popen([BINARY, self.src], env=self.env, stderr=subprocess.PIPE)
        wait_for_archive(self, self.out, p, min_size=1)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(self.archives(), [])
        self.assertTrue(os.path.isdir(os.path.join(self.out, "My Files")))

    def test_file_manager_actions_back_up_the_folder(self):
        """What the desktops run for "Open With" and "Back up with Tovik
        Backup", from the files that cmake --install puts in place."""
        prefix = os.path.join(self.tmp, "prefix")
        r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        share = os.path.join(prefix, "share")
        self.assertTrue(os.path.isfile(os.path.join(share, "icons/hicolor/48x48/apps/tovik-backup.png")))
        actions = {
            "applications/tovik-backup.desktop": "Desktop Entry",
            "kio/servicemenus/tovik-backup.desktop": "Desktop Action backup",
            "kservices5/ServiceMenus/tovik-backup.desktop": "Desktop Action backup",
            "nemo/actions/tovik-backup.nemo_action": "Nemo Action",
        }
        self.settings(Folder=self.out)
        for path, section in actions.items():
            with self.subTest(path=path):
                entry = configparser.ConfigParser(interpolation=None)
                entry.optionxform = str
                entry.read(os.path.join(share, path))
                command = shlex.split(entry[section]["Exec"])
                self.assertEqual(command[0], "tovik-backup")
                self.assertIn(command[1], ("%f", "%F"))
                for a in self.archives():
                    os.remove(a)
                r = subprocess.run([os.path.join(prefix, "bin", "tovik-backup"), self.src], env=self.env,
                                   capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(self.archives()), 1)
                if section != "Desktop Entry":
                    self.assertEqual(entry[section]["Name"], "Back up with Tovik Backup")


if __name__ == "__main__":
    unittest.main()
