"""Getting files back with the Linux program: --list and --restore of its own
backups, and of hostile and damaged archives made here with Python's zipfile."""
import os
import stat
import subprocess
import unittest
import zipfile
import zlib

from fixtures import BackupTestCase, write

BINARY = os.environ["TOVIK_BINARY"]


def tree_of(root):
    """Every file below `root`: its bytes, whole-second modification time and
    permission bits, by its path below `root`."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = (f.read(), int(st.st_mtime), stat.S_IMODE(st.st_mode))
    return found


def everything_under(root):
    return sorted(os.path.relpath(os.path.join(f, n), root)
                  for f, ds, ns in os.walk(root) for n in ds + ns)


class RestoreTest(BackupTestCase):
    fixture = False

    def setUp(self):
        super().setUp()
        self.env = self.linux_env()
        self.target = os.path.join(self.tmp, "restored")

    def run_program(self, *args, password_input=None):
        return subprocess.run([BINARY, *args], env=self.env, capture_output=True, timeout=300,
                              input=password_input)

    def back_up(self):
        r = self.run_program(self.src)
        self.assertEqual(r.returncode, 0, r.stderr)
        (archive,) = self.archives()
        return archive

    def make_source(self):
        names = ["plain.txt", "with blanks.txt", "-leading dash", "n\u00e4me \u65e5\u672c.txt",
                 "deep/er/still/file.bin", "script.sh", ".hidden", "empty"]
        for i, name in enumerate(names):
            write(os.path.join(self.src, name), b"" if name == "empty" else os.urandom(100 + 5000 * i))
        os.chmod(os.path.join(self.src, "script.sh"), 0o755)
        os.chmod(os.path.join(self.src, "plain.txt"), 0o644)
        for i, name in enumerate(names):
            os.utime(os.path.join(self.src, name), (1600000000 + i * 3600, 1600000000 + i * 3600))

    def test_a_backup_restores_to_an_empty_folder_as_it_was(self):
        self.make_source()
        self.settings(Folder=self.out)
        archive = self.back_up()
        listed = self.run_program("--list", archive)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        lines = listed.stdout.decode().splitlines()
        self.assertEqual(len(lines), 8)
        self.assertTrue(any(line.endswith("  deep/er/still/file.bin") for line in lines), lines)
        self.assertFalse(any(self.src.lstrip("/") in line for line in lines), lines)

        r = self.run_program("--restore", archive, "--to", self.target)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Restored 8 files", r.stderr)
        self.assertEqual(tree_of(self.target), tree_of(self.src))
        self.assertEqual(sorted(os.listdir(self.target)), sorted(os.listdir(self.src)))

    def test_a_differing_file_is_kept_unless_replace_and_an_equal_one_left_alone(self):
        self.make_source()
        self.settings(Folder=self.out)
        archive = self.back_up()
        original = tree_of(self.src)
        write(os.path.join(self.src, "plain.txt"), b"changed since")
        before = os.stat(os.path.join(self.src, "with blanks.txt")).st_ino
        # To the original place: the equal files stay as they are.
        r = self.run_program("--restore", archive)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"7 already there", r.stderr)
        self.assertEqual(os.stat(os.path.join(self.src, "with blanks.txt")).st_ino, before)
        with open(os.path.join(self.src, "plain.txt"), "rb") as f:
            self.assertEqual(f.read(), b"changed since")
        kept = [n for n in os.listdir(self.src) if n.startswith("plain (restored ")]
        self.assertEqual(len(kept), 1, os.listdir(self.src))
        self.assertRegex(kept[0], r"^plain \(restored \d{4}-\d\d-\d\d \d\d\.\d\d\)\.txt$")
        with open(os.path.join(self.src, kept[0]), "rb") as f:
            self.assertEqual(f.read(), original["plain.txt"][0])
        os.remove(os.path.join(self.src, kept[0]))
        r = self.run_program("--restore", archive, "--replace", "--", "plain.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(tree_of(self.src), original)

    def test_named_paths_restore_alone_and_a_missing_one_is_named(self):
        self.make_source()
        self.settings(Folder=self.out)
        archive = self.back_up()
        r = self.run_program("--restore", archive, "--to", self.target, "--", "deep", "-leading dash", "no such")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn(b"Not restored: no such: the backup holds nothing of this name", r.stderr)
        self.assertEqual(sorted(tree_of(self.target)), ["-leading dash", "deep/er/still/file.bin"])

    def test_an_encrypted_backup_opens_with_the_settings_password(self):
        self.make_source()
        for encryption in ("", "AES-256"):
            with self.subTest(encryption=encryption):
                for a in self.archives():
                    os.remove(a)
                self.settings(Folder=self.out, Password="secret pass", Encryption=encryption)
                archive = self.back_up()
                target = os.path.join(self.tmp, "restored " + encryption)
                r = self.run_program("--restore", archive, "--to", target)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(tree_of(target), tree_of(self.src))
                # The password changed since: no terminal to ask on, nothing restored.
                self.settings(Folder=self.out, Password="another one", Encryption=encryption)
                other = os.path.join(self.tmp, "other " + encryption)
                r = self.run_program("--restore", archive, "--to", other)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"the password does not open this backup", r.stderr)
                self.assertFalse(os.path.exists(other) and os.listdir(other))

    def test_wrong_command_lines_exit_with_2(self):
        for args in (["--restore"], ["--list"], ["--list", "a.zip", "b"], ["--restore", "a.zip", "--to"],
                     ["--restore", "a.zip", "--bogus"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_program(*args).returncode, 2)

    def hostile_archive(self, entries, comment=b"Tovik Backup of /home/me/Files"):
        path = os.path.join(self.tmp, "hostile.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.comment = comment
            for name, data, mode in entries:
                info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
                info.external_attr = mode << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data)
        return path

    def test_hostile_names_restore_nothing_outside_the_target_and_are_named(self):
        refused = [
            ("home/me/Files/../../escape.txt", "the name reaches outside the folder"),
            ("home/me/Files/a/../../../escape2.txt", "the name reaches outside the folder"),
            ("home/me/Files//abs.txt", "the name is an absolute path"),
            ("/etc/evil.txt", "the entry is not below the backed-up folder"),
            ("home/me/Other/x.txt", "the entry is not below the backed-up folder"),
            ("home/me/Files/link", "the entry is a link, which a restore never makes"),
            ("home/me/Files/ok.txt", "the backup holds this name twice"),
        ]
        entries = [("home/me/Files/ok.txt", b"fine", 0o100644)]
        for name, _ in refused:
            entries.append((name, b"/etc/passwd" if name.endswith("link") else b"bad",
                            0o120777 if name.endswith("link") else 0o100644))
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the duplicate name
            archive = self.hostile_archive(entries)
        os.makedirs(self.target)
        r = self.run_program("--restore", archive, "--to", os.path.join(self.target, "in"))
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(everything_under(self.target), ["in", "in/ok.txt"])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "escape.txt")))
        err = r.stderr.decode()
        for name, reason in refused:
            self.assertIn("Not restored: %s: %s" % (name, reason), err)

    def test_a_link_planted_in_the_target_is_never_followed(self):
        archive = self.hostile_archive([("home/me/Files/sub/a.txt", b"new", 0o100644),
                                        ("home/me/Files/b.txt", b"new b", 0o100644)])
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.makedirs(elsewhere)
        write(os.path.join(elsewhere, "b-target"), b"keep me")
        os.makedirs(self.target)
        os.symlink(elsewhere, os.path.join(self.target, "sub"))
        os.symlink(os.path.join(elsewhere, "b-target"), os.path.join(self.target, "b.txt"))
        r = self.run_program("--restore", archive, "--to", self.target, "--replace")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn(b"Not restored: sub/a.txt: a link stands in the place of one of its folders", r.stderr)
        self.assertEqual(os.listdir(elsewhere), ["b-target"])
        with open(os.path.join(elsewhere, "b-target"), "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        # --replace replaced the link itself with the file.
        self.assertFalse(os.path.islink(os.path.join(self.target, "b.txt")))
        with open(os.path.join(self.target, "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new b")

    def patched(self, archive, name, patch):
        """The archive with the entry `name`'s records changed by `patch(data,
        local_offset, central_offset)`."""
        with open(archive, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo(name)
        central = data.find(b"PK\x01\x02")
        while data[central + 46:central + 46 + len(name)] != name.encode():
            central = data.find(b"PK\x01\x02", central + 4)
        patch(data, info.header_offset, central)
        with open(archive, "wb") as f:
            f.write(data)

    def test_a_damaged_entry_is_named_and_the_others_restored(self):
        archive = self.hostile_archive([("home/me/Files/a.txt", os.urandom(5000), 0o100644),
                                        ("home/me/Files/b.txt", b"b" * 100, 0o100644),
                                        ("home/me/Files/c.txt", b"c" * 100, 0o100644)])
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("home/me/Files/b.txt")
            start = info.header_offset + 30 + len(info.filename) + len(info.extra)

        def damage(data, local, central):
            data[start + 1] ^= 0xFF
        self.patched(archive, "home/me/Files/b.txt", damage)
        r = self.run_program("--restore", archive, "--to", self.target)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn(b"Not restored: b.txt: the backup's copy is damaged", r.stderr)
        self.assertEqual(sorted(os.listdir(self.target)), ["a.txt", "c.txt"])

    def test_an_entry_that_inflates_past_its_declared_size_stops_there(self):
        bomb = b"\0" * (64 << 20)
        archive = self.hostile_archive([("home/me/Files/bomb.bin", bomb, 0o100644),
                                        ("home/me/Files/fine.txt", b"fine", 0o100644)])
        declared = 1000

        def lie(data, local, central):
            data[local + 22:local + 26] = declared.to_bytes(4, "little")
            data[central + 24:central + 28] = declared.to_bytes(4, "little")
        self.patched(archive, "home/me/Files/bomb.bin", lie)
        r = self.run_program("--restore", archive, "--to", self.target)
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn(b"Not restored: bomb.bin: the backup's copy is damaged", r.stderr)
        self.assertEqual(everything_under(self.target), ["fine.txt"])


if __name__ == "__main__":
    unittest.main()
