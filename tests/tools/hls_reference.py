#!/usr/bin/env python3
"""Writes tests/canvas/hls_table.inc: RGB to HLS and HLS to RGB in 4080-based fixed point, by the
integer rules (16-bit MulDiv rounded half away from zero), for a spread of colours. Run it from
the repository root; the output is committed."""
import random


def muldiv(a, b, c):
    def s16(v):
        v &= 0xFFFF
        return v - 0x10000 if v & 0x8000 else v
    a, b, c = s16(a), s16(b), s16(c)
    if c == 0:
        return -32768
    p = a * b
    m = (abs(p) + abs(c) // 2) // abs(c)
    r = -m if (p < 0) != (c < 0) else m
    return -32768 if r < -32768 or r > 32767 else r


def clamp(v):
    return max(0, min(4080, v))


def rgb_to_hls(r, g, b):
    mx, mn = max(r, g, b), min(r, g, b)
    l = muldiv(mx + mn, 4080, 8160)
    d = mx - mn
    if l <= 0 or d <= 0:
        return 0, clamp(l), 0
    s = muldiv(d, 4080, mx + mn) if l < 2040 else muldiv(d, 4080, 8160 - mx - mn)
    rc, gc, bc = (muldiv(mx - c, 4080, d) for c in (r, g, b))
    if r == mx:
        h = bc + 20400 if g == mn else 4080 - gc
    elif g == mx:
        h = rc + 4080 if b == mn else 12240 - bc
    else:
        h = gc + 12240 if r == mn else 20400 - rc
    return clamp(muldiv(h, 4080, 24480)), clamp(l), clamp(s)


def hls_to_rgb(h, l, s):
    v = muldiv(l, s + 4080, 4080) if l <= 2040 else s + l - muldiv(l, s, 4080)
    if v <= 0:
        return 0, 0, 0
    m = 2 * l - v
    sv = muldiv(v - m, 4080, v)
    h6 = muldiv(h, 24480, 4080)
    sextant = int(h6 / 4080)  # C division truncates
    fraction = h6 - 4080 * sextant
    t = muldiv(muldiv(v, sv, 4080), fraction, 4080)
    up, down = m + t, v - t
    table = {1: (down, v, m), 2: (m, v, up), 3: (m, down, v), 4: (up, m, v), 5: (v, m, down)}
    return tuple(clamp(c) for c in table.get(sextant, (v, up, m)))


def main():
    rnd = random.Random(15)
    colours = [(4080, 0, 0), (0, 4080, 0), (0, 0, 4080), (4080, 4080, 0), (0, 4080, 4080), (4080, 0, 4080),
               (2040, 2040, 2040), (16, 32, 48), (4080, 4080, 4080), (0, 0, 0), (4080, 4064, 4064)]
    colours += [tuple(16 * rnd.randrange(256) for _ in range(3)) for _ in range(120)]
    colours += [tuple(rnd.randrange(4081) for _ in range(3)) for _ in range(120)]
    hls = [(4080, 2040, 4080), (0, 2040, 4080), (1360, 2040, 4080), (2040, 1000, 3000), (3400, 3500, 2000)]
    hls += [tuple(rnd.randrange(4081) for _ in range(3)) for _ in range(200)]
    with open("tests/canvas/hls_table.inc", "w") as out:
        out.write("// Written by tests/tools/hls_reference.py: {r, g, b, h, l, s} rows.\n")
        out.write("const int16_t kRgbToHls[][6] = {\n")
        for c in colours:
            out.write("    {%d, %d, %d, %d, %d, %d},\n" % (c + rgb_to_hls(*c)))
        out.write("};\n// {h, l, s, r, g, b} rows.\nconst int16_t kHlsToRgb[][6] = {\n")
        for c in hls:
            out.write("    {%d, %d, %d, %d, %d, %d},\n" % (c + hls_to_rgb(*c)))
        out.write("};\n")


if __name__ == "__main__":
    main()
