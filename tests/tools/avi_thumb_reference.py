#!/usr/bin/python3
"""Checks `limner avi thumb` against thumbnails computed here from ffmpeg's first frames.

Makes clips with ffmpeg (testsrc as bgr24 and pal8 rawvideo), runs limner on them and computes each
thumbnail with PIL: the proportional fit into the largest size (rounded to nearest), nearest
sampling (destination column i takes source column i * w // dw, rows likewise from the top), and
the 216-colour cube: a 24-bit frame as 36 * (6r >> 8) + 6 * (6g >> 8) + (6b >> 8), an 8-bit frame
as the nearest cube colour (least squared distance, the lowest index on a tie). The header, the
colour table and every index must match; --first must give the frame itself. The BMPs must open in
ImageMagick. Usage: avi_thumb_reference.py LIMNER WORKDIR ; exit status 0 when everything matches.
"""
import subprocess
import sys

from PIL import Image

LEVELS = [(c * 256 + 3) // 6 for c in range(6)]  # 0, 43, 85, 128, 171, 213
CUBE = [(LEVELS[i // 36], LEVELS[i // 6 % 6], LEVELS[i % 6]) for i in range(216)]


def muldiv(a, b, c):
    return (a * b + c // 2) // c


def fit(w, h, mw, mh):
    if w <= mw and h <= mh:
        return w, h
    if mh * w < mw * h:
        return muldiv(w, mh, h), mh
    return mw, muldiv(h, mw, w)


def nearest(colour):
    best, index = None, 0
    for i, c in enumerate(CUBE):
        d = sum((a - b) ** 2 for a, b in zip(colour, c))
        if best is None or d < best:
            best, index = d, i
    return index


def model(frame, pal8, mw, mh):
    w, h = frame.size
    dw, dh = fit(w, h, mw, mh)
    px = frame.load()
    memo = {}
    rows = []
    for y in range(dh):
        sy = y * h // dh
        row = []
        for x in range(dw):
            r, g, b = px[x * w // dw, sy][:3]
            if pal8:
                if (r, g, b) not in memo:
                    memo[(r, g, b)] = nearest((r, g, b))
                row.append(memo[(r, g, b)])
            else:
                row.append(36 * ((6 * r) >> 8) + 6 * ((6 * g) >> 8) + ((6 * b) >> 8))
        rows.append(bytes(row) + bytes((-dw) % 4))
    return dw, dh, b"".join(reversed(rows))  # bottom-up


def first_frame(clip, size):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", clip, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return Image.frombytes("RGB", size, raw)


def main():
    limner, work = sys.argv[1], sys.argv[2]
    failures = 0
    cases = [("bgr24", (160, 120), (80, 80)), ("bgr24", (120, 160), (80, 60)), ("pal8", (97, 61), (50, 50)),
             ("bgr24", (33, 20), (64, 64)), ("pal8", (40, 30), (13, 30))]
    for n, (pix, (w, h), (mw, mh)) in enumerate(cases):
        clip = "%s/t%d.avi" % (work, n)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=%dx%d:rate=10" % (w, h), "-t", "1", "-c:v", "rawvideo", "-pix_fmt", pix, clip],
                       check=True)
        out = "%s/t%d.bmp" % (work, n)
        run = subprocess.run([limner, "avi", "thumb", clip, "--max", "%dx%d" % (mw, mh), out], capture_output=True,
                             text=True)
        if run.returncode != 0:
            print("case %d: limner failed: %s" % (n, run.stderr))
            failures += 1
            continue
        frame = first_frame(clip, (w, h))
        dw, dh, want = model(frame, pix == "pal8", mw, mh)
        with open(out, "rb") as f:
            bmp = f.read()
        width, height = int.from_bytes(bmp[18:22], "little"), int.from_bytes(bmp[22:26], "little")
        used = int.from_bytes(bmp[46:50], "little")
        if (width, height, bmp[28], used) != (dw, dh, 8, 216):
            print("case %d: header %dx%d %d bits %d colours, wanted %dx%d" % (n, width, height, bmp[28], used, dw, dh))
            failures += 1
            continue
        table = bmp[54:54 + 4 * 216]
        if any(tuple(table[4 * i + 2::-1][:3]) != CUBE[i] for i in range(216)):
            print("case %d: the colour table is not the cube" % n)
            failures += 1
        offset = int.from_bytes(bmp[10:14], "little")
        got = bmp[offset:]
        if got != want:
            bad = sum(1 for a, b in zip(got, want) if a != b)
            print("case %d (%s %dx%d into %dx%d): %d of %d bytes differ" % (n, pix, w, h, mw, mh, bad, len(want)))
            failures += 1
        ident = subprocess.run(["identify", "-format", "%w %h", out], capture_output=True, text=True)
        if ident.returncode != 0 or ident.stdout.split() != [str(dw), str(dh)]:
            print("case %d: %s does not open in ImageMagick as %dx%d: %r" % (n, out, dw, dh, ident.stdout))
            failures += 1
        # The first frame itself.
        whole = "%s/f%d.bmp" % (work, n)
        run = subprocess.run([limner, "avi", "thumb", clip, "--max", "%dx%d" % (mw, mh), "--first", whole],
                             capture_output=True)
        got = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", whole, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             capture_output=True).stdout
        if run.returncode != 0 or got != frame.tobytes():
            print("case %d: --first is not ffmpeg's first frame" % n)
            failures += 1
    print("avi thumb: %d cases, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
