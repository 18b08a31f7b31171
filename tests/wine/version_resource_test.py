#!/usr/bin/env python3
"""The Windows launchers carry the version they are in their version
resource, as the system's file properties and its list of programs read it:
the fixed part's file and product version and the string table's FileVersion
and ProductVersion all give the version the program was built as, and the
names say which program it is. Each also carries an icon group for the shell
and, given the applier, that applier byte for byte as its resource AUUPG.
Read from the files themselves, without running them.

  version_resource_test.py [--applier APPLIER.exe] PROGRAM.exe=VERSION...
"""

import struct
import sys

RT_GROUP_ICON = 14
RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD
# The texts every launcher carries, whichever version it is: the channel
# publishes Qorv_next.exe as Qorv.exe, which it replaces.
NAMES = {"ProductName": "Qorv", "OriginalFilename": "Qorv.exe", "InternalName": "Qorv"}


class PEFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        _, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x10B:
            raise ValueError("not a PE32 optional header")
        # The third data directory is the resource table.
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, optional + 96 + 2 * 8)
        self.sections = []
        for i in range(sections):
            base = optional + optional_size + 40 * i
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, base + 8)
            self.sections.append((vaddr, max(vsize, rsize), raw))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError("address 0x%x is in no section" % rva)

    def _directory(self, at):
        """The entries of one resource directory: (id or name, offset, is_directory)."""
        root = self.offset(self.resource_rva)
        named, numbered = struct.unpack_from("<HH", self.data, root + at + 12)
        entries = []
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, root + at + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", self.data, root + (name & 0x7FFFFFFF))[0]
                start = root + (name & 0x7FFFFFFF) + 2
                key = self.data[start:start + 2 * length].decode("utf-16-le")
            else:
                key = name
            entries.append((key, target & 0x7FFFFFFF, bool(target & 0x80000000)))
        return entries

    def resources(self, kind, name=None):
        """Every resource of one type (a number, or an upper-case name), of
        any name or of the one given, as a list of bytes objects."""
        if not self.resource_rva:
            return []
        root = self.offset(self.resource_rva)
        found = []
        for key, at, is_directory in self._directory(0):
            if key != kind or not is_directory:
                continue
            for key_of_name, name_at, name_is_directory in self._directory(at):
                if name is not None and key_of_name != name:
                    continue
                languages = self._directory(name_at) if name_is_directory else []
                for _, data_at, _ in languages:
                    rva, size = struct.unpack_from("<II", self.data, root + data_at)
                    start = self.offset(rva)
                    found.append(self.data[start:start + size])
        return found


def _align(n):
    return (n + 3) & ~3


def _block(data, at):
    """One block of a version resource: (key, value bytes, text flag, children, end)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    if length < 6 or at + length > len(data):
        raise ValueError("a version block of %d bytes at %d overruns the resource" % (length, at))
    end_of_key = at + 6
    while data[end_of_key:end_of_key + 2] != b"\0\0":
        end_of_key += 2
    key = data[at + 6:end_of_key].decode("utf-16-le")
    value_at = _align(end_of_key + 2)
    value_bytes = value_length * 2 if is_text else value_length
    value = data[value_at:value_at + value_bytes]
    children = []
    child = _align(value_at + value_bytes)
    while child < at + length:
        child_block = _block(data, child)
        children.append(child_block)
        child = _align(child_block[4])
    return key, value, is_text, children, at + length


def read_version(path):
    """The file's version resource: {"fixed": (file version, product version),
    "strings": {name: text}}; ValueError when it has none or it is malformed."""
    blocks = PEFile(path).resources(RT_VERSION)
    if len(blocks) != 1:
        raise ValueError("%d version resources (one expected)" % len(blocks))
    data = blocks[0]
    key, value, _, children, _ = _block(data, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise ValueError("the version resource starts with %r and a fixed part of %d bytes" % (key, len(value)))
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value, 0)
    if signature != FIXED_SIGNATURE:
        raise ValueError("fixed part signature 0x%08x" % signature)

    def dotted(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, _, tables, _ in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, _, entries, _ in tables:
            for name, text, _, _, _ in entries:
                strings[name] = text.decode("utf-16-le").rstrip("\0")
    return {"fixed": (dotted(file_ms, file_ls), dotted(product_ms, product_ls)), "strings": strings}


def problems(path, version, applier=None):
    """What in the file's version resource differs from what it should say,
    and what it lacks of what it should carry."""
    try:
        info = read_version(path)
        program = PEFile(path)
        icons = program.resources(RT_GROUP_ICON)
        carried = program.resources("AUUPG", "AUUPG")
    except (OSError, ValueError, struct.error) as error:
        return [str(error)]
    found = []
    if not icons:
        found.append("no icon group")
    if applier is not None:
        with open(applier, "rb") as f:
            if carried != [f.read()]:
                found.append("%d resources AUUPG, not the applier %s byte for byte" % (len(carried), applier))
    file_version, product_version = info["fixed"]
    strings = info["strings"]
    expected = {"fixed file version": (file_version, version),
                "fixed product version": (product_version, version),
                "FileVersion": (strings.get("FileVersion"), version),
                "ProductVersion": (strings.get("ProductVersion"), version)}
    expected.update({name: (strings.get(name), text) for name, text in NAMES.items()})
    for what, (got, wanted) in expected.items():
        if got != wanted:
            found.append("%s is %r, not %r" % (what, got, wanted))
    if not strings.get("FileDescription"):
        found.append("no FileDescription")
    return found


def main():
    arguments = sys.argv[1:]
    applier = None
    if arguments[:1] == ["--applier"] and len(arguments) >= 2:
        applier = arguments[1]
        arguments = arguments[2:]
    if not arguments:
        print("no programs given")
        return 2
    failures = 0
    for argument in arguments:
        path, _, version = argument.rpartition("=")
        found = problems(path, version, applier)
        print("%s: %s" % (path, "; ".join(found) if found else "version %s" % version))
        failures += bool(found)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
