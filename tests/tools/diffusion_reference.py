#!/usr/bin/env python3
"""Independent reference for the two error diffusions of colour conversion.

Prints the expected rows used by tests/imaging/filters/convert_test.cpp: serpentine Floyd-Steinberg
from gray to packed bits, and Floyd-Steinberg onto the levels of a ramp or a colour cube. Written
independently of the library's code.
"""
import math


def trunc(x):
    return int(math.trunc(x))


def gray(r, g, b):
    return trunc(((0.587 * g + 0.114 * b) + 0.299 * r) + 0.5)


# ---- bitonal ----

def bitonal_split(s):
    d = s if s < 128 else s - 255
    e7, e5, e3 = trunc(d * 0.4375), trunc(d * 0.3125), trunc(d * 0.1875)
    return e7, e5, e3, d - e7 - e5 - e3


class Bitonal:
    def __init__(self, width):
        self.w = width
        self.a = [0] * (width + 2)
        self.b = [0] * (width + 2)
        self.counter = 0

    def restore(self):
        self.counter = 0

    def row(self, samples):
        w = self.w
        bits = [0] * w
        carry = 0
        if self.counter % 2 == 0:
            rd, wr = self.a, self.b
            wr[0] = wr[1] = 0
            order = range(w)
        else:
            rd, wr = self.b, self.a
            wr[w] = wr[w + 1] = 0
            order = range(w - 1, -1, -1)
        for j in order:
            s = max(0, min(255, samples[j] + rd[j + 1] + carry))
            bits[j] = 1 if s >= 128 else 0
            e7, e5, e3, e1 = bitonal_split(s)
            carry = e7
            if self.counter % 2 == 0:
                wr[j] += e3
                wr[j + 1] += e5
                wr[j + 2] = e1
            else:
                wr[j + 2] += e3
                wr[j + 1] += e5
                wr[j] = e1
        self.counter += 1
        out = []
        for k in range(0, w, 8):
            byte = 0
            for i, bit in enumerate(bits[k:k + 8]):
                byte |= bit << (7 - i)
            out.append(byte)
        return out


# ---- palette ----

def level_values(levels, start, stop):
    """Band values along one axis of a ramp or cube from start to stop (one band of each colour)."""
    s = start + 0.5
    d = stop - start
    return [trunc(s + i * d / (levels - 1)) for i in range(levels)]


def channel_table(values, base, stride):
    L = len(values)
    lo, hi = values[0], values[-1]
    half = 0.5 * (hi - lo) / (L - 1)
    table = []
    for i in range(512):
        v = min(max(i - 128, lo), hi)
        n = 0
        while n < L - 1 and values[n] < v:
            n += 1
        if n > 0 and (values[n] - v) / half >= 0.5:
            n -= 1
        err = v - values[n]
        e7, e5, e3 = trunc(err * 0.4375), trunc(err * 0.3125), trunc(err * 0.1875)
        table.append((base + stride * n, e7 + 128, e5, e3, err - e7 - e5 - e3))
    return table


class Palette:
    def __init__(self, width, tables):
        self.w = width
        self.tables = tables
        self.a = [[0] * (width + 2) for _ in tables]
        self.b = [[0] * (width + 2) for _ in tables]
        self.counter = 0

    def restore(self):
        self.counter = 0

    def row(self, channels):
        """channels[c][j]: the sample of channel c at pixel j."""
        w = self.w
        out = [0] * w
        rd, wr = (self.a, self.b) if self.counter % 2 == 0 else (self.b, self.a)
        for c, table in enumerate(self.tables):
            R, W = rd[c], wr[c]
            W[0] = W[1] = 0
            carry = 128
            for j in range(w):
                r = max(0, min(511, carry + channels[c][j] + R[j + 1]))
                index, carry_next, e5, e3, e1 = table[r]
                out[j] = (out[j] + index) % 256
                W[j] += e3
                W[j + 1] += e5
                W[j + 2] = e1
                carry = carry_next
        self.counter += 1
        return out


def show(name, rows):
    print(name)
    for r in rows:
        print("  {" + ", ".join(str(v) for v in r) + "},")


def main():
    # Bitonal: a gray ramp of width 10 over three rows, then a rewind and one more row.
    width = 10
    rows = [[(j * 25 + r * 40) % 256 for j in range(width)] for r in range(3)]
    engine = Bitonal(width)
    out = [engine.row(r) for r in rows]
    engine.restore()
    out.append(engine.row(rows[0]))
    show("bitonal ramp (rows 0-2, then row 0 after a rewind)", out)

    # Gray of a few colours.
    for rgb in [(255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30), (200, 100, 50)]:
        print("gray", rgb, gray(*rgb))

    # Palette: a 3-level gray ramp (first index 0), two rows of width 6.
    values = level_values(3, 0, 255)
    print("3-level values", values)
    rows = [[96, 60, 97, 60, 200, 30], [97, 60, 96, 60, 10, 250]]
    engine = Palette(6, [channel_table(values, 0, 1)])
    show("3-level ramp", [engine.row([r]) for r in rows])

    # Palette: a 6-level gray ramp at first index 40, the documented records and two rows.
    values = level_values(6, 0, 255)
    table = channel_table(values, 40, 1)
    print("6-level records 158, 168:", table[158], table[168])
    rows = [[30, 40, 128, 250, 5, 77, 180], [0, 255, 100, 101, 102, 103, 104]]
    engine = Palette(7, [table])
    show("6-level ramp", [engine.row([r]) for r in rows])

    # Palette: a 3x2x2 colour cube from black to white at first index 100, RGB input of width 4.
    levels = (3, 2, 2)
    values = [level_values(levels[c], 0, 255) for c in range(3)]
    tables = [channel_table(values[0], 100, 1), channel_table(values[1], 0, 3), channel_table(values[2], 0, 6)]
    pixels = [[(200, 10, 90), (60, 140, 250), (128, 128, 128), (0, 255, 30)],
              [(90, 90, 90), (255, 0, 127), (10, 200, 60), (240, 240, 5)]]
    engine = Palette(4, tables)
    show("cube 3x2x2", [engine.row([[p[c] for p in row] for c in range(3)]) for row in pixels])


main()
