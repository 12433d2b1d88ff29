// Pictures in and BMP files out for the mask, chroma and drag commands, and the host's view
// painter. Files are read through the format modules into the imaging library's images and copied
// into pictures row by row through picture buffers, so each picture's layout is its model's own.
#include "maskio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli.h"
#include "qv/qvconvert.h"
#include "qv/qvfiledesc.h"
#include "session.h"

namespace limner {

using cli::Fail;

// Carries pixels from image files into pictures and from pictures or row pipes into BMP files. On
// the way in, ReadImage opens and checks the file, RowsOf supplies rows in the wanted pixel type,
// and PictureOf passes each through a small fill function into a picture buffer. On the way out,
// BmpOut collects rows in a temporary file that takes the target's name only at Commit. Both
// writers open their files first, split each four-byte row between colours and alpha, and commit
// after the last row, so an earlier failure leaves the targets untouched.
bool ReadImage(const char* path, QVIMG& out) {
  QVFILEDESC* in = OpenForReading(path);
  if (!in) return false;
  QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
  qv::ReleaseDesc(in);  // the image holds it
  if (!image.REP() || !image->ISVALID()) {
    Fail("cannot read the pixels of \"%s\"", path);
    return false;
  }
  QVSIZE size = image->SIZE();
  // Picture coordinates are passed as int16_t further on, so a side may not exceed 32767.
  if (size.WIDTH() > 0x7FFF || size.HEIGHT() > 0x7FFF) {
    Fail("\"%s\" is %dx%d; pictures here are at most 32767 pixels a side", path, int(size.WIDTH()),
         int(size.HEIGHT()));
    return false;
  }
  out = image;
  return true;
}

namespace {

// The image's rows in the pixel type (3: R, G, B, spare; 2: grey), converted when they differ.
QVF* RowsOf(const QVIMG& image, int16_t type) {
  QVF* rows = image->NEWREADCONTEXT(image->SIZE(), QVOFFSETORIGIN, 0, -1);
  if (!rows) return nullptr;
  // The type code alone does not settle it for grey: rows of type 2 in another kind of colour
  // space still need converting.
  if (rows->PIXTYP().code == type && (type != 2 || image->COLORSPACE()->KIND() == HUKIND_GRAY)) return rows;
  QVF* converted = NEWQVFCONVERT(rows, type == 2 ? HUGRAY : HURGB, QVPIXTYP(type));
  // The caller gets one context to delete. When conversion fails, the source rows would have no
  // owner left, so they are deleted here.
  if (!converted) delete rows;
  return converted;
}

// A picture of the model filled from the file: each row of the rows in the type is turned into
// the model's pixels by fill (row in, pixels out) and put through a buffer of the model.
template <class Fill>
ICANVAS* PictureOf(const char* path, const GUID& model, const char* modelName, int16_t type, int pixelBytes,
                   Fill fill) {
  QVIMG image;
  if (!ReadImage(path, image)) return nullptr;
  auto w = uint16_t(image->SIZE().WIDTH()), h = uint16_t(image->SIZE().HEIGHT());
  ICANVAS* picture = nullptr;
  // The size is packed with width in the high word and height in the low: 640x480 is 0x028001E0.
  HRESULT result = MAKEPICTURE(model, (uint32_t(w) << 16) | h, &picture);
  IPICBUF* buffer = nullptr;
  if (SUCCEEDED(result)) result = picture->MAKEPICBUF(model, 0, &buffer);
  QVF* rows = SUCCEEDED(result) ? RowsOf(image, type) : nullptr;
  // Missing rows carry no error code of their own; giving them one stops the loop and sends them
  // through the shared failure exit.
  if (SUCCEEDED(result) && !rows) result = E_OUTOFMEMORY;
  std::vector<uint8_t> pixels(size_t(w) * size_t(pixelBytes) + 4);
  for (uint16_t y = 0; SUCCEEDED(result) && y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(rows->GETNEXTROW());
    if (!row) {
      result = E_OUTOFMEMORY;
      break;
    }
    fill(row, pixels.data(), w);
    if (!buffer->PUTPIXELS(pixels.data(), 0, int16_t(y), w)) result = E_OUTOFMEMORY;
  }
  // Reached on success and failure alike, hence the null rows and buffer it must tolerate. The
  // picture is released only on failure; otherwise the caller owns it.
  delete rows;
  if (buffer) buffer->RELEASE();
  if (FAILED(result)) {
    if (picture) picture->RELEASE();
    Fail("cannot put \"%s\" into a %dx%d %s picture (0x%08X)", path, int(w), int(h), modelName, unsigned(result));
    return nullptr;
  }
  return picture;
}

}  // namespace

ICANVAS* RgbaPicture(const char* path, uint8_t alpha) {
  return PictureOf(path, CLSID_RGBAPACKEDMODEL, "RGBAPACKEDMODEL", 3, 4,
                   [alpha](const uint8_t* in, uint8_t* out, uint16_t w) {
                     for (uint16_t x = 0; x < w; ++x, in += 4, out += 4)
                       out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = alpha;
                   });
}

ICANVAS* RgbDibPicture(const char* path) {
  // A DIB stores blue first, so R, G, B of 10, 20, 30 goes in as 30, 20, 10 and the spare byte is
  // dropped.
  return PictureOf(path, CLSID_RGBDIBMODEL, "RGBDIBMODEL", 3, 3, [](const uint8_t* in, uint8_t* out, uint16_t w) {
    for (uint16_t x = 0; x < w; ++x, in += 4, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
  });
}

ICANVAS* AlphaPicture(const char* path) {
  return PictureOf(path, CLSID_ALPHA8MODEL, "ALPHA8MODEL", 2, 1,
                   [](const uint8_t* in, uint8_t* out, uint16_t w) { std::memcpy(out, in, w); });
}

// ---- BmpOut ----

namespace {
// Low byte first whatever the machine's own order, as BMP requires: 0x1234 is stored as 34 12.
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v & 0xFFFF), Put16(p + 2, v >> 16); }

// pwrite may take fewer bytes than offered, so the loop goes on from where it stopped. A result of
// zero counts as failure, which keeps the loop from spinning.
bool WriteAt(int fd, const uint8_t* data, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t done = pwrite(fd, data, n, off_t(at));
    if (done <= 0) return false;
    data += done, n -= size_t(done), at += uint64_t(done);
  }
  return true;
}
}  // namespace

