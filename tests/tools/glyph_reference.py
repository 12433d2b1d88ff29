#!/usr/bin/python3
# Glyph images and outlines straight from FreeType (python3-freetype), for checking the font
# library's glyph roads. Bytes are Windows-1252.
#
#   glyph_reference.py bitmap FILE PPEM XX,XY,YX,YY
#     for each byte 32-255: "BYTE W H LEFT TOP ADVX ADVY HEX" of the glyph loaded with
#     FT_LOAD_TARGET_MONO under the 16.16 matrix and rendered mono (W H 1 1 and HEX "-" when
#     empty); HEX is the rows top first, each (W + 7) / 8 bytes.
#   glyph_reference.py native FILE PPEM BYTES
#     for each byte (decimal, comma-separated): "BYTE" and per contour " | X,Y ..." of its unhinted
#     outline points in 16.16 pixels, y upward, starting at the first on-curve point.
#   glyph_reference.py scaled FILE PPEM SCALE BYTES
#     for each byte: "BYTE W H LEFT TOP HEX" of the mono rendering under a plain SCALE x matrix.
import sys

import freetype

CP1252_HIGH = [0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178]


def unicode_of(byte):
    return CP1252_HIGH[byte - 0x80] if 0x80 <= byte < 0xA0 else byte


def mono(face, byte, flags):
    face.load_glyph(face.get_char_index(unicode_of(byte)), flags)
    slot = face.glyph
    slot.render(freetype.FT_RENDER_MODE_MONO)
    b = slot.bitmap
    rowbytes = (b.width + 7) // 8
    data = b.buffer
    rows = []
    for y in range(b.rows):
        rows.append(bytes(data[y * b.pitch:y * b.pitch + rowbytes]))
    return b.width, b.rows, slot.bitmap_left, slot.bitmap_top, slot.advance, b''.join(rows).hex()


def main():
    what, path, ppem = sys.argv[1], sys.argv[2], int(sys.argv[3])
    face = freetype.Face(path)
    face.set_pixel_sizes(0, ppem)
    if what == 'bitmap':
        xx, xy, yx, yy = (int(v) for v in sys.argv[4].split(','))
        face.set_transform(freetype.Matrix(xx, xy, yx, yy), freetype.Vector(0, 0))
        for byte in range(32, 256):
            w, h, left, top, adv, hexrows = mono(face, byte, freetype.FT_LOAD_TARGET_MONO)
            if w == 0 or h == 0:
                w, h, hexrows = 1, 1, '-'
            print(byte, w, h, left, top, (adv.x + 32) >> 6, (adv.y + 32) >> 6, hexrows)
    elif what == 'native':
        for byte in (int(v) for v in sys.argv[4].split(',')):
            face.load_glyph(face.get_char_index(unicode_of(byte)),
                            freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_NO_BITMAP)
            outline = face.glyph.outline
            line = [str(byte)]
            first = 0
            for last in outline.contours:
                pts = outline.points[first:last + 1]
                tags = outline.tags[first:last + 1]
                on = [i for i, t in enumerate(tags) if t & 1]
                if on:
                    s = on[0]
                    order = pts[s:] + pts[:s]
                    line.append('|')
                    line.extend('%d,%d' % (x * 1024, y * 1024) for x, y in order)
                first = last + 1
            print(' '.join(line))
    elif what == 'scaled':
        scale = int(sys.argv[4])
        face.set_transform(freetype.Matrix(scale << 16, 0, 0, scale << 16), freetype.Vector(0, 0))
        for byte in (int(v) for v in sys.argv[5].split(',')):
            w, h, left, top, _, hexrows = mono(face, byte, freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_TARGET_MONO)
            print(byte, w, h, left, top, hexrows or '-')


if __name__ == '__main__':
    main()
