#!/usr/bin/env python3
"""The Windows programs are PE32 for the Intel 80386 and import from the
system's own DLLs only (no libstdc++, libgcc, winpthread or other DLL of
the build's), read from their import tables.

  import_table_test.py PROGRAM.exe...
"""

import struct
import sys

# DLLs that every Windows the programs run on has.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
    "wininet.dll", "bcrypt.dll", "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll",
    "msvcrt.dll", "ws2_32.dll", "iphlpapi.dll", "version.dll", "uxtheme.dll", "imm32.dll", "winmm.dll",
}


def imports(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        raise ValueError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if machine != 0x14C or magic != 0x10B:
        raise ValueError("machine 0x%x, optional header 0x%x: not PE32 for the Intel 80386" % (machine, magic))
    directories = optional + 96
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    table = []
    for i in range(sections):
        base = optional + optional_size + 40 * i
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, base + 8)
        table.append((vaddr, max(vsize, rsize), raw))

    def offset(rva):
        for vaddr, size, raw in table:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError("address 0x%x is in no section" % rva)

    names = []
    at = offset(import_rva)
    while True:
        entry = struct.unpack_from("<IIIII", data, at)
        if entry == (0, 0, 0, 0, 0):
            break
        name_at = offset(entry[3])
        names.append(data[name_at:data.index(b"\0", name_at)].decode("ascii"))
        at += 20
    return names


def main():
    failures = 0
    for path in sys.argv[1:]:
        try:
            dlls = imports(path)
        except (OSError, ValueError, struct.error) as error:
            print("%s: %s" % (path, error))
            failures += 1
            continue
        foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
        print("%s: PE32 i386, imports %s" % (path, ", ".join(dlls)))
        if foreign:
            print("  not a system DLL: " + ", ".join(foreign))
            failures += 1
    if not sys.argv[1:]:
        print("no programs given")
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
