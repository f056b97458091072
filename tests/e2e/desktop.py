"""A private X display (Xvfb) for window tests, and what a user does there:
find a window by its title, click into it (xdotool), ask it to close as a
window manager would, take a screenshot; and the two things every window test
does with a program: answer its message, abort its run."""
import ctypes
import ctypes.util
import os
import struct
import subprocess
import tempfile
import time
import zlib

from fixtures import archives_under, wait_for_archive


class Display:
    """An Xvfb server on a free display number, stopped by close()."""

    def __init__(self, width=800, height=600):
        read_end, write_end = os.pipe()
        # -noreset: by default the server starts itself over whenever its
        # last client leaves, and refuses connections meanwhile. A window
        # search that ends just as the program starts would then leave the
        # program without a display (measured: 99 of 590 connections made
        # one after another failed without it, none of 200,000 with it).
        self.server = subprocess.Popen(
            ["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode()
        self._xlib = None
        self._x = None

    def env(self, base=None):
        env = dict(os.environ if base is None else base, DISPLAY=self.name)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def close(self):
        if self._x is not None:
            self._xlib.XCloseDisplay(self._x)
        self.server.terminate()
        self.server.wait(timeout=30)

    def xdotool(self, *args, none_found_is_empty=False):
        """xdotool's output, split at blanks. A failure fails the test: a
        click or key press that never happened must not pass for one. A
        search that finds nothing ends with 1 and prints nothing; with
        `none_found_is_empty` that is the empty answer."""
        r = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)
        if none_found_is_empty and r.returncode == 1 and not r.stdout.strip():
            return []
        if r.returncode != 0:
            raise AssertionError("xdotool %s ended with %d: %s" % (" ".join(args), r.returncode, r.stderr.strip()))
        return r.stdout.split()

    def windows(self, title):
        """Visible windows whose title is exactly `title`."""
        return [int(w) for w in self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title,
                                              none_found_is_empty=True)]

    def describe(self, windows):
        """Each window's id, process and size, for a failure's message: which
        program a window that should not be there belongs to."""
        described = []
        for window in windows:
            pid = subprocess.run(["xdotool", "getwindowpid", str(window)], env=self.env(), capture_output=True,
                                 text=True).stdout.strip()
            try:
                size = self.geometry(window)[2:]
            except AssertionError:
                size = "gone"
            try:
                if not pid.isdigit():
                    raise ValueError(pid)
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = " ".join(f.read().decode(errors="replace").rstrip("\0").split("\0"))
            except (OSError, ValueError):
                command = "ended"
            described.append("window %d of process %s (%s), %s" % (window, pid or "unknown", command, size))
        return "; ".join(described)

    def wait_for_windows(self, title, count=1, process=None, timeout=600):
        """Polls until `count` such windows are shown, or the process has
        ended. A program that is slow to start on a loaded machine is still
        waited for: the deadline only guards against one that hangs."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows(title)
            if len(found) >= count:
                return found
            if process is not None and process.poll() is not None:
                break
            time.sleep(0.1)
        return self.windows(title)

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        values = {}
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=self.env(),
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("xdotool getwindowgeometry ended with %d: %s" % (r.returncode, r.stderr.strip()))
        for line in r.stdout.splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def key(self, window, name):
        """Gives the window the keyboard focus, then presses the key."""
        self.xdotool("windowfocus", "--sync", str(window), "key", name)

    # Direct Xlib calls, for what xdotool cannot do on this Debian version.
    def _display(self):
        if self._x is None:
            self._xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
            self._xlib.XOpenDisplay.restype = ctypes.c_void_p
            self._xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            self._xlib.XInternAtom.restype = ctypes.c_ulong
            self._xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            self._xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                              ctypes.c_void_p]
            self._xlib.XFlush.argtypes = [ctypes.c_void_p]
            self._xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            self._xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            self._xlib.XDefaultRootWindow.restype = ctypes.c_ulong
            self._xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            self._xlib.XGetImage.restype = ctypes.POINTER(_XImage)
            self._xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                             ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            self._xlib.XGetTransientForHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)]
            for size_of in (self._xlib.XDisplayWidth, self._xlib.XDisplayHeight):
                size_of.argtypes = [ctypes.c_void_p, ctypes.c_int]
            self._x = self._xlib.XOpenDisplay(self.name.encode())
            if not self._x:
                raise RuntimeError("cannot open display " + self.name)
        return self._x

    def is_transient(self, window):
        """Whether the window says it belongs to another (a message box to
        the window that owns it)."""
        x = self._display()
        owner = ctypes.c_ulong(0)
        return self._xlib.XGetTransientForHint(x, window, ctypes.byref(owner)) != 0

    def request_close(self, window):
        """What a window manager sends for the close box or Alt+F4: the
        WM_DELETE_WINDOW protocol message."""
        x = self._display()
        protocols = self._xlib.XInternAtom(x, b"WM_PROTOCOLS", 0)
        delete = self._xlib.XInternAtom(x, b"WM_DELETE_WINDOW", 0)
        event = _XClientMessageEvent(type=33, serial=0, send_event=1, display=x, window=window,
                                     message_type=protocols, format=32)
        event.data[0] = delete
        event.data[1] = 0  # CurrentTime
        self._xlib.XSendEvent(x, window, 0, 0, ctypes.byref(event))
        self._xlib.XSync(x, 0)

    def shows_color(self, rgb, window=None, across=1):
        """Whether any pixel of the screen, or of `window` on it, has exactly
        this colour; with `across`, that many side by side in one row."""
        target = bytes(rgb) * across
        for row in self._pixels(window)[2]:
            at = row.find(target, 1)
            while at >= 0:
                if (at - 1) % 3 == 0:  # a whole pixel, not the end of one and the start of the next
                    return True
                at = row.find(target, at + 1)
        return False

    def wait_for_color(self, rgb, present=True, process=None, timeout=120, window=None, across=1):
        """Polls until the screen, or `window` on it, shows the colour (a
        message drawn in it; with `across`, a line that many pixels long), or
        with present=False until it shows it no more, or the process has
        ended. Whether it came to pass."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.shows_color(rgb, window, across) == present:
                return True
            if process is not None and process.poll() is not None:
                break
            time.sleep(0.1)
        return self.shows_color(rgb, window, across) == present

    def type(self, window, mnemonic, text):
        """Moves the focus to a field by its mnemonic (Alt and the letter),
        which selects its text, and types `text` over it."""
        self.xdotool("windowfocus", "--sync", str(window), "key", "alt+" + mnemonic)
        if text:
            self.xdotool("windowfocus", "--sync", str(window), "type", "--delay", "10", text)
        else:
            self.xdotool("windowfocus", "--sync", str(window), "key", "BackSpace")

    def screenshot(self, path, window=None):
        """The whole screen as a PNG file, or only `window` on it."""
        width, height, rows = self._pixels(window)
        write_png(path, width, height, b"".join(rows))

    def _pixels(self, window=None):
        """The width, height and rows of RGB bytes of the screen, or of the
        part of it that `window` covers, each row after a zero byte (PNG's
        filter type)."""
        width, height, rows = self._screen_pixels()
        if window is None:
            return width, height, rows
        x, y, w, h = self.geometry(window)
        x, y = max(x, 0), max(y, 0)
        w, h = min(w, width - x), min(h, height - y)
        return w, h, [b"\0" + row[1 + 3 * x:1 + 3 * (x + w)] for row in rows[y:y + h]]

    def _screen_pixels(self):
        """The whole screen's, as _pixels gives them."""
        x = self._display()
        root = self._xlib.XDefaultRootWindow(x)
        width = self._xlib.XDisplayWidth(x, 0)
        height = self._xlib.XDisplayHeight(x, 0)
        image = self._xlib.XGetImage(x, root, 0, 0, width, height, 0xFFFFFFFF, 2).contents  # ZPixmap
        if image.bits_per_pixel != 32:
            raise RuntimeError("unexpected pixel format")
        data = ctypes.string_at(image.data, image.bytes_per_line * height)
        rows = []
        for row in range(height):
            line = data[row * image.bytes_per_line:row * image.bytes_per_line + width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3] = line[2::4]
            rgb[1::3] = line[1::4]
            rgb[2::3] = line[0::4]
            rows.append(b"\0" + bytes(rgb))
        return width, height, rows


