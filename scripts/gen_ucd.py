"""The Unicode Character Database for the table generators (gen_lower.py,
gen_unprintable.py): every table is generated from the same UnicodeData.txt,
so all of them follow one Unicode version. Debian's package unicode-data puts
the database in /usr/share/unicode; PELLOMAR_UCD names another folder."""
import os
import re
import sys

UCD = os.environ.get("PELLOMAR_UCD", "/usr/share/unicode")


def _path(name):
    path = os.path.join(UCD, name)
    if not os.path.exists(path):
        sys.exit("%s not found: install the Debian package unicode-data, or set PELLOMAR_UCD" % path)
    return path


def version():
    """The Unicode version of the database, from its ReadMe.txt ("15.0.0")."""
    with open(_path("ReadMe.txt"), encoding="utf-8") as f:
        m = re.search(r"Version (\d+\.\d+\.\d+) of the Unicode Standard", f.read())
    if not m:
        sys.exit("no Unicode version in %s" % _path("ReadMe.txt"))
    return m.group(1)


def records():
    """(code point, fields) for every assigned code point, in order; the
    <..., First> and <..., Last> pairs are spread over their whole range."""
    with open(_path("UnicodeData.txt"), encoding="utf-8") as f:
        first = None
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) != 15:
                continue
            cp = int(fields[0], 16)
            if fields[1].endswith(", First>"):
                first = cp
                continue
            if fields[1].endswith(", Last>"):
                for c in range(first, cp + 1):
                    yield c, fields
                first = None
                continue
            yield cp, fields
