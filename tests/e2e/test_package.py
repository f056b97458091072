"""The Debian package as scripts/build-deb.sh makes it for shipping: what it
holds, that its programs carry the hardening, that lintian has no warning
about it, that its menu entry is shown and opens nothing, that each file
manager's entry passes any path whole, and, as root, installed with dpkg,
used and removed again."""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

import file_managers
from fixtures import BackupTestCase, skip_test

PACKAGE = os.environ["TOVIK_DEB"]
VERSION = os.environ["TOVIK_VERSION"]
WITH_GTK = os.environ.get("TOVIK_WITH_GTK") == "1"

FILES = {
    "./usr/bin/tovik-backup": "-rwxr-xr-x",
    "./usr/share/applications/tovik-backup.desktop": "-rw-r--r--",
    "./usr/share/icons/hicolor/scalable/apps/tovik-backup.svg": "-rw-r--r--",
    "./usr/share/kio/servicemenus/tovik-backup.desktop": "-rw-r--r--",
    "./usr/share/kservices5/ServiceMenus/tovik-backup.desktop": "-rw-r--r--",
    "./usr/share/nemo/actions/tovik-backup.nemo_action": "-rw-r--r--",
    "./usr/share/nemo/actions/tovik-backup-restore.nemo_action": "-rw-r--r--",
    "./usr/share/nautilus-python/extensions/tovik_backup.py": "-rw-r--r--",
    "./usr/share/Thunar/sendto/tovik-backup.desktop": "-rw-r--r--",
    "./usr/share/Thunar/sendto/tovik-backup-restore.desktop": "-rw-r--r--",
    "./usr/share/man/man1/tovik-backup.1.gz": "-rw-r--r--",
    "./usr/share/doc/tovik-backup/copyright": "-rw-r--r--",
    "./usr/share/doc/tovik-backup/changelog.gz": "-rw-r--r--",
}
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
for size in ICON_SIZES:
    FILES["./usr/share/icons/hicolor/%dx%d/apps/tovik-backup.png" % (size, size)] = "-rw-r--r--"
# The windows, loaded by the program only where there is a display.
GTK_MODULE = "./usr/lib/tovik-backup/tovik-backup-gtk.so"
if WITH_GTK:
    FILES[GTK_MODULE] = "-rw-r--r--"


