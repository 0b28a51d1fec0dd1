#!/usr/bin/env python3
"""Writes examples/demo-original.bin, the demo's target: the save file of a
made-up game, "小小探险家" (Little Explorer), in its trial edition.

The file is committed; this script only shows how it was made and can make
it again, byte for byte (a fixed generator, no clock, no randomness from the
system). The demo patch (demo.toml) knows these places:

  0x0000  magic "LXSAVE" 1A 00, version 3 (u16), flags (u16)
  0x0010  player name, 16 bytes, zero-padded
  0x0020  gold, lives, level, trial flag (u32 each, little-endian)
  0x0400  the game's texts in GBK, zero-terminated; "试玩版" (trial
          edition) occurs three times
  0x0800+ three trial checks, "cmp dword [addr], 1 / jne short" =
          83 3D <addr:4> 01 75 <rel:1>, each with another address, none
          crossing a 1024-byte boundary
  the rest: filler that holds none of the patterns above

Run: python3 examples/demo_original.py examples/demo-original.bin
"""
import struct
import sys

SIZE = 6144


def filler(n, seed=0x5EED1234):
    """Bytes from a 32-bit linear congruential generator (Numerical Recipes
    constants): looks like binary data, is the same on every machine."""
    out = bytearray()
    x = seed
    for _ in range(n):
        x = (1664525 * x + 1013904223) & 0xFFFFFFFF
        out.append(x >> 24)
    return out


def main(path):
    data = filler(SIZE)
    data[0x00:0x0C] = b"LXSAVE\x1a\x00" + struct.pack("<HH", 3, 0)
    data[0x0C:0x10] = bytes(4)
    data[0x10:0x20] = b"Explorer".ljust(16, b"\x00")
    data[0x20:0x30] = struct.pack("<IIII", 120, 3, 1, 1)
    data[0x30:0x40] = bytes(16)

    texts = [
        "小小探险家（试玩版）",
        "继续游戏",
        "新游戏",
        "试玩版只开放前三关。",
        "感谢您游玩本游戏的试玩版！",
    ]
    blob = b"".join(t.encode("gbk") + b"\x00" for t in texts)
    data[0x400:0x400 + len(blob)] = blob

    checks = [(0x0850, 0x0040A010, 0x12), (0x0C34, 0x0040A010, 0x20), (0x1120, 0x0040A014, 0x0E)]
    for at, address, rel in checks:
        data[at:at + 9] = b"\x83\x3d" + struct.pack("<I", address) + b"\x01\x75" + bytes([rel])

    assert len(data) == SIZE
    assert data.count("试玩版".encode("gbk")) == 3
    hits = [i for i in range(SIZE - 8) if data[i] == 0x83 and data[i + 1] == 0x3D
            and data[i + 6] == 0x01 and data[i + 7] == 0x75]
    assert hits == [c[0] for c in checks], hits
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "demo-original.bin")
