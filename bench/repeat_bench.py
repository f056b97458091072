#!/usr/bin/env python3
"""Times repeat backups of the benchmark corpus side by side with the peers,
and prints the median time ratios (peer time / ours).

    bench/repeat_bench.py PROGRAM CORPUS.tar [--rounds N] [--work DIR] [--cases NAME,...]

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
    start = os.times().elapsed
    r = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = os.times().elapsed - start
    if r.returncode != 0:
        sys.exit("%s failed: %s" % (command[0], r.stderr.decode(errors="replace")))
    return seconds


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
    args = parser.parse_args()
    for tool in ("zip", "7z"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed: apt-get install zip p7zip-full" % tool)

    work = tempfile.mkdtemp(prefix="tovik-repeat-bench-", dir=args.work)
    try:
        with tarfile.open(args.corpus) as tar:
            tar.extractall(work)
        corpus = os.path.join(work, "corpus")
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

        results = {}
        for name in args.cases.split(","):
            if name == "changed":
                print("rewrote %d files" % rewrite_some(corpus, 0.01))
            ratios = {"zip -r -8": [], "7z u": []}
            for _ in range(args.rounds):
                seconds = ours(first=name == "first")
                ratios["zip -r -8"].append(zip_r() / seconds)
                ratios["7z u"].append(seven_u() / seconds)
            results[name] = ratios
        print("case       peer        speed ratio (peer/ours, median of %d)" % args.rounds)
        for name, ratios in results.items():
            for peer, values in ratios.items():
                print("%-10s %-10s  %6.2f  (%.2f .. %.2f)" % (name, peer, statistics.median(values), min(values),
                                                            max(values)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