def field(name):
    return subprocess.run(["dpkg-deb", "--field", PACKAGE, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", "tovik-backup"], capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.endswith(" installed")


class PackageTest(unittest.TestCase):
    def test_contents(self):
        r = subprocess.run(["dpkg-deb", "--contents", PACKAGE], capture_output=True, text=True, check=True)
        files, folders = {}, set()
        for line in r.stdout.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", path)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", path)
                folders.add(path.rstrip("/"))
            else:
                files[path] = mode
        self.assertEqual(files, FILES)
        # Every folder leads to a file: none is empty.
        for folder in folders - {"."}:
            self.assertTrue(any(p.startswith(folder + "/") for p in FILES), folder)

    def test_control_fields(self):
        self.assertEqual(field("Package"), "tovik-backup")
        self.assertEqual(field("Version"), VERSION)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(field("Architecture"), arch)
        self.assertEqual(os.path.basename(PACKAGE), "tovik-backup_%s_%s.deb" % (VERSION, arch))
        # From the libraries the program is linked with, as dpkg-shlibdeps
        # finds them: the C library, libcrypto, and GTK when it was built in.
        depends = [d.split()[0] for d in field("Depends").split(", ")]
        self.assertIn("libc6", depends)
        self.assertTrue(any(d.startswith("libssl") for d in depends), depends)
        self.assertEqual("libgtk-3-0" in depends, WITH_GTK, depends)
        self.assertGreater(int(field("Installed-Size")), 0)

    def unpacked(self):
        folder = tempfile.mkdtemp(prefix="tovik-deb-")
        self.addCleanup(shutil.rmtree, folder)
        subprocess.run(["dpkg-deb", "-x", PACKAGE, folder], check=True)
        return folder

    def test_the_menu_entry_is_shown_starts_the_program_alone_and_handles_no_type(self):
        root = self.unpacked()
        path = os.path.join(root, "usr/share/applications/tovik-backup.desktop")
        r = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        entry = file_managers.key_file(path)["Desktop Entry"]
        self.assertNotIn("NoDisplay", entry)
        self.assertNotIn("Hidden", entry)
        self.assertEqual(entry["Categories"], "Utility;Archiving;")
        # No path: the program opens its main window. No field code either,
        # so that no file manager offers it to open a file or a folder; and,
        # as a handler of inode/directory, `xdg-open FOLDER` would back the
        # folder up instead of showing it.
        self.assertEqual(entry["Exec"], "tovik-backup")
        self.assertNotIn("MimeType", entry)
        with open(path) as f:
            self.assertNotIn("inode/directory", f.read())
        # Thunar's "Send To" entry is a desktop entry too, outside the menu.
        r = subprocess.run(["desktop-file-validate", os.path.join(root, file_managers.ENTRIES["Thunar"])],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_icons_are_drawn_at_the_size_of_their_folder(self):
        root = self.unpacked()
        for size in ICON_SIZES:
            with open(os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/tovik-backup.png" % (size, size)),
                      "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n", size)
            self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))
        with open(os.path.join(root, "usr/share/icons/hicolor/scalable/apps/tovik-backup.svg")) as f:
            self.assertIn("<svg", f.read())

    def test_each_file_manager_passes_a_hostile_path_whole(self):
        # Each entry's command as its file manager runs it, against a
        # stand-in that records its arguments: "--" (after --restore-window
        # for "Restore from backup…"), then the path as one argument,
        # whatever it holds.
        root = self.unpacked()
        scratch = tempfile.mkdtemp(prefix="tovik-paths-")
        self.addCleanup(shutil.rmtree, scratch)
        recorder = record_arguments(self, scratch)
        for name in HOSTILE_NAMES + NAMES_NEMO_SPLITS:
            folder = os.path.join(scratch, "folders", name)
            os.makedirs(folder)
            for manager in file_managers.ENTRIES:
                if manager == "Nemo" and name in NAMES_NEMO_SPLITS:
                    continue
                for action, arguments in file_managers.ARGUMENTS.items():
                    with self.subTest(manager=manager, name=name, action=action):
                        self.assertEqual(recorder(lambda: file_managers.launch(manager, root, folder, scratch, action)),
                                         arguments + [folder])

    def test_gnome_files_offers_the_entry_for_one_local_item_only(self):
        menu = file_managers.nautilus_menu(os.path.join(self.unpacked(), file_managers.ENTRIES["GNOME Files"]))
        # Back up and restore, on a folder as on a file.
        for path in ("/tmp", "/etc/hostname"):
            self.assertEqual([i.get_property("label") for i in menu.get_file_items([file_managers.FileInfo(path)])],
                             list(file_managers.LABELS.values()))
        self.assertEqual(menu.get_file_items([file_managers.FileInfo("/tmp"), file_managers.FileInfo("/var")]), [])

        class Remote(file_managers.FileInfo):
            def get_location(self):
                return file_managers.Gio.File.new_for_uri("sftp://host/folder")

        self.assertEqual(menu.get_file_items([Remote("")]), [])

    def test_every_program_binds_at_start_with_read_only_relocations(self):
        root = self.unpacked()
        for path in FILES:
            if not path.startswith(("./usr/bin/", "./usr/lib/")):
                continue
            with self.subTest(path=path):
                file = os.path.join(root, path)
                dynamic = subprocess.run(["readelf", "-d", file], capture_output=True, text=True, check=True).stdout
                self.assertRegex(dynamic, r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b")
                segments = subprocess.run(["readelf", "-lW", file], capture_output=True, text=True, check=True).stdout
                self.assertIn("GNU_RELRO", segments)

    def test_every_program_calls_the_fortified_functions(self):
        # Debian's flags build with _FORTIFY_SOURCE: printf and its kin are
        # called through their checking forms (__printf_chk), which a build
        # without the flags never calls.
        root = self.unpacked()
        for path in FILES:
            if not path.startswith(("./usr/bin/", "./usr/lib/")):
                continue
            with self.subTest(path=path):
                symbols = subprocess.run(["nm", "-D", "--undefined-only", os.path.join(root, path)],
                                         capture_output=True, text=True, check=True).stdout
                self.assertRegex(symbols, r"\b__\w+_chk\b", "no fortified function is called")

    def test_lintian_finds_no_errors_and_no_warnings(self):
        # The manual promises a package lintian has nothing against.
        r = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", PACKAGE],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ")


