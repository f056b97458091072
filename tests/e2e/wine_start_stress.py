"""Starts a Wine tool many times in a row, as the tests do, and counts the
starts that fail; not part of the test command (a few thousand starts take
a quarter of an hour). Keep both cores busy meanwhile (a build, or
`yes > /dev/null &` twice), as the tests' machine is.

    python3 tests/e2e/wine_start_stress.py [starts] [--randomised]

--randomised leaves address randomisation on, to compare."""
import os
import shutil
import subprocess
import sys
import tempfile

from wine_start import without_address_randomisation


def main():
    starts = int(next((a for a in sys.argv[1:] if a.isdigit()), "3000"))
    if "--randomised" not in sys.argv:
        without_address_randomisation()
    prefix = tempfile.mkdtemp(prefix="tovik-wine-stress-")
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all,err+all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    try:
        subprocess.run(["wine", "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
        subprocess.run(["wineserver", "-w"], env=env, timeout=600, check=True)
        subprocess.run(["wineserver", "-p"], env=env, check=True)
        failed = 0
        for i in range(starts):
            # Files, not pipes: Wine's helper processes inherit the output and
            # outlive the command, so a pipe would not end with it.
            with tempfile.TemporaryFile() as out:
                code = subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Stress", "/v", "V", "/d", str(i), "/f"],
                                      env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                      timeout=300).returncode
                out.seek(0)
                output = out.read()
            if code != 0:
                failed += 1
                print("start %d failed (%d): %r" % (i, code, output[-400:]), flush=True)
            elif (i + 1) % 500 == 0:
                print("%d starts, %d failed" % (i + 1, failed), flush=True)
        print("%d starts of `wine reg add`, %d failed" % (starts, failed))
        return 1 if failed else 0
    finally:
        subprocess.run(["wineserver", "-k"], env=env)
        subprocess.run(["wineserver", "-w"], env=env)
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
