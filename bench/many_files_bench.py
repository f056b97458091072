#!/usr/bin/env python3
"""Measures the program's peak memory on a folder of many small files: what
it holds per file, up to the central directory, is what grows with them.

    bench/many_files_bench.py PROGRAM [--files N] [--name-length L] [--threads T] [--work DIR] [--no-verify]
                              [--repeat | --both [--rounds R]]

Makes one folder of N files (default 300,000) whose names are L bytes long
(default 60), each holding a line of text, in a temporary folder (under
--work when given); backs it up with the Linux program under /usr/bin/time -v
(on T threads when given, else as many as the machine runs), and prints the
peak resident memory, the time, and the peak per file. With --repeat, the
run measured is a second one, which takes the first one's entries over.
With --both, each of R rounds (5 unless told) times a first run (the earlier
archive put aside) and a repeat run in turn, and the medians are printed
with the repeat's as a share of the first's. The folder is deleted
afterwards.
"""
import argparse
import os
import shutil
import statistics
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
    parser.add_argument("--both", action="store_true", help="time first and repeat runs in turn")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of --both")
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
        def archives():
            return sorted(os.path.join(d, n) for d, _, names in os.walk(out) for n in names)

        def measured():
            r = subprocess.run(["/usr/bin/time", "-v", args.program, source], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
            report = r.stderr.decode(errors="replace")
            if r.returncode != 0:
                sys.exit("the backup failed:\n" + report)
            with zipfile.ZipFile(archives()[-1]) as z:
                entries = len(z.infolist())
            if entries != args.files:
                sys.exit("the archive holds %d entries, not %d" % (entries, args.files))
            return peak_of(report)

        def show(what, peak, seconds):
            print("%s%d files, names of %d bytes: peak %.1f MiB (%.0f bytes per file), %.2f s" % (
                what, args.files, args.name_length, peak / 1024, peak * 1024 / args.files, seconds))

        if args.repeat or args.both:
            subprocess.run([args.program, source], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
        if not args.both:
            peak, seconds = measured()
            show("", peak, seconds)
            return
        (old,) = archives()
        aside = os.path.join(work, "aside.zip")
        first, repeat = [], []
        for _ in range(args.rounds):
            os.rename(old, aside)
            first.append(measured())
            for name in archives():
                os.remove(name)
            os.rename(aside, old)
            repeat.append(measured())
            for name in set(archives()) - {old}:
                os.remove(name)
        medians = [(statistics.median(p for p, _ in runs), statistics.median(s for _, s in runs))
                   for runs in (first, repeat)]
        show("first run (median of %d): " % args.rounds, *medians[0])
        show("repeat run (median of %d): " % args.rounds, *medians[1])
        print("repeat / first: time %.2f, peak %.2f" % (medians[1][1] / medians[0][1], medians[1][0] / medians[0][0]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
