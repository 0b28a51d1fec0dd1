#!/usr/bin/env python3
"""Writes the sample files that README.md and docs/selfpatch.md work on.

They stand in for a program's bytes; no one runs them. Kept in the
repository as they are written here, so every run of the docs gives the
same output:

  game.exe, game-fixed.exe        one build and its fix: a conditional jump
                                  made unconditional (75 -> EB) and the
                                  version text changed
  game-1.0.exe, game-1.0-fixed.exe, game-1.1.exe, game-1.1-fixed.exe
                                  two builds of the same program: in 1.1 the
                                  function to fix lies 2200 bytes further on,
                                  and the address beside its bytes differs;
                                  each fixed copy has the function's
                                  "jne +10" turned into "mov eax, 1; ret"

Run it from anywhere: python3 examples/sample/make_samples.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def filler(count, seed):
    """Bytes that look like code: a fixed pseudo-random sequence."""
    out = bytearray()
    state = seed
    while len(out) < count:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((state >> 16) & 0xFF)
    return out


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes(data))


# One build and its fix.
game = bytearray(b"MZ") + filler(2046, 7)
game[0x200:0x200 + 24] = b"Game 1.0 (demo version)\0"
game[0x431:0x433] = b"\x75\x0A"  # jne +10: the check the fix removes
fixed = bytearray(game)
fixed[0x200:0x200 + 24] = b"Game 1.0 (full version)\0"
fixed[0x431] = 0xEB  # jmp +10
write("game.exe", game)
write("game-fixed.exe", fixed)

# Two builds of one program.
FUNCTION = b"\xE0\x75\x0A\x8B\x45\x08\x90"  # ...; jne +10; mov eax, [ebp+8]; nop
FIX = b"\xB8\x01\x00\x00\x00\xC3"  # mov eax, 1; ret


def build(function_at, address, seed):
    data = bytearray(b"MZ") + filler(function_at - 2, seed)
    data += FUNCTION + bytes([address]) + filler(1200, seed + 1)
    # The same six bytes elsewhere, after another byte: in 1.1 they come
    # before the function, so the pattern must grow to be unique.
    data[1500:1507] = b"\x33" + FUNCTION[1:]
    return data


for version, function_at, address in (("1.0", 611, 0xA1), ("1.1", 2811, 0xC5)):
    old = build(function_at, address, 11)
    new = bytearray(old)
    new[function_at + 1:function_at + 7] = FIX
    write("game-%s.exe" % version, old)
    write("game-%s-fixed.exe" % version, new)
