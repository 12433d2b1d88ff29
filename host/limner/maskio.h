// What the mask, chroma and drag commands share: image files read into pictures of a colour
// model (colours with a fixed alpha, grey into an alpha-only picture), BMP files written row by
// row (24-bit colours or 8-bit grey, beside the target and renamed over it), and the host's
// frame-view painter that the drag picture paints through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "canvas/icanvas.h"
#include "qv/qvf.h"
#include "qv/qvimg.h"

namespace limner {

// The image of the file, read through the format modules; false after the one failure line. The
// image must fit a picture: at most 32767 pixels a side.
bool ReadImage(const char* path, QVIMG& out);

// The image into a new picture: RGBAPACKEDMODEL colours with alpha 255 or the given alpha, an
// RGBDIBMODEL picture, or an ALPHA8MODEL picture of the image as grey. Null after the failure line.
ICANVAS* RgbaPicture(const char* path, uint8_t alpha);
ICANVAS* RgbDibPicture(const char* path);
ICANVAS* AlphaPicture(const char* path);

// A BMP file written a row at a time, in any row order: a new file beside the target, renamed over
// it by Commit. Only a regular file (or nothing) is replaced.
class BmpOut {
 public:
  ~BmpOut();
  // 24 (rows given as R, G, B bytes) or 8 (grey bytes, a grey table); false with why().
  bool Open(const char* path, int32_t width, int32_t height, int bits);
  // Row y counted from the top.
  bool Row(int32_t y, const uint8_t* pixels);
  // The row in the file's own layout (B, G, R or grey, padded), to be filled and then written.
  uint8_t* FileRow() { return row_.data(); }
  bool WriteFileRow(int32_t y);
  bool Commit();
  const char* why() const { return why_; }

 private:
  std::string target_, temporary_;
  int fd_ = -1;
  int32_t width_ = 0, height_ = 0, bits_ = 0;
  uint32_t rowBytes_ = 0, offset_ = 0;
  std::vector<uint8_t> row_;
  const char* why_ = "";
};

// Writes the colours (bytes 0-2 of four-byte pixels) and the alpha (byte 3) of every row of a
// type-4 pipe to two BMP files (alphaPath may be null); false after the one failure line.
bool WriteColoursAndAlpha(QVF* pipe, const char* colourPath, const char* alphaPath);
// The same for a picture, read through an RGBAPACKEDMODEL buffer.
bool WritePictureColoursAndAlpha(ICANVAS* picture, const char* colourPath, const char* alphaPath);

// The host's view painter: PAINTREGION paints the picture's rectangle with its PAINT (rop 0) at
// 1:1 into the DC, MAPPOINT is the identity (the view shows the background unscaled at the window's
// origin). It lives on the caller's stack; its count is only watched.
class FRAMEVIEWPAINTER : public IFRAMEVIEWPAINT {
 public:
  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override { return ++references; }
  uint32_t RELEASE() override { return references ? --references : 0; }
  HRESULT PAINTREGION(HDC dc, ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h, int16_t sx,
                      int16_t sy) override;
  POINT* MAPPOINT(POINT* out, POINT in) override;

  uint32_t references = 0;
};

}  // namespace limner
