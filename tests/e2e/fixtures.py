"""The source tree that the end-to-end tests back up, and the check of an
archive with three independent readers: unzip, 7z and Python's zipfile."""
import fcntl
import os
import pty
import select
import signal
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import zipfile


# Set by scripts/test.sh (CI): a run that must check everything. A skipped
# test checks nothing, and ctest counts it as passed.
REQUIRE_ALL = os.environ.get("TOVIK_REQUIRE_ALL") == "1"


def skip_test(test, reason):
    """Skips `test` with `reason`, or fails it when TOVIK_REQUIRE_ALL=1.
    Every skip of these tests goes through here."""
    if REQUIRE_ALL:
        test.fail("not skipped, as TOVIK_REQUIRE_ALL=1 asks: " + reason)
    test.skipTest(reason)


def skip_what_the_machine_cannot_run(test, reason):
    """Skips `test` even under TOVIK_REQUIRE_ALL=1: only for what this
    machine cannot run at all (a systemd user manager where the system was
    not booted with systemd and there is no root to start one beside it),
    never for a package that scripts/install-deps.sh installs. The reason
    says which."""
    test.skipTest("this machine cannot run it: " + reason)


# A file size past 4 GiB, the classic fields' limit, by a little under a
# megabyte: no multiple of any buffer's size, so that the limit falls inside
# a read, and little more to read than the limit asks.
PAST_4_GIB = (1 << 32) + 999_999


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_fixture(root):
    """Nested folders, empty files, dot-files, compressed suffixes, sizes past
    64 KiB and 1 MiB, read-only files, blanks and non-ASCII names. Returns the
    files by their path relative to `root`, with '/' between folders."""
    text = b"".join(b"line %d of a text file that compresses well\n" % i for i in range(40000))
    files = {
        "a.txt": b"hello\n",
        "empty.dat": b"",
        ".profile": b"export A=1\n",
        "sub/deep/d.txt": b"deep " * 1000,
        "sub/c.c": b"int main(void) { return 0; }\n",
        "sub/archive.tar.gz": os.urandom(5000),
        "sub/photo.ZIP": os.urandom(70000),
        "big/text.log": text,
        "big/random.bin": os.urandom(1_200_000),
        "with blank/na\u00efve caf\u00e9.txt": "caf\u00e9\n".encode(),
        "readonly.txt": b"do not touch\n",
        "prog.exe": b"MZ" + b"\0" * 58 + (64).to_bytes(4, "little") + b"PE\0\0" + b"\0" * 100,
    }
    for name, data in files.items():
        write(os.path.join(root, name), data)
    os.chmod(os.path.join(root, "readonly.txt"), 0o444)
    write(os.path.join(root, ".git/config"), b"not backed up\n")
    os.utime(os.path.join(root, "a.txt"), (1463229931, 1463233531))
    return files


