"""What every Wine process that the tests start needs from its parent.

Debian's Wine loader is linked at a fixed address and has no preloader to keep
the ranges Wine needs free, so a randomly placed heap now and then covers the
shared user data page at 0x7ffe0000, and that Wine process fails to start
("failed to map the shared user data: c0000018"). The personality flag that
turns address randomisation off (what `setarch -R` sets) is inherited across
fork and exec: set once in the process that starts the tests, it covers every
Wine process below it, the program, the launcher, reg, cmd and wineserver
alike."""
import ctypes

ADDR_NO_RANDOMIZE = 0x0040000


def without_address_randomisation():
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        raise OSError(ctypes.get_errno(), "personality(ADDR_NO_RANDOMIZE) failed")