# Folder names that a shell, a command line split at blanks, or an option
# parser would take apart.
HOSTILE_NAMES = [
    "two  blanks and a trailing one ",
    "it's \"quoted\"",
    "$HOME and $(id) and `id`",
    "a;b & c | d > e",
    "-leading dash",
    "--help",
    "-- ;$'\"  all",
]
# And those that reach the program whole from every file manager but Nemo,
# which puts the path into a command line that it then splits as a shell
# would, with only the path's blanks and quotes escaped: a '#' after a blank
# begins a comment there, a tab or a newline ends the path, a backslash
# escapes what follows it.
NAMES_NEMO_SPLITS = [
    "blank #hash",
    "tab\there",
    "new\nline",
    "back\\slash",
]


def record_arguments(test, scratch):
    """A stand-in for the program, first on PATH: it writes its arguments
    into a pipe. Returns a function that runs `start` and returns what the
    stand-in it started was given."""
    folder = os.path.join(scratch, "bin")
    os.makedirs(folder)
    program = os.path.join(folder, "tovik-backup")
    with open(program, "w") as f:
        f.write("#!%s\nimport json, os, sys\n"
                "with open(os.environ['TOVIK_RECORD'], 'w') as f:\n    json.dump(sys.argv[1:], f)\n" % sys.executable)
    os.chmod(program, 0o755)
    pipe = os.path.join(scratch, "record")
    os.mkfifo(pipe)
    saved = {name: os.environ.get(name) for name in ("PATH", "TOVIK_RECORD")}

    def restore():
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    test.addCleanup(restore)
    os.environ["PATH"] = folder + os.pathsep + os.environ["PATH"]
    os.environ["TOVIK_RECORD"] = pipe

    def expired(signum, frame):
        raise TimeoutError("the stand-in was not started")

    def recorded(start):
        start()
        # Opening the pipe waits for the stand-in to open its end.
        previous = signal.signal(signal.SIGALRM, expired)
        signal.alarm(60)
        try:
            with open(pipe) as f:
                return json.load(f)
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)

    return recorded


