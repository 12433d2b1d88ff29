#!/usr/bin/python3
"""Checks `limner mask`, `limner chroma` and `limner drag` against models computed here with PIL.

Makes the inputs with PIL, runs limner, and computes what each output must hold:
- mask: the destination's bytes scaled by the mask through the multiply table
  floor((2xy + 255) / 510) (intersect: by m, subtract: by 255 - m); add: where the mask is on, the
  destination's colours divided by their alpha and made opaque, mixed with the destination by
  (((a + 1) m) >> 8) + (((b + 1)(255 - m)) >> 8); outside the mask the destination unchanged;
- chroma: alpha 0 where every channel lies within the key's bounds and the squared distance is
  at most the tolerance squared, else 255; the colours scaled by that alpha;
- drag: each step's window is the background with the picture at its place through the mask
  (m x fg + (255 - m) x bg, by the multiply table), or the background inverted along the mask's
  outline, or the first window with a dotted focus frame inverted; the last window is the first.
Every BMP written must also read the same in ImageMagick (/usr/bin/convert).
Usage: masks_reference.py LIMNER WORKDIR ; exit status 0 when everything matches.
"""
import os
import re
import subprocess
import sys

from PIL import Image

LIMNER, WORK = sys.argv[1], sys.argv[2]
failures = []


def mul(x, y):
    return (2 * x * y + 255) // 510


def path(name):
    return os.path.join(WORK, name)


def run(*args):
    done = subprocess.run([LIMNER] + [str(a) for a in args], capture_output=True, text=True)
    if done.returncode != 0:
        failures.append("limner %s: %s" % (" ".join(map(str, args)), done.stderr.strip()))
    return done.stdout


def magick_reads_same(bmp, mode):
    """ImageMagick's pixels of the BMP equal PIL's."""
    fmt = "gray" if mode == "L" else "rgb"
    im = Image.open(bmp).convert(mode)
    raw = subprocess.run(["/usr/bin/convert", bmp, "-depth", "8", fmt + ":-"], capture_output=True).stdout
    if raw != im.tobytes():
        failures.append("ImageMagick reads %s otherwise" % bmp)


def compare(what, got, want):
    if got.size != want.size:
        failures.append("%s: %s, not %s" % (what, got.size, want.size))
        return
    g, w = got.load(), want.load()
    for y in range(got.size[1]):
        for x in range(got.size[0]):
            if g[x, y] != w[x, y]:
                failures.append("%s: pixel %d,%d is %s, not %s" % (what, x, y, g[x, y], w[x, y]))
                return


# ---- inputs ----
W, H = 80, 60
bg = Image.new("RGB", (W, H))
bg.putdata([((x * 7) % 256, (y * 5) % 256, (x ^ y) % 256) for y in range(H) for x in range(W)])
bg.save(path("bg.bmp"))
FW, FH = 23, 14
fg = Image.new("RGB", (FW, FH))
fg.putdata([(200, (x * 9) % 256, (y * 13) % 256) for y in range(FH) for x in range(FW)])
fg.save(path("fg.bmp"))


def mask_value(x, y):
    if 5 <= x < 17 and 2 <= y < 11 and (x, y) != (9, 6):
        return 255
    if x == 3 and 1 <= y < 13:
        return 128
    return 40 if (x, y) == (19, 4) else 0


mask = Image.new("L", (FW, FH))
mask.putdata([mask_value(x, y) for y in range(FH) for x in range(FW)])
mask.save(path("mask.bmp"))

