#!/usr/bin/python3
# Font metrics, widths and monochrome text by the platform's fixed rules, computed straight from
# FreeType (python3-freetype) and the font file's own OS/2 table, so the GDI's fonts can be checked
# against them. The rules:
#   ppem = -height for a negative height; for a positive one the largest ppem whose cell height
#   is at most height (1 when none is);
#   A, D = usWinAscent, usWinDescent (no OS/2 table: FreeType's ascender and -descender), U the
#   units per em; ascent = ceil(A ppem / U), descent = ceil(D ppem / U), height = their sum,
#   internal = height - ppem, external = round(G ppem / U) for G = FreeType's height - A - D > 0;
#   widths: (advance.x + 32) >> 6 after loading with FT_LOAD_TARGET_MONO, bytes as Windows-1252;
#   avewidth = round(xAvgCharWidth ppem / U) (no OS/2 value: the width of 'x'), maxwidth the
#   largest of the 256 widths, weight usWeightClass (no OS/2 table: 700 when bold, else 400).
#
#   font_metrics_reference.py metrics FILE INDEX HEIGHT
#     prints "height ascent descent internal external avewidth maxwidth weight breakchar charset"
#     and "widths:" with the widths of 32-255, as `limner fonts metrics` does.
#   font_metrics_reference.py render FILE INDEX HEIGHT TEXT OUT.pbm
#     draws TEXT (Latin-1 given, taken as Windows-1252 bytes) with its cell's top-left at (0, 0)
#     on a white canvas of the text's extent and writes it as a plain PBM (1 = ink).
import struct
import sys

import freetype

CP1252_HIGH = [0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178]


def unicode_of(byte):
    return CP1252_HIGH[byte - 0x80] if 0x80 <= byte < 0xA0 else byte


def os2_table(path, index):
    """The OS/2 fields read from the sfnt table directory, or None (Type 1, no table)."""
    data = open(path, 'rb').read()
    offset = 0
    if data[:4] == b'ttcf':
        offset = struct.unpack('>I', data[12 + 4 * index:16 + 4 * index])[0]
    tag = data[offset:offset + 4]
    if tag not in (b'\x00\x01\x00\x00', b'OTTO', b'true'):
        return None
    count = struct.unpack('>H', data[offset + 4:offset + 6])[0]
    for i in range(count):
        record = data[offset + 12 + 16 * i:offset + 28 + 16 * i]
        name, _, where, _ = struct.unpack('>4sIII', record)
        if name == b'OS/2':
            t = data[where:where + 78]
            return {
                'xAvgCharWidth': struct.unpack('>h', t[2:4])[0],
                'usWeightClass': struct.unpack('>H', t[4:6])[0],
                'usWinAscent': struct.unpack('>H', t[74:76])[0],
                'usWinDescent': struct.unpack('>H', t[76:78])[0],
            }
    return None


def ceil_div(a, b):
    return 0 if a <= 0 else (a + b - 1) // b


def round_div(a, b):
    return 0 if a <= 0 else (a + b // 2) // b


class Font:
    def __init__(self, path, index, height):
        self.face = freetype.Face(path, index)
        face = self.face
        os2 = os2_table(path, index)
        self.units = face.units_per_EM
        if os2:
            self.a, self.d = os2['usWinAscent'], os2['usWinDescent']
            self.avg = max(os2['xAvgCharWidth'], 0)
            self.weight = min(os2['usWeightClass'], 1000) or 400
        else:
            self.a, self.d = max(face.ascender, 0), max(-face.descender, 0)
            self.avg = 0
            self.weight = 700 if face.style_flags & freetype.FT_STYLE_FLAG_BOLD else 400
        self.symbol = False
        try:
            face.select_charmap(freetype.FT_ENCODING_UNICODE)
        except freetype.FT_Exception:
            face.select_charmap(freetype.FT_ENCODING_MS_SYMBOL)
            self.symbol = True
        self.ppem = self.pixels_for(height)
        face.set_pixel_sizes(0, self.ppem)
        self.widths = []
        for c in range(256):
            face.load_glyph(self.glyph(c), freetype.FT_LOAD_TARGET_MONO)
            self.widths.append(max((face.glyph.advance.x + 32) >> 6, 0))

    def cell(self, ppem):
        return ceil_div(self.a * ppem, self.units) + ceil_div(self.d * ppem, self.units)

    def pixels_for(self, height):
        if height < 0:
            return min(-height, 16384)
        best = 1
        for ppem in range(1, 16385):
            if self.cell(ppem) > height:
                break
            best = ppem
        return best

    def glyph(self, c):
        if self.symbol:
            return self.face.get_char_index(0xF000 + c) or self.face.get_char_index(c)
        return self.face.get_char_index(unicode_of(c))

    def metrics(self):
        ppem, units = self.ppem, self.units
        ascent = ceil_div(self.a * ppem, units)
        descent = ceil_div(self.d * ppem, units)
        height = ascent + descent
        gap = self.face.height - self.a - self.d
        external = round_div(gap * ppem, units)
        average = round_div(self.avg * ppem, units) if self.avg > 0 else self.widths[ord('x')]
        charset = 2 if self.symbol else 0
        return [height, ascent, descent, height - ppem, external, average, max(self.widths),
                self.weight, 32, charset]

    def render(self, text):
        ascent = ceil_div(self.a * self.ppem, self.units)
        height = self.metrics()[0]
        width = sum(self.widths[b] for b in text)
        canvas = [[0] * width for _ in range(height)]
        pen = 0
        for b in text:
            face = self.face
            face.load_glyph(self.glyph(b), freetype.FT_LOAD_TARGET_MONO)
            if face.glyph.format != freetype.FT_GLYPH_FORMAT_BITMAP:
                face.glyph.render(freetype.FT_RENDER_MODE_MONO)
            bitmap = face.glyph.bitmap
            left, top = face.glyph.bitmap_left, face.glyph.bitmap_top
            buffer = bitmap.buffer
            for row in range(bitmap.rows):
                for col in range(bitmap.width):
                    if buffer[row * bitmap.pitch + (col >> 3)] & (0x80 >> (col & 7)):
                        x, y = pen + left + col, ascent - top + row
                        if 0 <= x < width and 0 <= y < height:
                            canvas[y][x] = 1
            pen += self.widths[b]
        return width, height, canvas


def main():
    what, path, index, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    font = Font(path, index, height)
    if what == 'metrics':
        print(' '.join(str(v) for v in font.metrics()))
        print('widths: ' + ' '.join(str(font.widths[c]) for c in range(32, 256)))
    elif what == 'render':
        text = sys.argv[5].encode('latin-1')
        width, height, canvas = font.render(text)
        with open(sys.argv[6], 'w') as out:
            out.write('P1\n%d %d\n' % (width, height))
            for row in canvas:
                out.write(' '.join(str(v) for v in row) + '\n')
    else:
        sys.exit('unknown request ' + what)


if __name__ == '__main__':
    main()
