#!/usr/bin/python3
# An independent rendering of a plain story, for checking what an editor window paints: each
# input line is a paragraph broken into lines by the wrap model (wrap_model.py), lines stacked
# from y = 10 at the face's cell height (ceil(usWinAscent x ppem / em) + ceil(usWinDescent x ppem
# / em)), each character drawn in black by FreeType's mono rendering (python3-freetype) with its
# pen at the cell's left edge on the line's baseline, on white. Then it is compared with the
# editor's PNG (PIL) inside the document's area.
#
#   editor_render_reference.py FONT SIZE PAGEWIDTH WIDTH HEIGHT TEXTFILE EDITOR.png [REFERENCE.png]
#     prints the number of differing pixels inside WIDTH x HEIGHT at the top-left, and writes the
#     reference when asked.
import math
import os
import struct
import sys

import freetype
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wrap_model  # noqa: E402


def lines_of(text, adv, width):
    """The wrap model's lines of one paragraph: (start, end) indices."""
    x0 = 10
    limit = int(width + 0.5) - 10
    chars = [ord(c) for c in text]
    out = []
    i, n = 0, len(chars)
    while i < n:
        x, start, last_space, cells = x0, i, -1, 0
        while i < n:
            c = chars[i]
            if c == 32:
                x += adv[c]
                last_space = i
                i += 1
                continue
            if x + adv[c] > limit and cells > 0:
                if last_space >= start and last_space < i - 1:
                    i = last_space + 1
                break
            x += adv[c]
            cells += 1
            i += 1
        out.append((start, i))
    return out or [(0, 0)]


def win_metrics(path, face):
    """usWinAscent and usWinDescent of the font file's OS/2 table; without one FreeType's
    ascender and descender."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack(">H", data[4:6])[0]
    for k in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * k:28 + 16 * k])
        if tag == b"OS/2" and length >= 78:
            return struct.unpack(">HH", data[offset + 74:offset + 78])
    return face.ascender, -face.descender


def main():
    font, size, page, width, height, textfile, editor = sys.argv[1:8]
    reference = sys.argv[8] if len(sys.argv) > 8 else None
    ppem = int(float(size) + 0.5)
    page, width, height = float(page), int(width), int(height)
    face = freetype.Face(font)
    face.set_pixel_sizes(0, ppem)
    adv = wrap_model.widths_for(font, ppem)
    em = face.units_per_EM
    ascent_units, descent_units = win_metrics(font, face)
    asc = math.ceil(ascent_units * ppem / em)
    desc = math.ceil(descent_units * ppem / em)
    cell = asc + desc

    img = Image.new("RGB", (width, height), (255, 255, 255))
    px = img.load()
    y = 10
    with open(textfile, "rb") as f:
        paragraphs = f.read().decode("cp1252").replace("\r\n", "\n").split("\n")
    if paragraphs and paragraphs[-1] == "":
        paragraphs.pop()
    for para in paragraphs:
        for start, end in lines_of(para, adv, page):
            x = 10
            base = y + asc
            for ch in para[start:end]:
                c = ord(ch)
                if c != 32:
                    face.load_char(ch, freetype.FT_LOAD_DEFAULT | freetype.FT_LOAD_TARGET_MONO)
                    face.glyph.render(freetype.FT_RENDER_MODE_MONO)
                    b = face.glyph.bitmap
                    for row in range(b.rows):
                        for col in range(b.width):
                            byte = b.buffer[row * b.pitch + col // 8]
                            if byte & (0x80 >> (col % 8)):
                                gx = x + face.glyph.bitmap_left + col
                                gy = base - face.glyph.bitmap_top + row
                                if 0 <= gx < width and 0 <= gy < height:
                                    px[gx, gy] = (0, 0, 0)
                x += adv[c]
            y += cell
    if reference:
        img.save(reference)
    ours = Image.open(editor).convert("RGB")
    theirs = img
    diff = 0
    for yy in range(height):
        for xx in range(width):
            if ours.getpixel((xx, yy)) != theirs.getpixel((xx, yy)):
                diff += 1
    print(diff)


if __name__ == "__main__":
    main()