// An open descriptor means Commit never ran, so the unfinished temporary file is removed.
BmpOut::~BmpOut() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(temporary_.c_str());
  }
}

bool BmpOut::Open(const char* path, int32_t width, int32_t height, int bits) {
  struct stat existing {};
  if (stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
    why_ = "not a regular file";
    return false;
  }
  // stat follows links and lstat does not; only a link without a target fails the first and passes
  // the second.
  if (stat(path, &existing) != 0 && lstat(path, &existing) == 0) {
    why_ = "a link that leads nowhere";
    return false;
  }
  width_ = width, height_ = height, bits_ = bits;
  // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes, and (15 + 3) &
  // ~3 gives 16.
  rowBytes_ = (uint32_t(width) * uint32_t(bits / 8) + 3) & ~3u;
  // Pixels follow a 14-byte file header and a 40-byte info header, plus 256 four-byte table
  // entries at 8 bits.
  offset_ = 54 + (bits == 8 ? 1024 : 0);
  uint64_t size = offset_ + uint64_t(rowBytes_) * uint64_t(height);
  if (size > 0xFFFFFFFFu) {
    why_ = "larger than a BMP file holds";
    return false;
  }
  target_ = path;
  // Being in the target's directory keeps the later rename within one file system. mkstemp writes
  // the real name over the X's in place.
  temporary_ = target_ + ".XXXXXX";
  fd_ = mkstemp(temporary_.data());
  if (fd_ < 0) {
    why_ = "no file can be made beside it";
    return false;
  }
  std::vector<uint8_t> head(offset_, 0);
  head[0] = 'B', head[1] = 'M';
  Put32(&head[2], uint32_t(size));
  Put32(&head[10], offset_);
  Put32(&head[14], 40);
  Put32(&head[18], uint32_t(width));
  // A positive height declares the rows bottom-up, which WriteFileRow relies on.
  Put32(&head[22], uint32_t(height));
  Put16(&head[26], 1);
  Put16(&head[28], uint32_t(bits));
  Put32(&head[34], rowBytes_ * uint32_t(height));
  if (bits == 8) {
    Put32(&head[46], 256);
    for (uint32_t i = 0; i < 256; ++i) head[54 + 4 * i] = head[55 + 4 * i] = head[56 + 4 * i] = uint8_t(i);
  }
  // Only pixel bytes are filled later, so the padding stays zero.
  row_.assign(rowBytes_, 0);
  // Setting the full length at once lets the rows arrive in any order.
  if (!WriteAt(fd_, head.data(), head.size(), 0) || ftruncate(fd_, off_t(size)) != 0) {
    why_ = "the disk refused it";
    return false;
  }
  return true;
}

bool BmpOut::Row(int32_t y, const uint8_t* pixels) {
  if (bits_ == 24) {
    for (int32_t x = 0; x < width_; ++x, pixels += 3) {
      uint8_t* p = &row_[size_t(x) * 3];
      p[0] = pixels[2], p[1] = pixels[1], p[2] = pixels[0];
    }
  } else {
    std::memcpy(row_.data(), pixels, size_t(width_));
  }
  return WriteFileRow(y);
}

bool BmpOut::WriteFileRow(int32_t y) {
  // The top row lies last in the file: at height 480, y = 0 goes to slot 479 and y = 479 directly
  // after the header. y must be from 0 to height - 1.
  if (!WriteAt(fd_, row_.data(), rowBytes_, offset_ + uint64_t(height_ - 1 - y) * rowBytes_)) {
    why_ = "the disk refused it";
    return false;
  }
  return true;
}

bool BmpOut::Commit() {
  // umask can be read only by setting it, so it is put back at once. mkstemp makes the file
  // private to its owner; a mask of 022 turns it into the usual 0644.
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd_, 0666 & ~mask) == 0;
  ok = close(fd_) == 0 && ok;
  // Tells the destructor that nothing is left to close or unlink.
  fd_ = -1;
  if (ok && rename(temporary_.c_str(), target_.c_str()) == 0) return true;
  unlink(temporary_.c_str());
  why_ = "the disk refused it";
  return false;
}