def run_in_pty(argv, env, columns=80, cwd=None):
    """Runs the program as started from a terminal of `columns` columns: its
    standard streams and its controlling terminal are a pseudo-terminal.
    Returns its exit status and all it drew there (the terminal turns each
    line break into "\\r\\n")."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    try:
        p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    finally:
        os.close(slave)
    # Read while the program draws: a terminal nobody reads fills up after a
    # few kilobytes, and a slow run (under a sanitizer, on a loaded machine)
    # would then wait in its next write.
    drawn = b""
    deadline = time.monotonic() + 120  # a bound on a hang, not a measure
    try:
        while time.monotonic() < deadline:
            if not select.select([master], [], [], 1)[0]:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other end is closed, and all was read
                break
            if not chunk:
                break
            drawn += chunk
        p.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(master)
    return p.returncode, drawn


class BackupTestCase(unittest.TestCase):
    """A test folder of its own for each test: `src` ("My Files", the fixture
    tree unless `fixture` is False), `out` (the backup folder, made empty),
    and a settings folder for the Linux program in `config`; all of it is
    removed afterwards, whatever permissions a test left on it."""
    temp_prefix = "tovik-e2e-"
    fixture = True

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.temp_prefix)
        self.out = os.path.join(self.tmp, "Backups")
        self.src = os.path.join(self.tmp, "My Files")
        self.config = os.path.join(self.tmp, "config")
        self.settings_file = os.path.join(self.config, "tovik-backup", "settings")
        os.makedirs(self.out)
        self.files = make_fixture(self.src) if self.fixture else {}

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+rwx", self.tmp])
        shutil.rmtree(self.tmp, ignore_errors=True)

    def settings(self, **values):
        """The Linux program's settings file with these values."""
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(os.open(self.settings_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.writelines("%s=%s\n" % item for item in values.items())

    def added_long_ago(self, *folders):
        """Records these folders as first seen in 2020, as the reminder keeps
        the day each folder without a backup was added, so that they are
        overdue without one."""
        os.makedirs(os.path.dirname(self.settings_file), exist_ok=True)
        with open(os.path.join(os.path.dirname(self.settings_file), "first-seen"), "a") as f:
            f.writelines("1577836800\t%s\n" % folder for folder in folders)

    def archives(self):
        return archives_under(self.out)

    def linux_env(self, base=None):
        """The environment for the Linux program: this test's settings, and
        no display unless `base` brings one."""
        env = dict(os.environ if base is None else base, XDG_CONFIG_HOME=self.config)
        if base is None:
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
        return env


def make_large_tree(root, files=300, size=1 << 20):
    """Incompressible files enough for a run that takes a while."""
    chunk = os.urandom(size)
    for i in range(files):
        write(os.path.join(root, "many", "f%04d.bin" % i), chunk[i:] + chunk[:i])


def check_with_unzip_and_7z(test, archive, password=None):
    """unzip and 7z test every entry (with the password, when given)."""
    for cmd in (["unzip", "-t"] + (["-P", password] if password else []) + [archive],
                ["7z", "t", "-p" + (password or ""), archive]):
        r = subprocess.run(cmd, capture_output=True)
        test.assertEqual(r.returncode, 0, r.stdout[-2000:].decode(errors="replace"))


def check_readers(test, archive, files, prefix, password=None):
    """All three readers accept the archive; every entry is `prefix` followed
    by a name in `files`, with exactly its bytes. Returns zipfile's entries."""
    check_with_unzip_and_7z(test, archive, password)
    with zipfile.ZipFile(archive) as z:
        if password:
            z.setpassword(password.encode())
        test.assertIsNone(z.testzip())
        seen = set()
        for info in z.infolist():
            name = info.filename
            test.assertTrue(name.startswith(prefix), name)
            rel = name[len(prefix):]
            test.assertEqual(z.read(info), files[rel], rel)
            seen.add(rel)
        return z.infolist(), seen


# Names ending so are stored, not deflated (compared in lower case).
STORED_SUFFIXES = (".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz")


def check_aes_readers(test, archive, files, prefix, password):
    """7z and bsdtar, readers of AES archives, give every entry's exact bytes
    with the password and refuse a wrong one; every entry is `prefix`
    followed by a name in `files`, encrypted with AES-256 in the AE-2 form.
    Returns zipfile's entries (zipfile lists them but cannot decrypt them)."""
    wrong = password + "!"
    r = subprocess.run(["7z", "t", "-p" + password, archive], capture_output=True)
    test.assertEqual(r.returncode, 0, r.stdout[-2000:].decode(errors="replace"))
    r = subprocess.run(["7z", "t", "-p" + wrong, archive], capture_output=True)
    test.assertNotEqual(r.returncode, 0, "7z refuses a wrong password")
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
    seen = set()
    for info in infos:
        name = info.filename
        test.assertTrue(name.startswith(prefix), name)
        rel = name[len(prefix):]
        seen.add(rel)
        test.assertEqual((info.compress_type, info.flag_bits & 1, info.CRC), (99, 1, 0), rel)
        field = aes_extra_field(info.extra)
        test.assertIsNotNone(field, rel)
        real_method = 0 if rel.lower().endswith(STORED_SUFFIXES) else 8
        test.assertEqual(field, (2, b"AE", 3, real_method), rel)
        for extract in (["7z", "x", "-so", "-p" + password, archive, name],
                        ["bsdtar", "-x", "-O", "--passphrase", password, "-f", archive, name]):
            r = subprocess.run(extract, capture_output=True)
            test.assertEqual(r.returncode, 0, (extract[0], rel, r.stderr[-1000:]))
            test.assertEqual(r.stdout, files[rel], (extract[0], rel))
    r = subprocess.run(["bsdtar", "-x", "-O", "--passphrase", wrong, "-f", archive], capture_output=True)
    test.assertNotEqual(r.returncode, 0, "bsdtar refuses a wrong password")
    return infos, seen


def aes_extra_field(extra):
    """The AES extra field's form, vendor, strength and real method, or None."""
    while len(extra) >= 4:
        tag, size = int.from_bytes(extra[:2], "little"), int.from_bytes(extra[2:4], "little")
        if tag == 0x9901 and size == 7:
            data = extra[4:11]
            return (int.from_bytes(data[:2], "little"), data[2:4], data[4], int.from_bytes(data[5:7], "little"))
        extra = extra[4 + size:]
    return None


def read_until(test, stream, text, process):
    """What `stream` gives until it holds `text`; fails `test` when the
    program ends or two minutes pass first."""
    seen = b""
    deadline = time.monotonic() + 120
    while text not in seen:
        ready, _, _ = select.select([stream], [], [], max(0, deadline - time.monotonic()))
        chunk = os.read(stream.fileno(), 4096) if ready else b""
        if not chunk:
            process.kill()
            test.fail("no %r before the program ended or two minutes passed: %r" % (text, seen))
        seen += chunk
    return seen


def archives_under(folder, suffix=".zip"):
    """The finished archives under `folder`; with suffix=".zip.partial" the
    unfinished ones, those being written."""
    found = []
    for dirpath, _, names in os.walk(folder):
        found += [os.path.join(dirpath, n) for n in names if n.endswith(suffix)]
    return found


def wait_for_file(test, path, process):
    """Polls until `path` exists, as long as `process` runs."""
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and process.poll() is None and not os.path.exists(path):
        time.sleep(0.05)
    test.assertTrue(os.path.exists(path), "%s appears" % path)


def wait_for_archive(test, folder, process, min_size, ignore=()):
    """Polls until the run's unfinished archive (any under `folder` but those
    in `ignore`) has grown to `min_size` bytes, so that the run is surely in
    the middle of its work."""
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and process.poll() is None:
        archives = [a for a in archives_under(folder, ".zip.partial") if a not in ignore]
        if archives and os.path.getsize(archives[0]) >= min_size:
            return
        time.sleep(0.05)
    test.assertIsNone(process.poll(), "the run ended before it could be aborted")
    test.fail("no unfinished archive of %d bytes under %s within 300 seconds" % (min_size, folder))


def aborts_on_signals(test, binary, env, expected_stderr=b"", without_threads=False):
    """A run stops on SIGINT, SIGTERM and SIGHUP with 130, leaving neither its
    unfinished archive nor the folder it made for it; `without_threads`, with
    every thread of its own refused (the library that refuses them
    preloaded)."""
    make_large_tree(test.src)
    if without_threads:
        preload = os.environ["TOVIK_REFUSE_STD_THREADS"]
        test.assertTrue(os.path.isfile(preload), preload)
        env = dict(env, LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        with test.subTest(signal=sig.name):
            p = subprocess.Popen([binary, test.src], env=env, stderr=subprocess.PIPE)
            try:
                wait_for_archive(test, test.out, p, min_size=1)
                p.send_signal(sig)
                _, err = p.communicate(timeout=120)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.communicate()
            test.assertIn(expected_stderr, err)
            test.assertEqual(p.returncode, 130, err)
            test.assertEqual(os.listdir(test.out), [])


def longest(times):
    """Marks a test that takes about `times` as long as most: the shards are
    dealt the marked ones first, longest first, each to the shard with the
    least work so far, so that the shards end at about the same time (see
    tests_of_one_shard)."""
    def mark(test_function):
        test_function.longest = times
        return test_function
    return mark


def threads_as_in_plain_runs(test_function):
    """Marks a test in which the program's threads, where it starts any, do
    only what they do in every whole run (test_backup_with_and_without_password
    and the AES test run them so): what it checks is the settings, the names
    and paths, the program's words or what surrounds it (a terminal, a
    display, the files installed). ThreadSanitizer, which checks how the
    threads meet, has nothing more to find in it: with TOVIK_E2E_SELECT=threads
    (the ThreadSanitizer lane of scripts/test.sh) the marked tests are left
    out. A test that stops, interrupts, slows or fails a run, limits its
    threads or has it take over an earlier archive stays unmarked; so does
    every new test until it is marked."""
    test_function.threads_as_in_plain_runs = True
    return test_function


def selected(test):
    """Whether TOVIK_E2E_SELECT keeps `test`: all tests without it, with
    "threads" those not marked threads_as_in_plain_runs."""
    select = os.environ.get("TOVIK_E2E_SELECT", "")
    if select not in ("", "threads"):
        raise ValueError("TOVIK_E2E_SELECT=%s: not empty or threads" % select)
    return select != "threads" or not getattr(method_of(test), "threads_as_in_plain_runs", False)


def tests_of_one_shard(loader, tests, pattern):
    """A test module's load_tests: all of its tests that TOVIK_E2E_SELECT
    keeps (see `selected`), or with TOVIK_SHARD=K/N the K-th of N shares of
    them, dealt as `longest` says (the others count one each), in the order
    unittest lists them. ctest runs the N shards side by side, and together
    they run each test once."""
    shard = os.environ.get("TOVIK_SHARD")
    if not shard:
        return unittest.TestSuite(test for test in each_test(tests) if selected(test))
    k, n = (int(part) for part in shard.split("/"))
    if not 1 <= k <= n:
        raise ValueError("TOVIK_SHARD=%s: not K/N with 1 <= K <= N" % shard)

    def cost(test):
        return getattr(method_of(test), "longest", 1)

    listed = [test for test in each_test(tests) if selected(test)]
    # Every shard deals the same way, so that each test falls to one shard.
    loads = [0] * n
    mine = []
    for test in sorted(listed, key=cost, reverse=True):  # stable: ties keep their order
        least = loads.index(min(loads))
        loads[least] += cost(test)
        if least == k - 1:
            mine.append(test)
    return unittest.TestSuite(mine)


def each_test(suite):
    """The tests of a suite and of the suites in it, in order."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from each_test(test)
        else:
            yield test


def method_of(test):
    """The function a test case runs, which the marks above are set on."""
    return getattr(test, getattr(test, "_testMethodName", ""), None)
