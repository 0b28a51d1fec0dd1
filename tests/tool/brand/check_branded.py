#!/usr/bin/python3
"""Reads a branded patcher stub with pefile, independently of the tool.

usage: check_branded.py BARE.exe BRANDED.exe BRAND.ico
The branding is the brand tests' own: every image of BRAND.ico in both icon
groups, version 1.2.3.4 with its strings, and requireAdministrator. Exits
non-zero with the first difference found.
"""
import struct
import sys

import pefile

ICON, GROUP_ICON, VERSION, MANIFEST = 3, 14, 16, 24


def fail(text):
    sys.exit("check_branded: " + text)


def resources(pe):
    out = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                name = str(n.name) if n.name is not None else n.id
                out[(t.id, name, lang.id)] = pe.get_data(d.OffsetToData, d.Size)
    return out


def main(bare_path, branded_path, ico_path):
    bare, branded = pefile.PE(bare_path), pefile.PE(branded_path)
    ico = open(ico_path, "rb").read()
    size = len(open(branded_path, "rb").read())

    # The headers: the resources are the last section, end the file, and the
    # sizes that describe them agree.
    oh, last = branded.OPTIONAL_HEADER, branded.sections[-1]
    if last.Name.rstrip(b"\0") != b".rsrc":
        fail("the last section is %r" % last.Name)
    rsrc = oh.DATA_DIRECTORY[2]
    if rsrc.VirtualAddress != last.VirtualAddress or rsrc.Size != last.Misc_VirtualSize:
        fail("the resource directory entry does not describe the last section")
    if last.PointerToRawData + last.SizeOfRawData != size or last.SizeOfRawData % oh.FileAlignment:
        fail("the last section's raw size does not end the file on a file-alignment boundary")
    align = oh.SectionAlignment
    if oh.SizeOfImage != (last.VirtualAddress + last.Misc_VirtualSize + align - 1) // align * align:
        fail("SizeOfImage is %#x" % oh.SizeOfImage)
    grown = last.SizeOfRawData - bare.sections[-1].SizeOfRawData
    if oh.SizeOfInitializedData != bare.OPTIONAL_HEADER.SizeOfInitializedData + grown:
        fail("SizeOfInitializedData did not grow with the section")
    if not branded.verify_checksum():
        fail("the CheckSum is wrong")

    was, now = resources(bare), resources(branded)
    for key, data in was.items():
        if key[0] in (ICON, GROUP_ICON, VERSION, MANIFEST):
            continue
        if now.get(key) != data:
            fail("resource %r changed" % (key,))

    # Both groups hold every image of the .ico, in its order.
    count = struct.unpack_from("<H", ico, 4)[0]
    icons = {k[1]: v for k, v in now.items() if k[0] == ICON}
    for name in ("MAINICON", 101):
        groups = [v for k, v in now.items() if k[0] == GROUP_ICON and k[1] == name]
        if len(groups) != 1:
            fail("%d groups named %r" % (len(groups), name))
        group = groups[0]
        if struct.unpack_from("<HHH", group, 0) != (0, 1, count):
            fail("group %r does not list %d images" % (name, count))
        for i in range(count):
            entry = ico[6 + 16 * i: 6 + 16 * i + 16]
            length, offset = struct.unpack_from("<II", entry, 8)
            gentry = group[6 + 14 * i: 6 + 14 * i + 14]
            if gentry[:12] != entry[:12]:
                fail("group %r entry %d differs from the .ico's" % (name, i))
            image = icons.get(struct.unpack_from("<H", gentry, 12)[0])
            if image != ico[offset: offset + length]:
                fail("image %d of group %r is not the .ico's" % (i, name))

    # The version information as Windows' own reader would take it.
    fixed = branded.VS_FIXEDFILEINFO[0]
    if (fixed.FileVersionMS, fixed.FileVersionLS) != (0x10002, 0x30004):
        fail("fixed file version %#x.%#x" % (fixed.FileVersionMS, fixed.FileVersionLS))
    if (fixed.ProductVersionMS, fixed.ProductVersionLS) != (0x10002, 0x30004):
        fail("fixed product version")
    strings = {}
    for info in branded.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    want = {
        "ProductName": "Brand Product", "CompanyName": "Brand Co.",
        "FileDescription": "Brand fix \u8865\u4e01", "FileVersion": "1.2.3.4",
        "ProductVersion": "1.2.3.4", "LegalCopyright": "(c) Brand",
    }
    if strings != want:
        fail("version strings %r" % strings)

    # The manifest: the level's value changed, and nothing else.
    old = [v for k, v in was.items() if k[0] == MANIFEST][0]
    new = [v for k, v in now.items() if k[0] == MANIFEST][0]
    if old.replace(b'"asInvoker"', b'"requireAdministrator"') != new or old == new:
        fail("the manifest is not the bare one asking for requireAdministrator")


if __name__ == "__main__":
    main(*sys.argv[1:4])
