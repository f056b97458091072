"""Reads every entry of a zip archive with readers that share nothing with
the writer, and compares each with the file it was written from:
    entries_match.py ARCHIVE PASSWORD NAME=SOURCE...
(PASSWORD empty for none). Python's zipfile reads plain and classically
encrypted entries; AES entries, which it cannot decrypt, are read with 7z.
Ends with 0 when the archive holds exactly these entries, in this order,
each with its source's bytes; otherwise says what differs and ends with 1."""
import subprocess
import sys
import zipfile


def main(archive, password, pairs):
    expected = [pair.split("=", 1) for pair in pairs]
    problems = []
    with zipfile.ZipFile(archive) as z:
        if password:
            z.setpassword(password.encode())
        names = z.namelist()
        if names != [name for name, _ in expected]:
            problems.append("entries %r, expected %r" % (names, [name for name, _ in expected]))
        for name, source in expected:
            if name not in names:
                continue
            with open(source, "rb") as f:
                wanted = f.read()
            info = z.getinfo(name)
            if info.compress_type == 99:  # AES: method 99, the real one in its extra field
                r = subprocess.run(["7z", "x", "-so", "-p" + password, archive, name], capture_output=True)
                if r.returncode != 0:
                    problems.append("%s: 7z ended with %d" % (name, r.returncode))
                    continue
                got = r.stdout
            else:
                got = z.read(name)
            if got != wanted:
                problems.append("%s: %d bytes read, %d in its source, first difference at %s"
                                % (name, len(got), len(wanted),
                                   next((i for i, (a, b) in enumerate(zip(got, wanted)) if a != b),
                                        min(len(got), len(wanted)))))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