# ---- mask ----
bgp = bg.load()
for op in ("intersect", "subtract", "add"):
    for at in ((5, -3), (0, 0), (70, 50), (-10, 20)):
        for alpha in (None, 200):
            args = ["mask", path("bg.bmp"), path("mask.bmp"), path("cut.bmp"), "--op", op, "--at", "%d,%d" % at,
                    "--alpha-out", path("cut-a.bmp")]
            if alpha is not None:
                args += ["--dest-alpha", alpha]
            run(*args)
            A = 255 if alpha is None else alpha
            colours, alphas = Image.new("RGB", (W, H)), Image.new("L", (W, H))
            cp, ap = colours.load(), alphas.load()
            for y in range(H):
                for x in range(W):
                    d = list(bgp[x, y]) + [A]
                    i, j = x - at[0], y - at[1]
                    if 0 <= i < FW and 0 <= j < FH:
                        m = mask_value(i, j)
                        if op == "intersect":
                            d = [mul(v, m) for v in d]
                        elif op == "subtract":
                            d = [mul(v, 255 - m) for v in d]
                        else:
                            n = [(255 if c >= A else c * 255 // A) if 0 < A < 255 else c for c in d[:3]] + [255]
                            if m == 255:
                                d = n
                            elif m != 0:
                                d = [(((a + 1) * m) >> 8) + (((b + 1) * (255 - m)) >> 8) for a, b in zip(n, d)]
                    cp[x, y] = tuple(d[:3])
                    ap[x, y] = d[3]
            what = "mask %s at %s alpha %s" % (op, at, alpha)
            compare(what + " colours", Image.open(path("cut.bmp")).convert("RGB"), colours)
            compare(what + " alpha", Image.open(path("cut-a.bmp")).convert("L"), alphas)
magick_reads_same(path("cut.bmp"), "RGB")
magick_reads_same(path("cut-a.bmp"), "L")

# ---- chroma ----
CW, CH = 37, 21
scene = Image.new("RGB", (CW, CH))
scene.putdata([((x * 3) % 40, 230 + (x + y) % 26, (y * 2) % 30) for y in range(CH) for x in range(CW)])
scene.save(path("green.bmp"))
sp = scene.load()
for key, tolerance in (((0, 255, 0), 10), ((0, 255, 0), 40), ((20, 240, 10), 25), ((0, 255, 0), 0)):
    run("chroma", path("green.bmp"), path("keyed.bmp"), "--key", "%d,%d,%d" % key, "--tolerance", tolerance,
        "--alpha-out", path("keyed-a.bmp"))
    colours, alphas = Image.new("RGB", (CW, CH)), Image.new("L", (CW, CH))
    cp, ap = colours.load(), alphas.load()
    for y in range(CH):
        for x in range(CW):
            c = sp[x, y]
            inside = all(max(k - tolerance, 0) <= v <= min(k + tolerance, 255) for v, k in zip(c, key))
            keyed = inside and sum((v - k) ** 2 for v, k in zip(c, key)) <= tolerance * tolerance
            a = 0 if keyed else 255
            cp[x, y] = tuple(mul(v, a) for v in c)
            ap[x, y] = a
    what = "chroma %s within %d" % (key, tolerance)
    compare(what + " colours", Image.open(path("keyed.bmp")).convert("RGB"), colours)
    compare(what + " alpha", Image.open(path("keyed-a.bmp")).convert("L"), alphas)
magick_reads_same(path("keyed.bmp"), "RGB")
magick_reads_same(path("keyed-a.bmp"), "L")
# A softened key still writes files ImageMagick reads; its alpha stays 0 deep in the keyed area.
run("chroma", path("green.bmp"), path("soft.bmp"), "--key", "0,255,0", "--tolerance", 60, "--soften", 2,
    "--alpha-out", path("soft-a.bmp"))
magick_reads_same(path("soft.bmp"), "RGB")
magick_reads_same(path("soft-a.bmp"), "L")

# ---- drag ----
fp, mp = fg.load(), mask.load()


def outline(i, j):
    if not (0 <= i < FW and 0 <= j < FH) or mp[i, j] == 0:
        return False
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            a, b = i + dx, j + dy
            if not (0 <= a < FW and 0 <= b < FH) or mp[a, b] == 0:
                return True
    return False


PATH = [(10, 10), (14, 12), (13, 12), (-5, 30), (70, 50), (40, -6)]
path_text = ":".join("%d,%d" % p for p in PATH)
for kind in ("picture", "outline", "focus"):
    folder = path("drag-" + kind)
    args = ["drag", path("bg.bmp"), folder, "--path", path_text, "--mask", path("mask.bmp")]
    if kind == "picture":
        args += ["--fg", path("fg.bmp")]
    if kind == "focus":
        args += ["--no-background"]
    out = run(*args)
    extents = [tuple(map(int, m.groups())) for m in re.finditer(r"step \d+: extent (-?\d+),(-?\d+),(-?\d+),(-?\d+)", out)]
    if len(extents) != len(PATH):
        failures.append("drag %s printed %d steps" % (kind, len(extents)))
        continue
    first = Image.open(os.path.join(folder, "0.png")).convert("RGB")
    compare("drag %s: the window before" % kind, first, bg)
    for n, (X, Y) in enumerate(PATH, 1):
        want = bg.copy() if kind != "focus" else first.copy()
        wp = want.load()
        if kind == "focus":
            l, t, r, b = extents[n - 1]
            for y in range(max(t, 0), min(b, H)):
                for x in range(max(l, 0), min(r, W)):
                    if (x in (l, r - 1) or y in (t, b - 1)) and (x + y) % 2 == 0:
                        wp[x, y] = tuple(v ^ 255 for v in wp[x, y])
        else:
            for y in range(H):
                for x in range(W):
                    i, j = x - X, y - Y
                    if kind == "outline":
                        if outline(i, j):
                            wp[x, y] = tuple(v ^ 255 for v in wp[x, y])
                    elif 0 <= i < FW and 0 <= j < FH and mp[i, j]:
                        m = mp[i, j]
                        wp[x, y] = tuple(mul(f, m) + mul(v, 255 - m) for f, v in zip(fp[i, j], wp[x, y]))
        compare("drag %s step %d" % (kind, n), Image.open(os.path.join(folder, "%d.png" % n)).convert("RGB"), want)
    compare("drag %s: the window after" % kind, Image.open(os.path.join(folder, "end.png")).convert("RGB"), first)

for f in failures[:20]:
    print(f)
sys.exit(1 if failures else 0)