namespace {

// Opens both files; false after the failure line.
bool OpenBoth(BmpOut& colours, BmpOut& alpha, const char* colourPath, const char* alphaPath, int32_t w, int32_t h) {
  // When the second file cannot be opened, the first one's temporary is removed by its destructor
  // in the caller.
  if (!colours.Open(colourPath, w, h, 24)) {
    Fail("cannot write \"%s\": %s", colourPath, colours.why());
    return false;
  }
  if (alphaPath && !alpha.Open(alphaPath, w, h, 8)) {
    Fail("cannot write \"%s\": %s", alphaPath, alpha.why());
    return false;
  }
  return true;
}

// Four-byte R, G, B, A pixels into the two files' rows.
bool SplitRow(BmpOut& colours, BmpOut* alpha, const uint8_t* in, int32_t y, int32_t w) {
  // Filling the file's own row buffers directly avoids the extra copy that Row would make.
  uint8_t* bgr = colours.FileRow();
  uint8_t* a = alpha ? alpha->FileRow() : nullptr;
  for (int32_t x = 0; x < w; ++x, in += 4, bgr += 3) {
    bgr[0] = in[2], bgr[1] = in[1], bgr[2] = in[0];
    if (a) a[x] = in[3];
  }
  return colours.WriteFileRow(y) && (!alpha || alpha->WriteFileRow(y));
}

// The colours are renamed first; if that fails, the alpha file is never committed and its
// destructor discards it.
bool CommitBoth(BmpOut& colours, BmpOut* alpha, const char* colourPath, const char* alphaPath) {
  if (!colours.Commit()) return Fail("cannot write \"%s\": %s", colourPath, colours.why()), false;
  if (alpha && !alpha->Commit()) return Fail("cannot write \"%s\": %s", alphaPath, alpha->why()), false;
  return true;
}

}  // namespace

bool WriteColoursAndAlpha(QVF* pipe, const char* colourPath, const char* alphaPath) {
  int32_t w = pipe->SIZE().WIDTH(), h = pipe->SIZE().HEIGHT();
  BmpOut colours, alpha;
  if (!OpenBoth(colours, alpha, colourPath, alphaPath, w, h)) return false;
  // SplitRow reads four bytes per pixel, so rows of a type below 3 are refused before they are
  // touched.
  bool fourBytes = pipe->PIXTYP().code >= 3;
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(pipe->GETNEXTROW());
    if (!row || !fourBytes) return Fail("the keyed image has no row %d", int(y)), false;
    if (!SplitRow(colours, alphaPath ? &alpha : nullptr, row, y, w))
      return Fail("cannot write \"%s\": %s", colourPath, colours.why()), false;
  }
  return CommitBoth(colours, alphaPath ? &alpha : nullptr, colourPath, alphaPath);
}

bool WritePictureColoursAndAlpha(ICANVAS* picture, const char* colourPath, const char* alphaPath) {
  uint16_t w = picture->WIDTH(), h = picture->HEIGHT();
  IPICBUF* buffer = nullptr;
  HRESULT result = picture->MAKEPICBUF(CLSID_RGBAPACKEDMODEL, 1, &buffer);
  if (FAILED(result)) return Fail("cannot read the picture's pixels (0x%08X)", unsigned(result)), false;
  BmpOut colours, alpha;
  // From here failures clear ok instead of returning, so that the buffer is released on each path.
  bool ok = OpenBoth(colours, alpha, colourPath, alphaPath, w, h);
  std::vector<uint8_t> pixels(size_t(w) * 4 + 4);
  for (uint16_t y = 0; ok && y < h; ++y) {
    if (!buffer->COPYPIXELS(pixels.data(), 0, int16_t(y), w)) {
      ok = false;
      Fail("cannot read the picture's row %d", int(y));
    } else if (!SplitRow(colours, alphaPath ? &alpha : nullptr, pixels.data(), y, w)) {
      ok = false;
      Fail("cannot write \"%s\": %s", colourPath, colours.why());
    }
  }
  buffer->RELEASE();
  return ok && CommitBoth(colours, alphaPath ? &alpha : nullptr, colourPath, alphaPath);
}

// ---- the view painter ----

HRESULT FRAMEVIEWPAINTER::QUERYINTERFACE(REFIID id, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) {
    *out = static_cast<IUnknown*>(this);
    // The pointer handed out carries its own reference, as COM expects.
    ADDREF();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT FRAMEVIEWPAINTER::PAINTREGION(HDC dc, ICANVAS* picture, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                      int16_t sx, int16_t sy) {
  // An empty rectangle or a missing picture counts as painted.
  if (!picture || w == 0 || h == 0) return S_OK;
  return picture->PAINT(dc, x, y, w, h, sx, sy, w, h, 0);
}

POINT* FRAMEVIEWPAINTER::MAPPOINT(POINT* out, POINT in) {
  *out = in;
  return out;
}

}  // namespace limner
