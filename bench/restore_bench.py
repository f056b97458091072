#!/usr/bin/env python3
"""Times a restore of the benchmark corpus to an empty folder side by side
with `unzip -o -q` and `7z x` of the same archive, and prints the median time
ratios (peer time / ours: above 1, we are faster), and the time of --list.

    bench/restore_bench.py PROGRAM CORPUS.tar [--rounds N] [--work DIR] [--search SEARCH_BENCH]

The corpus is backed up once beforehand (not timed). The program checks
every file (CRC-32) before it names it and syncs what it wrote; the peers
check CRCs too but sync nothing.

With --search (build/release/bench/search_bench), the restore window's
search across 30 backups of the corpus is timed too: the backup under 30
names a day apart (hard links: a search reads the central directories
alone, which are the same), listed, then searched for a letter most names
hold, a word few do, and a name none has.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

SEARCH_BACKUPS = 30
SEARCH_TEXTS = ["e", "read", "no such name"]


def timed(command, env=None):
    start = os.times().elapsed
    r = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = os.times().elapsed - start
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (command[0], r.stderr.decode(errors="replace")))
    return seconds


def search(args, archive, src, backups):
    """Gives the backup 29 more names, each a day older, and prints what
    search_bench measures of a search across them all."""
    folder, name = os.path.split(archive)
    base, _, stamp = name[:-len(".zip")].rpartition("_")
    base = base.rpartition("_")[0]
    newest = int(stamp, 16)
    for day in range(1, SEARCH_BACKUPS):
        t = newest - day * 86400
        os.link(archive, os.path.join(folder, "%s_%s_%X.zip" % (base, time.strftime("%Y%m%d", time.localtime(t)), t)))
    r = subprocess.run([args.search, backups, src, str(args.rounds)] + SEARCH_TEXTS, stdout=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("search_bench failed")
    sys.stdout.write(r.stdout.decode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("corpus")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work")
    parser.add_argument("--search")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="restore-bench-", dir=args.work)
    try:
        src = os.path.join(work, "corpus")
        with tarfile.open(args.corpus) as tar:
            tar.extractall(src, filter="data")
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "tovik-backup"))
        with open(os.path.join(config, "tovik-backup", "settings"), "w") as f:
            f.write("Folder=%s\n" % os.path.join(work, "backups"))
        os.makedirs(os.path.join(work, "backups"))
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        timed([args.program, src], env)
        (archive,) = [os.path.join(d, n) for d, _, ns in os.walk(os.path.join(work, "backups")) for n in ns]
        out = os.path.join(work, "out")
        cases = {
            "ours": lambda: [args.program, "--restore", archive, "--to", out],
            "unzip -o -q": lambda: ["unzip", "-o", "-q", archive, "-d", out],
            "7z x": lambda: ["7z", "x", "-y", "-o" + out, archive],
        }
        times = {name: [] for name in cases}
        for _ in range(args.rounds):
            for name, command in cases.items():
                shutil.rmtree(out, ignore_errors=True)
                os.sync()
                times[name].append(timed(command(), env))
        listing = statistics.median(timed([args.program, "--list", archive], env) for _ in range(args.rounds))
        ours = statistics.median(times["ours"])
        print("restore: %.2f s" % ours)
        for name in ("unzip -o -q", "7z x"):
            print("%s / ours: %.2f" % (name, statistics.median(times[name]) / ours))
        print("--list: %.3f s" % listing)
        if args.search:
            search(args, archive, src, os.path.join(work, "backups"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
