// Small TIFF files made in-process with libtiff for the module tests: a layout (size, samples,
// photometric, compression with its options, fill order, strips or tiles, orientation, colour
// map) and a pixel pattern that depends on every coordinate.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct TiffLayout {
  uint32_t width = 21;
  uint32_t height = 13;
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = 0;      // 0: not written
  uint16_t fillOrder = 0;      // 0: not written
  uint32_t group3Options = 0;  // for COMPRESSION_CCITTFAX3
  uint32_t rowsPerStrip = 5;
  uint32_t tileWidth = 0;  // non-zero: tiled, tiles of tileWidth x tileLength
  uint32_t tileLength = 0;
  uint16_t orientation = 0;  // 0: not written
  uint16_t planar = PLANARCONFIG_CONTIG;
  bool bigEndian = false;
};

// The pattern's sample s of pixel (x, y), cut to the depth.
inline uint8_t PatternSample(const TiffLayout& layout, uint32_t x, uint32_t y, uint32_t s) {
  const uint32_t v = (x * 37 + y * 11 + s * 73 + (x * y) % 7) & 0xFF;
  return uint8_t(v >> (8 - layout.bits));
}

// One stored row of the pattern (samples packed to the depth, rows padded to bytes).
inline std::vector<uint8_t> PatternRow(const TiffLayout& layout, uint32_t y) {
  const uint32_t values = layout.width * layout.samples;
  std::vector<uint8_t> row((size_t(values) * layout.bits + 7) / 8);
  for (uint32_t i = 0; i < values; ++i) {
    const uint32_t v = PatternSample(layout, i / layout.samples, y, i % layout.samples);
    const uint32_t bit = i * layout.bits;
    row[bit / 8] |= uint8_t(v << (8 - layout.bits - bit % 8));
  }
  return row;
}

// Writes the file; false when libtiff refuses the layout.
inline bool MakeTiff(const std::string& path, const TiffLayout& layout) {
  TIFF* tif = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (layout.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
  if (layout.fillOrder) TIFFSetField(tif, TIFFTAG_FILLORDER, layout.fillOrder);
  if (layout.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, layout.group3Options);
  if (layout.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
  if (layout.samples == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint16_t> map[3];
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    for (int c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < (1u << layout.bits); ++i) map[c].push_back(uint16_t(((i * (c + 3) * 37 + c) & 0xFF) * 257));
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  bool ok = true;
  if (layout.tileWidth) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tileLength);
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (uint32_t ty = 0; ty < layout.height && ok; ty += layout.tileLength)
      for (uint32_t tx = 0; tx < layout.width && ok; tx += layout.tileWidth) {
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t r = 0; r < layout.tileLength && ty + r < layout.height; ++r) {
          const std::vector<uint8_t> row = PatternRow(layout, ty + r);
          const size_t from = size_t(tx) * layout.samples * layout.bits / 8;
          for (tmsize_t b = 0; b < tileRow && from + size_t(b) < row.size(); ++b)
            tile[size_t(r) * size_t(tileRow) + size_t(b)] = row[from + size_t(b)];
        }
        ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
      }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    for (uint32_t y = 0; y < layout.height && ok; ++y) {
      std::vector<uint8_t> row = PatternRow(layout, y);
      ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
  }
  TIFFClose(tif);
  return ok;
}

}  // namespace qvtest
