"""The Debian package as scripts/build-deb.sh makes it for shipping: what it
holds, that its programs carry the hardening, that lintian has no warning
about it, and, as root, installed with dpkg, used and removed again."""
import os
import shutil
import subprocess
import tempfile
import unittest

from fixtures import BackupTestCase, skip_test

PACKAGE = os.environ["TOVIK_DEB"]
VERSION = os.environ["TOVIK_VERSION"]
WITH_GTK = os.environ.get("TOVIK_WITH_GTK") == "1"

FILES = {
    "./usr/bin/tovik-backup": "-rwxr-xr-x",
    "./usr/share/applications/tovik-backup.desktop": "-rw-r--r--",
    "./usr/share/icons/hicolor/48x48/apps/tovik-backup.png": "-rw-r--r--",
    "./usr/share/kio/servicemenus/tovik-backup.desktop": "-rw-r--r--",
    "./usr/share/kservices5/ServiceMenus/tovik-backup.desktop": "-rw-r--r--",
    "./usr/share/nemo/actions/tovik-backup.nemo_action": "-rw-r--r--",
    "./usr/share/man/man1/tovik-backup.1.gz": "-rw-r--r--",
    "./usr/share/doc/tovik-backup/copyright": "-rw-r--r--",
    "./usr/share/doc/tovik-backup/changelog.gz": "-rw-r--r--",
}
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

    def test_the_desktop_entry_handles_no_type(self):
        # As a handler of inode/directory, `xdg-open FOLDER` would back the
        # folder up instead of showing it.
        with open(os.path.join(self.unpacked(), "usr/share/applications/tovik-backup.desktop")) as f:
            entry = f.read()
        self.assertIn("\nExec=tovik-backup %f\n", entry)
        self.assertNotRegex(entry, r"(?m)^MimeType=")
        self.assertNotIn("inode/directory", entry)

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
        self.assertFalse(installed())
        for path in FILES:
            self.assertFalse(os.path.lexists(path[1:]), path)
        self.assertTrue(os.path.isfile(archive), "the backups stay")


if __name__ == "__main__":
    unittest.main()
