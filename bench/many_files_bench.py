#!/usr/bin/env python3
"""Measures the program's peak memory on a folder of many small files: what
it holds per file, up to the central directory, is what grows with them.

    bench/many_files_bench.py PROGRAM [--files N] [--name-length L] [--threads T] [--work DIR] [--no-verify] [--repeat]

Makes one folder of N files (default 300,000) whose names are L bytes long
(default 60), each holding a line of text, in a temporary folder (under
--work when given); backs it up with the Linux program under /usr/bin/time -v
(on T threads when given, else as many as the machine runs), and prints the
peak resident memory, the time, and the peak per file. With --repeat, the
run measured is a second one, which takes the first one's entries over. The
folder is deleted afterwards.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile


def make_tree(folder, files, name_length):
    os.makedirs(folder)
    for i in range(files):
        stem = "file-%07d-" % i
        name = (stem + "x" * name_length)[: name_length - 4] + ".txt"
        with open(os.path.join(folder, name), "w") as f:
            f.write("line %d of a small file\n" % i)


def peak_of(report):
    """Peak resident memory in KiB and elapsed seconds from time -v's report."""
    peak = seconds = None
    for line in report.splitlines():
        line = line.strip()
        if line.startswith("Maximum resident set size (kbytes):"):
            peak = int(line.split(":")[1])
        elif line.startswith("Elapsed (wall clock) time"):
            clock = line.rsplit(" ", 1)[1].split(":")
            seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(clock)))
    return peak, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--files", type=int, default=300_000)
    parser.add_argument("--name-length", type=int, default=60)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--work", default=None, help="folder for the tree and the archive")
    parser.add_argument("--no-verify", action="store_true", help="Verify=0: the archive is not read back")
    parser.add_argument("--repeat", action="store_true", help="measure a repeat run, after a first one")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tovik-many-", dir=args.work)
    try:
        source = os.path.join(work, "many")
        make_tree(source, args.files, args.name_length)
        out = os.path.join(work, "out")
        os.makedirs(out)
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "tovik-backup"))
        with open(os.path.join(config, "tovik-backup", "settings"), "w") as f:
            f.write("Folder=%s\n" % out)
            if args.no_verify:
                f.write("Verify=0\n")
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if args.threads:
            env["TOVIK_THREADS"] = str(args.threads)
        if args.repeat:
            subprocess.run([args.program, source], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
        r = subprocess.run(["/usr/bin/time", "-v", args.program, source], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        report = r.stderr.decode(errors="replace")
        if r.returncode != 0:
            sys.exit("the backup failed:\n" + report)
        peak, seconds = peak_of(report)
        archives = sorted(os.path.join(d, n) for d, _, names in os.walk(out) for n in names)
        with zipfile.ZipFile(archives[-1]) as z:
            entries = len(z.infolist())
        if entries != args.files:
            sys.exit("the archive holds %d entries, not %d" % (entries, args.files))
        print("%d files, names of %d bytes: peak %.1f MiB (%.0f bytes per file), %.1f s" % (
            args.files, args.name_length, peak / 1024, peak * 1024 / args.files, seconds))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
