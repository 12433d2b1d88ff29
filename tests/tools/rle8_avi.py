#!/usr/bin/python3
"""Makes an RLE8 AVI clip out of BMP3 frames that ImageMagick writes with RLE compression.

usage: rle8_avi.py FOLDER [FRAMES]

Each frame is drawn by ImageMagick, mapped onto one shared palette and written as an RLE8 BMP3;
its RLE bits become one key frame of FOLDER/rle8.avi (BI_RLE8, the shared palette in strf, idx1
marking every frame a key frame). ImageMagick's own decode of each BMP is written as
FOLDER/frameN.rgb (top-down RGB), the reference the frames are checked against.
"""
import os
import struct
import subprocess
import sys

CONVERT = "/usr/bin/convert"
WIDTH, HEIGHT = 29, 17


def chunk(cid, data):
    out = cid + struct.pack("<I", len(data)) + data
    return out + (b"\0" if len(data) & 1 else b"")


def lst(kind, data):
    return chunk(b"LIST", kind + data)


def read_bmp(path):
    data = open(path, "rb").read()
    offbits = struct.unpack_from("<I", data, 10)[0]
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    used = struct.unpack_from("<I", data, 46)[0] or (1 << bits)
    if bits != 8 or compression != 1:
        raise SystemExit("%s: not an RLE8 BMP (bits %d, compression %d)" % (path, bits, compression))
    palette = data[14 + size:14 + size + 4 * used]
    return width, height, palette, data[offbits:]


def main():
    folder = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    palette_image = os.path.join(folder, "palette.gif")
    subprocess.run([CONVERT, "xc:white", "xc:red", "xc:blue", "xc:black", "xc:lime", "+append",
                    palette_image], check=True)
    samples, palette = [], None
    for n in range(frames):
        bmp = os.path.join(folder, "frame%d.bmp" % n)
        subprocess.run([CONVERT, "-size", "%dx%d" % (WIDTH, HEIGHT), "xc:white",
                        "-fill", "red", "-draw", "rectangle %d,2 %d,9" % (n * 3, n * 3 + 6),
                        "-fill", "blue", "-draw", "circle 20,%d 23,%d" % (4 + n, 6 + n),
                        "-fill", "lime", "-draw", "line 0,%d 28,%d" % (16 - n, 14 - n),
                        "+dither", "-remap", palette_image, "-type", "Palette",
                        "-compress", "RLE", "BMP3:" + bmp], check=True)
        width, height, table, bits = read_bmp(bmp)
        if (width, height) != (WIDTH, HEIGHT):
            raise SystemExit("unexpected size")
        if palette is None:
            palette = table
        elif table != palette:
            raise SystemExit("the frames do not share one palette")
        samples.append(bits)
        with open(os.path.join(folder, "frame%d.rgb" % n), "wb") as out:
            out.write(subprocess.run([CONVERT, bmp, "-depth", "8", "rgb:-"], check=True,
                                     stdout=subprocess.PIPE).stdout)

    colours = len(palette) // 4
    strf = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 1, 0, 0, 0, colours, 0) + palette
    strh = b"vidsmrle" + struct.pack("<IHHIIIIIIII", 0, 0, 0, 0, 1, 10, 0, frames, 0, 0xFFFFFFFF, 0)
    strh += struct.pack("<hhhh", 0, 0, WIDTH, HEIGHT)
    avih = struct.pack("<IIIIIIIIII", 100000, 0, 0, 0x10, frames, 0, 1, 0, WIDTH, HEIGHT) + b"\0" * 16
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi, index = b"", b""
    for bits in samples:
        index += b"00dc" + struct.pack("<III", 0x10, 4 + len(movi), len(bits))
        movi += chunk(b"00dc", bits)
    body = b"AVI " + hdrl + lst(b"movi", movi) + chunk(b"idx1", index)
    with open(os.path.join(folder, "rle8.avi"), "wb") as out:
        out.write(chunk(b"RIFF", body))


if __name__ == "__main__":
    main()
