"""The file version of a Windows program, read from its version resource
(the fixed part, VS_FIXEDFILEINFO), as Explorer's Details tab shows it:

  python3 -m tooling.file_version FILE...     prints "1.1.412.0  FILE" per file

scripts/package.sh takes the package's version from it. with_file_version()
writes another version into a copy of a program (the package tests make an
older and a newer build of one program that way)."""
import struct
import sys
from pathlib import Path

RT_VERSION = 16
SIGNATURE = 0xFEEF04BD
KEY = "VS_VERSION_INFO\0".encode("utf-16-le")


class NoVersion(Exception):
    pass


def _resource_data(pe: bytes, type_id: int):
    """(file offset, size) of the first resource of this type."""
    if pe[:2] != b"MZ":
        raise NoVersion("not a Windows program")
    nt = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[nt:nt + 4] != b"PE\0\0":
        raise NoVersion("not a Windows program")
    sections, optional_size = struct.unpack_from("<H12xH", pe, nt + 6)
    optional = nt + 24
    magic = struct.unpack_from("<H", pe, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rva, size = struct.unpack_from("<II", pe, directories + 2 * 8)
    if not rva:
        raise NoVersion("no resources")

    def offset(at):
        for i in range(sections):
            h = optional + optional_size + 40 * i
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", pe, h + 8)
            if vaddr <= at < vaddr + max(vsize, rawsize):
                return rawptr + at - vaddr
        raise NoVersion("a resource lies outside every section")

    root = offset(rva)

    def first_entry(directory, wanted=None):
        named, ids = struct.unpack_from("<HH", pe, root + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe, root + directory + 16 + 8 * i)
            if wanted is None or (not name & 0x80000000 and name == wanted):
                return target
        raise NoVersion("no version resource")

    target = first_entry(0, type_id)
    for _ in range(2):  # name, then language
        if not target & 0x80000000:
            raise NoVersion("a malformed resource directory")
        target = first_entry(target & 0x7FFFFFFF)
    data_rva, data_size = struct.unpack_from("<II", pe, root + target)
    return offset(data_rva), data_size


def _fixed_info(pe: bytes) -> int:
    """The file offset of VS_FIXEDFILEINFO."""
    at, size = _resource_data(pe, RT_VERSION)
    if pe[at + 6:at + 6 + len(KEY)] != KEY:
        raise NoVersion("the version resource has no VS_VERSION_INFO")
    fixed = at + ((6 + len(KEY) + 3) & ~3)
    if struct.unpack_from("<I", pe, fixed)[0] != SIGNATURE:
        raise NoVersion("the version resource has no fixed part")
    return fixed


def file_version(path) -> str:
    pe = Path(path).read_bytes()
    ms, ls = struct.unpack_from("<II", pe, _fixed_info(pe) + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def with_file_version(src, dst, version: str):
    """Copies a program, with `version` (A.B.C.D) as its file and product
    version, in the fixed part and in the texts (which must keep their length)."""
    pe = bytearray(Path(src).read_bytes())
    old = file_version(src)
    if len(old) != len(version):
        raise ValueError(f"{version} is not as long as {old}: the texts would change their length")
    a, b, c, d = (int(x) for x in version.split("."))
    fixed = _fixed_info(pe)
    struct.pack_into("<IIII", pe, fixed + 8, a << 16 | b, c << 16 | d, a << 16 | b, c << 16 | d)
    start, size = _resource_data(pe, RT_VERSION)
    block = pe[start:start + size]
    texts = block.count(old.encode("utf-16-le"))
    if texts == 0:
        raise ValueError("the version resource's texts do not hold the file version")
    pe[start:start + size] = block.replace(old.encode("utf-16-le"), version.encode("utf-16-le"))
    Path(dst).write_bytes(bytes(pe))


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    status = 0
    for name in argv:
        try:
            print(f"{file_version(name)}  {name}")
        except (OSError, NoVersion, struct.error) as e:
            print(f"file_version: {name}: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
