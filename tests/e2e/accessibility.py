"""A program's widgets read as a screen reader reads them, through the
accessibility interface (AT-SPI): a D-Bus session bus of the test's own, on
which the accessibility bus starts (at-spi-bus-launcher, started by the
session bus for the first who asks for it, then the registry on it); the
program joins it when started with env(). Widgets are found by role and
name, and their states, role and text are read as they are now."""
import atexit
import os
import shutil
import subprocess
import tempfile
import time

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib
    MISSING = None
except (ImportError, ValueError) as error:
    # python3-gi and gir1.2-atspi-2.0 come with the system's Python; another
    # Python (of pyenv, or a venv) may lack them.
    Atspi = None
    MISSING = "no AT-SPI for Python (python3-gi, gir1.2-atspi-2.0): %s" % error


class AccessibilityBus:
    """A session bus and its accessibility bus, for the programs started
    with env(). libatspi connects once per process, and not again once it
    has let go: one bus serves the whole process (shared_bus())."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tovik-a11y-")
        # No display: the launcher would otherwise also name the bus on it,
        # and go when that display does. The bus's socket goes under
        # XDG_RUNTIME_DIR: this one's own, not that of whoever runs the tests.
        env = dict(os.environ, XDG_RUNTIME_DIR=self.folder)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            env.pop(name, None)
        read_end, write_end = os.pipe()
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end],
                                       pass_fds=(write_end,), env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            self.session = f.readline().strip()
        self._connection = None
        try:
            if not self.session:
                raise RuntimeError("dbus-daemon did not start")
            self._connection = Gio.DBusConnection.new_for_address_sync(
                self.session, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            # Asking for the address starts the launcher, and answers once
            # the accessibility bus is up.
            reply = self._connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                               GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 120000, None)
            self.address = reply.unpack()[0]
            # libatspi takes the bus's address from the environment when it
            # connects, which it does here.
            before = os.environ.get("AT_SPI_BUS_ADDRESS")
            os.environ["AT_SPI_BUS_ADDRESS"] = self.address
            try:
                Atspi.init()
            finally:
                if before is None:
                    del os.environ["AT_SPI_BUS_ADDRESS"]
                else:
                    os.environ["AT_SPI_BUS_ADDRESS"] = before
        except BaseException:
            self.close()
            raise

    def env(self, base):
        """`base` for a program that shows its widgets on this bus."""
        env = dict(base, DBUS_SESSION_BUS_ADDRESS=self.session, AT_SPI_BUS_ADDRESS=self.address)
        env.pop("NO_AT_BRIDGE", None)
        return env

    def close(self):
        """Stops the session bus; the launcher, its bus and the registry go
        with it."""
        if self._connection is not None:
            self._connection.close_sync(None)
        self.daemon.terminate()
        self.daemon.wait(timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)

    def window(self, process, title, timeout=600):
        """The process's window of that title, once it is shown on the bus;
        None if the process ends first."""
        found = []

        def shown():
            try:
                for application in children(Atspi.get_desktop(0)):
                    if application.get_process_id() == process.pid:
                        found[:] = [w for w in children(application) if w.get_name() == title]
            except GLib.Error:
                # An application that left the bus while it was being read.
                return False
            return found

        return found[0] if wait_until(shown, process, timeout) else None


_shared = None


def shared_bus():
    """The process's bus, started on first use and stopped when the process
    ends; or None and why there is none."""
    global _shared
    if _shared is None:
        if MISSING:
            return None, MISSING
        for program in ("dbus-daemon", "/usr/libexec/at-spi-bus-launcher"):
            if not shutil.which(program):
                return None, "%s is missing (dbus-daemon, at-spi2-core)" % program
        _shared = AccessibilityBus()
        atexit.register(_shared.close)
    return _shared, None


def children(node):
    return [c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c is not None]


def descendants(node):
    """Every node below `node`, depth first."""
    for child in children(node):
        yield child
        yield from descendants(child)


def find_all(root, name, roles):
    """The nodes under `root` of that name and one of those roles."""
    found = []
    for child in children(root):
        if child.get_name() == name and child.get_role() in roles:
            found.append(child)
        found += find_all(child, name, roles)
    return found


# Without the event loop of libatspi running, nothing is kept from one read
# to the next: each asks the program.
def states(node):
    return set(node.get_state_set().get_states())


def text(node):
    """What the node's Text interface gives: what is shown."""
    return Atspi.Text.get_text(node, 0, -1)


def wait_until(condition, process=None, timeout=120):
    """Polls until condition() is true, or the process has ended. Whether
    it came to pass."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        if process is not None and process.poll() is not None:
            break
        time.sleep(0.1)
    return bool(condition())
