#!/usr/bin/env python3
"""Times repeat backups of the benchmark corpus side by side with the peers,
and prints the median time ratios (peer time / ours).

    bench/repeat_bench.py PROGRAM CORPUS.tar [--rounds N] [--work DIR] [--cases NAME,...] [--copies N]
                          [--peers zip,7z]

The corpus is backed up once beforehand (not timed). Then, in turns:
  first      the program's first backup (no earlier archive), as every run
             was before repeat runs took entries over
  unchanged  the program backing the unchanged corpus up again
  changed    the same after 1 % of the files were rewritten with their size
             and modification time kept (a byte changed in each)
Each case is set beside two peers from the system's packages: `zip -r -8`
(the full job) and `7z u OLD.zip -u- -up0q0x2!NEW.zip FOLDER`, 7-Zip's way of
making a new archive from an old one, which copies an entry whose file has
the same time stamp, whatever its content. The program reads every archive
back (Verify on), as it does by default; the peers do not.

With --copies N the folder backed up holds the corpus N times, each in a
folder of its own. The program's own times and peak memory are printed too,
and each repeat case's median time and peak as a share of the first run's.
Run the script under `taskset -c 0,1` to hold everything to two cores.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile


def timed(command, env=None, cwd=None):
    """Seconds the command took, and its peak resident memory in KiB."""
    start = os.times().elapsed
    with tempfile.TemporaryFile() as errors:
        child = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = os.times().elapsed - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            sys.exit("%s failed: %s" % (command[0], errors.read().decode(errors="replace")))
    return seconds, usage.ru_maxrss


def extract(corpus_tar, work, copies):
    """The folder to back up: the corpus, or `copies` of it side by side."""
    corpus = os.path.join(work, "corpus")
    with tarfile.open(corpus_tar) as tar:
        if copies <= 1:
            tar.extractall(work)
            return corpus
        os.makedirs(corpus)
        for i in range(copies):
            into = os.path.join(work, "copy")
            tar.extractall(into)
            os.rename(os.path.join(into, "corpus"), os.path.join(corpus, "%02d" % (i + 1)))
            os.rmdir(into)
    return corpus


def rewrite_some(corpus, share):
    """Changes one byte in `share` of the files, keeping each one's size and
    modification time; returns how many were changed."""
    files = sorted(os.path.join(d, n) for d, _, names in os.walk(corpus) for n in names)
    chosen = random.Random(1).sample([f for f in files if os.path.getsize(f) > 0], int(len(files) * share))
    for path in chosen:
        st = os.stat(path)
        with open(path, "r+b") as f:
            f.seek(st.st_size // 2)
            byte = f.read(1)
            f.seek(st.st_size // 2)
            f.write(bytes([byte[0] ^ 0x55]))
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    return len(chosen)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("corpus")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=None, help="folder for the extracted corpus and the archives")
    parser.add_argument("--cases", default="first,unchanged,changed")
    parser.add_argument("--copies", type=int, default=1, help="back up this many copies of the corpus at once")
    parser.add_argument("--peers", default="zip,7z", help="the peers to time beside: zip, 7z, or none")
    args = parser.parse_args()
    peers = [p for p in args.peers.split(",") if p in ("zip", "7z")]
    for tool in peers:
        if shutil.which(tool) is None:
            sys.exit("%s is needed: apt-get install zip p7zip-full" % tool)

    work = tempfile.mkdtemp(prefix="tovik-repeat-bench-", dir=args.work)
    try:
        corpus = extract(args.corpus, work, args.copies)
        out = os.path.join(work, "out")
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "tovik-backup"))
        with open(os.path.join(config, "tovik-backup", "settings"), "w") as f:
            f.write("Folder=%s\n" % out)
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(out)
        folder = os.path.join(out, "corpus")

        def archives():
            return set(os.listdir(folder)) if os.path.isdir(folder) else set()

        timed([args.program, corpus], env)
        (old,) = archives()
        old_path = os.path.join(folder, old)

        def ours(first=False):
            aside = os.path.join(work, "aside.zip")
            if first:
                os.rename(old_path, aside)
            before = archives()
            try:
                return timed([args.program, corpus], env)
            finally:
                for name in archives() - before:
                    os.remove(os.path.join(folder, name))
                if first:
                    os.rename(aside, old_path)

        new_zip = os.path.join(work, "new.zip")

        def zip_r():
            if os.path.exists(new_zip):
                os.remove(new_zip)
            return timed(["zip", "-q", "-r", "-8", new_zip, "corpus"], cwd=work)

        def seven_u():
            if os.path.exists(new_zip):
                os.remove(new_zip)
            # From the root, so that the names on the disk are the archive's.
            return timed(["7z", "u", old_path, "-u-", "-up0q0x2!" + new_zip, corpus.lstrip("/")], cwd="/")

        runs = {"zip": ("zip -r -8", zip_r), "7z": ("7z u", seven_u)}
        results = {}
        own = {}
        for name in args.cases.split(","):
            if name == "changed":
                print("rewrote %d files" % rewrite_some(corpus, 0.01))
            ratios = {runs[p][0]: [] for p in peers}
            own[name] = ([], [])
            for _ in range(args.rounds):
                seconds, peak = ours(first=name == "first")
                own[name][0].append(seconds)
                own[name][1].append(peak)
                for p in peers:
                    ratios[runs[p][0]].append(runs[p][1]()[0] / seconds)
            results[name] = ratios
        print("case       peer        speed ratio (peer/ours, median of %d)" % args.rounds)
        for name, ratios in results.items():
            for peer, values in ratios.items():
                print("%-10s %-10s  %6.2f  (%.2f .. %.2f)" % (name, peer, statistics.median(values), min(values),
                                                            max(values)))
        print("case       ours: seconds, peak MiB (medians)   share of the first run's")
        for name, (seconds, peaks) in own.items():
            line = "%-10s %8.2f s %8.1f MiB" % (name, statistics.median(seconds), statistics.median(peaks) / 1024)
            if name != "first" and "first" in own:
                line += "          time %.2f, peak %.2f" % (
                    statistics.median(seconds) / statistics.median(own["first"][0]),
                    statistics.median(peaks) / statistics.median(own["first"][1]))
            print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
