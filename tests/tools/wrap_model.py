#!/usr/bin/python3
# An independent model of paragraph wrapping, for checking the rich-text layout: character
# advances from FreeType (python3-freetype) by the hinted mono rule ((advance.x + 32) >> 6 after
# loading with FT_LOAD_TARGET_MONO at ppem = size rounded), a page with margins of 10, lines
# broken after the last space that lets the next word fit (inside a word longer than the line at
# the last character that fits, one character at least per line), wrapped lines justified by the
# factor over their inner spaces (trailing spaces left out), then aligned left, centred or right.
#
#   wrap_model.py FONT TEXT SIZE WIDTH ALIGN JUSTIFY
#     prints "first-last:left,right " per line (text positions from 1), as the layout test does.
import sys

import freetype


def widths_for(path, ppem):
    face = freetype.Face(path)
    face.set_pixel_sizes(0, ppem)
    out = {}
    for b in range(32, 256):
        face.load_char(chr(b), freetype.FT_LOAD_DEFAULT | freetype.FT_LOAD_TARGET_MONO)
        out[b] = max((face.glyph.advance.x + 32) >> 6, 0)
    return out


def main():
    path, text, size, width, align, justify = sys.argv[1:7]
    size, width, align, justify = float(size), float(width), int(align), float(justify)
    adv = widths_for(path, int(size + 0.5))
    x0 = 10
    limit = int(width + 0.5) - 10
    chars = [ord(c) for c in text]
    lines = []  # (start index, end index exclusive, wrapped)
    i = 0
    n = len(chars)
    while i < n:
        x = x0
        start = i
        last_space = -1
        cells = 0
        wrapped = False
        while i < n:
            c = chars[i]
            if c == 32:
                x += adv[c]
                last_space = i
                i += 1
                continue
            if x + adv[c] > limit and cells > 0:
                word_has_cells = last_space >= start and last_space < i - 1
                if last_space >= start and word_has_cells:
                    i = last_space + 1
                wrapped = True
                break
            x += adv[c]
            cells += 1
            i += 1
        lines.append((start, i, wrapped))
    out = []
    for start, end, wrapped in lines:
        xs = []  # [left, right, is_space]
        x = x0
        for k in range(start, end):
            c = chars[k]
            xs.append([x, x + adv[c], c == 32])
            x += adv[c]
        last_cell = max((k for k in range(len(xs)) if not xs[k][2]), default=-1)
        if wrapped and justify >= 1e-10 and last_cell >= 0:
            inner = [k for k in range(last_cell + 1) if xs[k][2]]
            amount = int((limit - x0 - (xs[last_cell][1] - x0)) * justify + 0.5)
            if amount > 0 and inner:
                for seen, k in enumerate(inner):
                    extra = amount // len(inner) + (1 if seen < amount % len(inner) else 0)
                    xs[k][1] += extra
                    for m in range(k + 1, len(xs)):
                        xs[m][0] += extra
                        xs[m][1] += extra
        right_edge = xs[last_cell][1] if (wrapped and last_cell >= 0) else (xs[-1][1] if xs else x0)
        free = limit - right_edge
        dx = 0 if align == 0 else (int(free / 2) if align == 1 else free)
        left = xs[0][0] + dx
        right = max(r for _, r, _ in xs) + dx
        out.append("%d-%d:%d,%d " % (start + 1, end, left, right))
    sys.stdout.write("".join(out) + "\n")


if __name__ == "__main__":
    main()
