#!/usr/bin/env python3
"""Times the program's backup of the benchmark corpus side by side with a
peer that writes the same kind of archive, and prints the median time ratios,
the size ratio and each side's peak memory.

    bench/backup_bench.py PROGRAM CORPUS.tar [--rounds N] [--work DIR] [--cases NAME,...]

The peer is Python's zipfile with zlib at level 8, storing what the program
stores (the same suffixes), on one thread as every plain zip writer runs;
`stored` is the same peer storing every file. The cases, run in turns so that
a drifting machine shows in both sides alike:
  corpus       program vs peer at level 8 (speed ratio: peer time / ours)
  corpus-1     the program on one thread (TOVIK_THREADS=1) vs the same peer
  corpus-0     the program vs the peer storing every file (a reference point:
               how far compressing everything is from copying it)
  verify       the program vs itself with Verify=0: what reading the archive
               back costs (the peers never read theirs back)
  compressed   a folder of about 1 GB of .gz files: program vs peer storing
  aes          the program with a password and AES-256 vs the program with the
               same password and traditional encryption (the cost of AES)
  aes-large    the same on the folder of .gz files: AES's cost per byte, where
               the key derivation that each entry needs does not count
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile


def stored_suffixes():
    """The suffixes whose files the program stores, read from the zip writer
    that lists them, so that the peer stores exactly what the program does."""
    zip_sources = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zip")
    for folder, _, names in sorted(os.walk(zip_sources)):
        for name in sorted(names):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                found = re.search(r"kStoredSuffixes\[\]\s*=\s*\{([^}]*)\}", f.read())
            if found:
                return re.findall(r'"([^"]+)"', found.group(1))
    sys.exit("no kStoredSuffixes list under %s" % zip_sources)


PEER = r"""
import os, sys, zipfile
src, dst, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
# Matched without regard to case, as the program matches them.
stored = tuple(suffix.lower() for suffix in sys.argv[4].split(","))
with zipfile.ZipFile(dst, "w") as z:
    for folder, _, names in os.walk(src):
        for name in names:
            method = zipfile.ZIP_STORED if level == 0 or name.lower().endswith(stored) else zipfile.ZIP_DEFLATED
            z.write(os.path.join(folder, name), compress_type=method, compresslevel=level or None)
"""


def timed(command, env=None):
    """Wall seconds and peak memory (MiB) of one run of `command`. The peak
    comes from /usr/bin/time, whose child is the command alone (a child of
    this process would count this process's memory from before its exec)."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = os.times().elapsed
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = os.times().elapsed - start
        if r.returncode != 0:
            sys.exit("%s failed: %s" % (command[0], r.stderr.decode(errors="replace")))
        return seconds, int(peak.read().split()[-1]) / 1024


def make_compressed_folder(folder, total=1 << 30, size=16 << 20):
    os.makedirs(folder, exist_ok=True)
    chunk = os.urandom(size)
    for i in range(total // size):
        with open(os.path.join(folder, "part%03d.gz" % i), "wb") as f:
            f.write(chunk[i:] + chunk[:i])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("corpus")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work", default=None, help="folder for the extracted corpus and the archives")
    parser.add_argument("--cases", default=None, help="the cases to run, comma-separated (default: all)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tovik-bench-", dir=args.work)
    try:
        with tarfile.open(args.corpus) as tar:
            tar.extractall(work)
        corpus = os.path.join(work, "corpus")
        compressed = os.path.join(work, "compressed")
        if not args.cases or {"compressed", "aes-large"} & set(args.cases.split(",")):
            make_compressed_folder(compressed)
        out = os.path.join(work, "out")
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "tovik-backup"))
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        peer_zip = os.path.join(work, "peer.zip")
        stored = ",".join(stored_suffixes())

        def ours(source, threads=None, **settings):
            with open(os.path.join(config, "tovik-backup", "settings"), "w") as f:
                f.writelines("%s=%s\n" % item for item in dict(Folder=out, **settings).items())
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            run_env = dict(env, TOVIK_THREADS=str(threads)) if threads else env
            seconds, peak = timed([args.program, source], run_env)
            archive = [os.path.join(d, n) for d, _, names in os.walk(out) for n in names][0]
            return seconds, peak, os.path.getsize(archive)

        def peer(source, level):
            if os.path.exists(peer_zip):
                os.remove(peer_zip)
            seconds, peak = timed([sys.executable, "-c", PEER, source, peer_zip, str(level), stored])
            return seconds, peak, os.path.getsize(peer_zip)

        cases = {
            "corpus": (lambda: ours(corpus), lambda: peer(corpus, 8)),
            "corpus-1": (lambda: ours(corpus, threads=1), lambda: peer(corpus, 8)),
            "corpus-0": (lambda: ours(corpus), lambda: peer(corpus, 0)),
            "verify": (lambda: ours(corpus), lambda: ours(corpus, Verify="0")),
            "compressed": (lambda: ours(compressed), lambda: peer(compressed, 0)),
            "aes": (lambda: ours(corpus, Password="bench", Encryption="AES-256"),
                    lambda: ours(corpus, Password="bench")),
            "aes-large": (lambda: ours(compressed, Password="bench", Encryption="AES-256"),
                          lambda: ours(compressed, Password="bench")),
        }
        if args.cases:
            cases = {name: cases[name] for name in args.cases.split(",")}
        results = {name: {"ratio": [], "ours_peak": 0, "peer_peak": 0} for name in cases}
        for _ in range(args.rounds):
            for name, (run_ours, run_peer) in cases.items():
                ours_s, ours_peak, ours_size = run_ours()
                peer_s, peer_peak, peer_size = run_peer()
                r = results[name]
                r["ratio"].append(peer_s / ours_s)
                r["ours_peak"] = max(r["ours_peak"], ours_peak)
                r["peer_peak"] = max(r["peer_peak"], peer_peak)
                r["size"] = ours_size / peer_size
        print("case         speed ratio (peer/ours, median of %d)  size ratio  peak MiB ours / peer" % args.rounds)
        for name, r in results.items():
            print("%-12s %6.2f  (%.2f .. %.2f)                       %.4f      %6.1f / %6.1f" % (
                name, statistics.median(r["ratio"]), min(r["ratio"]), max(r["ratio"]), r["size"], r["ours_peak"],
                r["peer_peak"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
