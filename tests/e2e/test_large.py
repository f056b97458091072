"""Backups past the classic zip limits, made by the Linux program and read by
unzip, 7z and Python's zipfile: files past 4 GiB (sparse, so the source costs
no disk), stored and deflated, with and without a password, entries and a
central directory that start past 4 GiB, and 70,000 files in one backup."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from fixtures import PAST_4_GIB, BackupTestCase, check_with_unzip_and_7z, skip_test, write

BINARY = os.environ["TOVIK_BINARY"]
HUGE = PAST_4_GIB
PASSWORD = "large secret"


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def folder_in_memory():
    """/dev/shm where it is a file system in memory (tmpfs), else None. There
    a sparse file's holes read as zeros at next to no cost; on a disk's file
    system the kernel zeroes a page of the cache for every 4 KiB of hole read,
    a quarter of the program's processor time in a run over the files past
    4 GiB."""
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            if len(fields) > 2 and fields[1] == "/dev/shm" and fields[2] == "tmpfs":
                return "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    return None


class LargeBackupTest(BackupTestCase):
    temp_prefix = "tovik-large-"
    fixture = False

    def setUp(self):
        super().setUp()
        self.env = self.linux_env()
        # The sources in memory where the machine has a file system there
        # (the backups, gigabytes, stay on the disk): what the program reads
        # is the same bytes, for less of the processor.
        memory = folder_in_memory()
        if memory:
            sources = tempfile.mkdtemp(prefix=self.temp_prefix, dir=memory)
            self.addCleanup(shutil.rmtree, sources, ignore_errors=True)
            self.src = os.path.join(sources, "My Files")

    def tearDown(self):
        super().tearDown()
        # Gigabytes of archives leave gigabytes of writeback behind, which
        # would slow to a crawl whatever runs next (a window that must
        # appear, a Wine process that must start). It is paid for here.
        os.sync()

    def back_up(self, password=None):
        if password:
            self.settings(Folder=self.out, Password=password)
        else:
            self.settings(Folder=self.out)
        for a in self.archives():
            os.remove(a)
        # /usr/bin/time reports the program's own peak memory: the workers'
        # buffers have a fixed budget, whatever the files' sizes and number.
        with tempfile.NamedTemporaryFile("r") as peak:
            r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, BINARY, self.src], env=self.env,
                               capture_output=True, timeout=1800)
            peak_kib = int(peak.read().split()[-1])
        self.assertEqual(r.returncode, 0, r.stderr)
        # No message: the summary line alone. The archive was read back too,
        # within the same memory.
        self.assertRegex(r.stderr.decode(), r"^Tovik Backup: Backed up [^\n]+\.zip\n$", "no message")
        self.assertLess(peak_kib, 100 << 10, "peak memory in KiB")
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        return archives[0]

    def test_files_past_4_gib_stored_and_deflated(self):
        if free_bytes(self.tmp) < 2.5 * HUGE:
            skip_test(self, "needs %.0f GB free for the stored copy" % (2.5 * HUGE / 1e9))
        # The huge files sit in a subfolder, so that the small one (the
        # folder's own file) comes after them: its entry starts past 4 GiB.
        big = os.path.join(self.src, "big")
        os.makedirs(big)
        for name in ("huge.gz", "huge.bin"):
            with open(os.path.join(big, name), "wb") as f:
                f.truncate(HUGE)
        write(os.path.join(self.src, "small.txt"), b"after the huge ones\n")
        prefix = self.src.lstrip("/") + "/"

        for password in (None, PASSWORD):
            with self.subTest(password=password):
                archive = self.back_up(password)
                check_with_unzip_and_7z(self, archive, password)
                with zipfile.ZipFile(archive) as z:
                    if password:
                        z.setpassword(password.encode())
                    entries = {i.filename[len(prefix):]: i for i in z.infolist()}
                    self.assertEqual(set(entries), {"big/huge.gz", "big/huge.bin", "small.txt"})
                    self.assertEqual(entries["big/huge.gz"].compress_type, zipfile.ZIP_STORED)
                    self.assertEqual(entries["big/huge.bin"].compress_type, zipfile.ZIP_DEFLATED)
                    for name in ("big/huge.gz", "big/huge.bin"):
                        self.assertEqual(entries[name].file_size, HUGE)
                        self.assertEqual(entries[name].CRC, self.zeros_crc())
                    self.assertGreater(entries["small.txt"].header_offset, 1 << 32)
                    self.assertEqual(z.read(entries["small.txt"]), b"after the huge ones\n")
                    # Python decrypts in Python: only the deflated one, which is small.
                    names = ["big/huge.bin"] + ([] if password else ["big/huge.gz"])
                    for name in names:
                        self.assertEqual(self.read_through(z, entries[name]), HUGE)
                self.assertGreater(os.path.getsize(archive), 1 << 32)

    def zeros_crc(self):
        if not hasattr(self, "_zeros_crc"):
            import zlib
            block = bytes(1 << 24)
            crc, left = 0, HUGE
            while left:
                n = min(left, len(block))
                crc = zlib.crc32(block[:n], crc)
                left -= n
            self._zeros_crc = crc
        return self._zeros_crc

    @staticmethod
    def read_through(z, info):
        """Reads the entry to its end (zipfile checks the CRC there); returns
        the byte count. Every byte must be zero: each block is compared with
        one of zeros (a memory comparison, some twenty times quicker than
        counting its zeros, which cost a second for every 4 GiB read)."""
        zeros = bytes(1 << 24)
        total = 0
        with z.open(info) as f:
            while True:
                block = f.read(len(zeros))
                if not block:
                    return total
                if block != zeros[:len(block)]:
                    raise AssertionError("non-zero data in %s" % info.filename)
                total += len(block)

    def test_70000_files_in_one_backup(self):
        count = 70_000
        for i in range(count):
            write(os.path.join(self.src, "d%02d" % (i % 70), "f%05d.txt" % i), b"file %d\n" % i)
        archive = self.back_up()
        check_with_unzip_and_7z(self, archive)
        with zipfile.ZipFile(archive) as z:
            infos = z.infolist()
            self.assertEqual(len(infos), count)
            prefix = self.src.lstrip("/") + "/"
            for i in (0, 1, 65534, 65535, 69999):
                name = "d%02d/f%05d.txt" % (i % 70, i)
                self.assertEqual(z.read(prefix + name), b"file %d\n" % i)


if __name__ == "__main__":
    unittest.main()