class InstallTest(BackupTestCase):
    """dpkg -i and dpkg -r on this machine: as root only, as CI runs, and
    only when no tovik-backup package is installed already."""

    def setUp(self):
        if os.geteuid() != 0:
            skip_test(self, "installing the package needs root; run as root to test dpkg -i and dpkg -r")
        if installed():
            skip_test(self, "a tovik-backup package is installed already; it is left alone")
        super().setUp()

    def tearDown(self):
        if installed():
            subprocess.run(["dpkg", "-r", "tovik-backup"], capture_output=True)
        super().tearDown()

    def test_install_back_up_and_remove(self):
        r = subprocess.run(["dpkg", "-i", PACKAGE], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(installed())
        listed = subprocess.run(["dpkg", "-L", "tovik-backup"], capture_output=True, text=True,
                                check=True).stdout.splitlines()
        for path in FILES:
            self.assertIn(path[1:], listed)
            self.assertTrue(os.path.isfile(path[1:]), path)

        self.settings(Folder=self.out)
        self.check_no_folder_handler()
        self.check_file_manager_entries()
        self.check_gnome_files_finds_its_extension()

        r = subprocess.run(["/usr/bin/tovik-backup", self.src], env=self.linux_env(), capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        (archive,) = self.archives()
        r = subprocess.run(["unzip", "-t", archive], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        if WITH_GTK:
            # Given a display, the installed program finds its window module
            # where the package put it; with no server behind the display, it
            # then shows its progress on the terminal.
            env = dict(self.linux_env(), DISPLAY=":4321", LD_DEBUG="files")
            r = subprocess.run(["/usr/bin/tovik-backup", self.src], env=env, capture_output=True, text=True,
                               timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("file=" + GTK_MODULE[1:], r.stderr)
            self.assertNotIn("could not be loaded", r.stderr)
        # man comes with lintian (man-db is one of its dependencies), which
        # this test needs anyway: its absence is no reason to pass over the check.
        r = subprocess.run(["man", "-w", "tovik-backup"], capture_output=True, text=True)
        self.assertEqual(r.stdout.strip(), "/usr/share/man/man1/tovik-backup.1.gz", r.stderr)

        r = subprocess.run(["dpkg", "-r", "tovik-backup"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Once, where the users' schedules are turned off.
        self.assertEqual(r.stdout.count("turned off in the program's main window"), 1, r.stdout)
        self.assertFalse(installed())
        for path in FILES:
            self.assertFalse(os.path.lexists(path[1:]), path)
        self.assertTrue(os.path.isfile(archive), "the backups stay")

    def desktop_env(self):
        """A desktop session of a user with no file manager of their own and
        no choices of their own: a display, and a home of its own."""
        home = tempfile.mkdtemp(prefix="tovik-home-")
        self.addCleanup(shutil.rmtree, home)
        env = dict(self.linux_env(), HOME=home, DISPLAY=":4321", XDG_DATA_HOME=os.path.join(home, "share"),
                   BROWSER="true")
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                     "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"):
            env.pop(name, None)
        return env

    def check_no_folder_handler(self):
        # On a machine with no other handler of folders, the package sets
        # none: opening a folder never backs it up.
        env = self.desktop_env()
        r = subprocess.run(["xdg-mime", "query", "default", "inode/directory"], env=env, capture_output=True,
                           text=True, timeout=60)
        self.assertNotIn("tovik", r.stdout + r.stderr)
        for cache in ("/usr/share/applications/mimeinfo.cache",):
            if os.path.exists(cache):
                with open(cache) as f:
                    self.assertNotIn("tovik", f.read())
        subprocess.run(["xdg-open", self.src], env=env, capture_output=True, timeout=120)
        self.assertEqual(self.archives(), [], "xdg-open backed the folder up")

    def check_file_manager_entries(self):
        # The installed entries, as each file manager runs them on a folder
        # whose name a shell would take apart; what they give the program,
        # the installed program backs up.
        scratch = tempfile.mkdtemp(prefix="tovik-entries-")
        self.addCleanup(shutil.rmtree, scratch)
        recorder = record_arguments(self, scratch)
        folder = os.path.join(scratch, HOSTILE_NAMES[-1])
        shutil.copytree(self.src, folder)
        for manager in file_managers.ENTRIES:
            with self.subTest(manager=manager):
                self.assertEqual(recorder(lambda: file_managers.launch(manager, "/", folder, scratch, "restore")),
                                 ["--restore-window", "--", folder])
                arguments = recorder(lambda: file_managers.launch(manager, "/", folder, scratch))
                self.assertEqual(arguments, ["--", folder])
                r = subprocess.run(["/usr/bin/tovik-backup"] + arguments, env=self.linux_env(), capture_output=True,
                                   timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                (archive,) = self.archives()
                self.assertTrue(os.path.basename(archive).startswith(os.path.basename(folder) + "_"), archive)
                os.remove(archive)

    def check_gnome_files_finds_its_extension(self):
        # python3-nautilus, the loader GNOME Files runs extensions with,
        # looks in this folder; the package's extension is there.
        loaders = [p for p in subprocess.run(["dpkg", "-L", "python3-nautilus"], capture_output=True, text=True,
                                             check=True).stdout.splitlines() if p.endswith(".so")]
        self.assertTrue(loaders, "python3-nautilus has no loader")
        with open(loaders[0], "rb") as f:
            self.assertIn(b"/usr/share/nautilus-python/extensions\0", f.read())
        self.assertTrue(os.path.isfile("/usr/share/nautilus-python/extensions/tovik_backup.py"))


if __name__ == "__main__":
    unittest.main()
