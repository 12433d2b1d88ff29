#!/usr/bin/python3
"""Checks `limner thumbs --raw` against thumbnails computed here from ffmpeg's decoded frames.

Makes test clips with ffmpeg (testsrc as bgr24 and pal8 rawvideo), runs limner on them, decodes the
same frames with ffmpeg and computes each thumbnail with PIL and the cache's formulas: the aspect
fit, 16.16 steps from 65535.0 with +0x8000 rounding, the cube 36*(b/43) + 6*(g/43) + r/43 and grey
172 margins. The raw BMPs must match byte for byte and OUT.png must open in ImageMagick.
Usage: thumbs_reference.py LIMNER WORKDIR ; exit status 0 when everything matches.
"""
import math
import subprocess
import sys

from PIL import Image


def fit(W, H, w, h):
    e = -(-w * H // h)
    if e > W:
        dh = -(-h * W // w)
        return W, dh, 0, (H - dh) // 2
    return e, H, (W - e) // 2, 0


def thumbnail(frame, W, H):
    """frame: a PIL RGB image (top row first). Answers bottom-up rows of W bytes."""
    w, h = frame.size
    dw, dh, x0, y0 = fit(W, H, w, h)
    px = frame.load()
    sx = int((w - 1) / dw * 65535.0)
    sy = int((h - 1) / dh * 65535.0)
    rows = []
    for r in range(H):
        row = [172] * W
        if y0 <= r < y0 + dh:
            src = ((r - y0) * sy + 0x8000) >> 16  # counted from the bottom row
            y = h - 1 - src
            for k in range(dw):
                c = (k * sx + 0x8000) >> 16
                red, green, blue = px[c, y][:3]
                row[x0 + k] = 36 * (blue // 43) + 6 * (green // 43) + red // 43
        rows.append(bytes(row) + bytes((-W) % 4))
    return b"".join(rows)


def decode(clip, index, size):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", clip, "-vf", "select=eq(n\\,%d)" % index,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    return Image.frombytes("RGB", size, raw)


def main():
    limner, work = sys.argv[1], sys.argv[2]
    failures = 0
    cases = [("bgr24", (160, 120), (80, 60)), ("bgr24", (120, 160), (80, 60)), ("pal8", (97, 61), (50, 50)),
             ("bgr24", (33, 200), (24, 18))]
    times = [0, 0.5, 1.04, 1.9]
    fps = 10
    for n, (pix, (w, h), (W, H)) in enumerate(cases):
        clip = "%s/c%d.avi" % (work, n)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=%dx%d:rate=%d" % (w, h, fps), "-t", "2", "-c:v", "rawvideo",
                        "-pix_fmt", pix, clip], check=True)
        out = "%s/s%d.png" % (work, n)
        prefix = "%s/r%d" % (work, n)
        subprocess.run([limner, "thumbs", clip, out, "--size", "%dx%d" % (W, H), "--at",
                        ",".join(str(t) for t in times), "--raw", prefix], check=True, capture_output=True)
        ident = subprocess.run(["identify", "-format", "%w %h", out], capture_output=True, text=True)
        if ident.returncode != 0 or ident.stdout.split() != [str(len(times) * (W + 4) - 4), str(H)]:
            print("case %d: %s does not open as expected in ImageMagick: %r" % (n, out, ident.stdout))
            failures += 1
        for k, t in enumerate(times, 1):
            ms = int(t * 1000.0 + 0.5)
            index = min(ms * fps // 1000, 2 * fps - 1)
            want = thumbnail(decode(clip, index, (w, h)), W, H)
            with open("%s-%d.bmp" % (prefix, k), "rb") as f:
                bmp = f.read()
            offset = int.from_bytes(bmp[10:14], "little")
            got = bmp[offset:]
            if got != want:
                bad = sum(1 for a, b in zip(got, want) if a != b)
                print("case %d (%s %dx%d into %dx%d) time %g: %d bytes differ" % (n, pix, w, h, W, H, t, bad))
                failures += 1
            # The table: the cube in entries 0-215, black after.
            table = bmp[54:54 + 1024]
            for i in range(256):
                entry = tuple(table[4 * i:4 * i + 3])
                cube = ((i // 36) * 51, ((i // 6) % 6) * 51, (i % 6) * 51) if i < 216 else (0, 0, 0)
                if entry != cube:
                    print("case %d: colour entry %d is %r" % (n, i, entry))
                    failures += 1
                    break
    print("thumbs: %d cases x %d times, %d failures" % (len(cases), len(times), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
