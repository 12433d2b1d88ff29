#!/usr/bin/python3
"""Model of the dialog controls' arithmetic, written from the rules in plain Python numbers.

Reads one case a line on standard input and prints one answer a line:
  range MIN MAX                  -> MIN' MAX'   (SetRange: ordered, never equal)
  pos VALUE                      -> the value rounded half away from zero
  p2x VALUE MIN MAX BASE TRACK   -> the thumb's left pixel, kept within 16 bits
  x2p PIXEL MIN MAX BASE TRACK   -> the value of a pixel, as %.17g
  text HEX                       -> clean text as hex ('-' for none), found flag, number
  limit MIN MAX                  -> the number edit's text limit
"""
import math
import sys

I32_MIN, I32_MAX = -2**31, 2**31 - 1


def order_range(lo, hi):
    if lo > hi:
        lo, hi = hi, lo
    if lo == hi:
        if hi == I32_MAX:
            lo = hi - 1
        else:
            hi = lo + 1
    return lo, hi


def get_pos(v):
    r = math.trunc(v + 0.5) if v >= 0 else math.trunc(v - 0.5)
    return max(I32_MIN, min(I32_MAX, r))


def pos_to_pixel(v, lo, hi, base, track):
    span = hi - lo
    length = track if track > 0 else 0
    off = math.trunc((v - lo) * length / span + 0.5) if span > 0 else 0
    px = base + off
    return max(-32768, min(32767, px))


def pixel_to_pos(px, lo, hi, base, track):
    if track <= 0 or px < base:
        return float(lo)
    if px > base + track:
        return float(hi)
    return float(lo) + float(px - base) * float(hi - lo) / float(track)


def clean(text):
    if text == b"-" or b"-" in text[1:]:
        return b""
    return text


def read_number(text):
    tokens = [t for t in text.split(b" ") if t]
    if not tokens:
        return 0, 0
    t = tokens[0].lstrip(b"\t\n\v\f\r")
    neg = False
    if t[:1] in (b"+", b"-"):
        neg = t[:1] == b"-"
        t = t[1:]
    digits = b""
    for c in t:
        if 48 <= c <= 57:
            digits += bytes([c])
        else:
            break
    n = int(digits) if digits else 0
    n = -n if neg else n
    return 1, max(I32_MIN, min(I32_MAX, n))


def width(v):
    return (len(str(abs(v))) if v != 0 else 0) + (1 if v < 0 else 0)


def main():
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        k = f[0]
        if k == "range":
            print("%d %d" % order_range(int(f[1]), int(f[2])))
        elif k == "pos":
            print(get_pos(float(f[1])))
        elif k == "p2x":
            print(pos_to_pixel(float(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5])))
        elif k == "x2p":
            print("%.17g" % pixel_to_pos(int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5])))
        elif k == "text":
            raw = bytes.fromhex(f[1]) if len(f) > 1 else b""
            c = clean(raw)
            found, n = read_number(c)
            print("%s %d %d" % (c.hex() or "-", found, n))
        elif k == "limit":
            print(max(width(int(f[1])), width(int(f[2]))))
        else:
            sys.exit("unknown case " + k)


if __name__ == "__main__":
    main()