class Program:
    """A program run whose output goes to files, read once it has ended.
    Pipes would do for most programs, but Wine's helper processes inherit
    them and outlive the command, so a pipe would never reach its end."""

    def __init__(self, command, env, folder, cwd=None):
        self._out = tempfile.TemporaryFile(dir=folder)
        self._err = tempfile.TemporaryFile(dir=folder)
        self._process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=self._out,
                                         stderr=self._err, cwd=cwd)
        self.stdout = self.stderr = b""

    @property
    def pid(self):
        return self._process.pid

    @property
    def returncode(self):
        return self._process.returncode

    def poll(self):
        return self._process.poll()

    def kill(self):
        self._process.kill()
        self.wait(timeout=60)

    def stderr_so_far(self):
        """What the program has written to its standard error up to now."""
        if self._err.closed:
            return self.stderr
        return os.pread(self._err.fileno(), 1 << 20, 0)

    def wait(self, timeout):
        code = self._process.wait(timeout=timeout)
        if not self._out.closed:
            self.stdout, self.stderr = (self._read_and_close(f) for f in (self._out, self._err))
        return code

    @staticmethod
    def _read_and_close(f):
        with f:
            f.seek(0)
            return f.read()


def wait_for_summary(test, program, timeout=600):
    """Polls until the program says on its standard error that its window
    shows the summary of a complete run; returns that line."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and program.poll() is None:
        for line in program.stderr_so_far().decode(errors="replace").splitlines():
            if line.startswith("Tovik Backup: Backed up "):
                return line
        time.sleep(0.05)
    test.fail("no summary before the program ended: %r" % program.stderr_so_far())


def close_summary_once_shown(test, display, title, program, close_key, timeout=300):
    """A complete run's summary stays 10 seconds unless it is closed: a test
    that wants only the run's outcome closes it as a user would, with
    `close_key` (Escape on Windows; Enter on the Close button, which has the
    focus, in GTK), as soon as the program says that its window shows it,
    and does not wait those seconds. A run that ends without a summary just
    ends. Returns the program's exit status."""
    deadline = time.monotonic() + timeout
    while program.poll() is None and time.monotonic() < deadline:
        if b": Backed up " in program.stderr_so_far():
            # A message box of the same title that was just answered may
            # still be listed, and be gone by the time the key is sent.
            for window in display.windows(title):
                try:
                    display.key(window, close_key)
                except AssertionError:
                    if window in display.windows(title):
                        raise
            break
        time.sleep(0.05)
    return program.wait(timeout=max(1.0, deadline - time.monotonic()))


def answer_one_message(test, display, title, program, exit_code, close_key):
    """The program shows its window and one message box titled `title`, and
    waits; Enter dismisses the message and the program ends with `exit_code`
    (its summary, if it shows one, closed with `close_key`). Returns its
    standard error."""
    try:
        windows = display.wait_for_windows(title, count=2, process=program)
        test.assertEqual(len(windows), 2, "progress window and message box")
        test.assertIsNone(program.poll(), "the program must wait for the message to be dismissed")
        # The message box belongs to the progress window; the two are of
        # about the same size.
        boxes = [w for w in windows if display.is_transient(w)]
        test.assertEqual(len(boxes), 1, "one message box")
        box = boxes[0]
        display.key(box, "Return")
        close_summary_once_shown(test, display, title, program, close_key, timeout=120)
    finally:
        if program.poll() is None:
            program.kill()
    test.assertEqual(program.returncode, exit_code)
    return program.stderr.decode(errors="replace")


def abort_mid_run(test, display, title, program, out, screenshot, close_keys, abort_at, exit_code):
    """Once the run's archive has grown, keeps a screenshot, asks the window
    to close (which it must ignore), then clicks Abort at abort_at(width,
    height): the program ends with `exit_code` and the archive is gone."""
    try:
        windows = display.wait_for_windows(title, process=program)
        test.assertEqual(len(windows), 1, "the progress window appears")
        window = windows[0]
        wait_for_archive(test, out, program, min_size=100 << 20)
        display.screenshot(screenshot)
        display.request_close(window)
        for key in close_keys:
            display.key(window, key)
        test.assertEqual(display.windows(title), [window])
        _, _, width, height = display.geometry(window)
        display.click(window, *abort_at(width, height))
        program.wait(timeout=300)
    finally:
        if program.poll() is None:
            program.kill()
    test.assertEqual(program.returncode, exit_code, program.stderr)
    test.assertEqual(archives_under(out), [])
    test.assertEqual(archives_under(out, ".partial"), [])


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def write_png(path, width, height, filtered_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(filtered_rows, 6)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)
