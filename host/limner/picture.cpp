// limner picture: an image file into a picture of a colour model and out again as a BMP, a
// painting, or both: read through the read road (or, with --from-dib, a BMP's DIB handed to
// RECTFROMDIB), a picture of the image's size, a rectangle (all of it by default) taken out with
// RECTTODIB and written with a 14-byte file header, and PAINT of the whole picture into a window
// saved as a PNG. Nothing is written unless every step succeeded; the file is written beside its target
// and renamed over it, and only a regular file (or nothing) is replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cstring>
#include <strings.h>

#include "cli.h"
#include "pictures.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "qv/qvfiledesc.h"
#include "qv/qvimg.h"
#include "session.h"

namespace {

using limner::cli::Fail;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The file: "BM", the file size, two reserved words, the offset of the bits; then the header
// field by field, the colour table and the bits as the block holds them.
std::vector<uint8_t> BmpFile(const BITMAPINFO* info, const BYTE* bits) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  size_t table = size_t(reinterpret_cast<const uint8_t*>(bits) - reinterpret_cast<const uint8_t*>(info)) - 40;
  size_t image = h.biSizeImage;
  std::vector<uint8_t> out;
  out.reserve(14 + 40 + table + image);
  out.push_back('B');
  out.push_back('M');
  Put32(out, uint32_t(14 + 40 + table + image));
  Put32(out, 0);
  Put32(out, uint32_t(14 + 40 + table));
  Put32(out, h.biSize);
  Put32(out, uint32_t(h.biWidth));
  Put32(out, uint32_t(h.biHeight));
  Put16(out, h.biPlanes);
  Put16(out, h.biBitCount);
  Put32(out, h.biCompression);
  Put32(out, h.biSizeImage);
  Put32(out, uint32_t(h.biXPelsPerMeter));
  Put32(out, uint32_t(h.biYPelsPerMeter));
  Put32(out, h.biClrUsed);
  Put32(out, h.biClrImportant);
  const auto* rest = reinterpret_cast<const uint8_t*>(info) + 40;
  out.insert(out.end(), rest, rest + table);
  out.insert(out.end(), bits, bits + image);
  return out;
}

// Writes the bytes to path through a new file beside it, renamed over it at the end. Only a
// regular file is replaced (a link to one is followed and stays a link), with its permission
// bits less set-user-ID, set-group-ID and sticky; anything else is refused and left as it was.
// Answers null, or why it failed.
const char* WriteReplacing(const char* path, const std::vector<uint8_t>& bytes) {
  struct stat existing {};
  bool exists = stat(path, &existing) == 0;
  if (!exists && lstat(path, &existing) == 0) return "a link that leads nowhere";
  if (exists && !S_ISREG(existing.st_mode)) return "not a regular file";
  std::string target = path;
  if (exists) {
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return "its path cannot be followed";
    target = resolved;
  }
  std::string beside = target + ".XXXXXX";
  int fd = mkstemp(beside.data());
  if (fd < 0) return "no file can be made beside it";
  mode_t mode;
  if (exists) {
    mode = existing.st_mode & 0777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == bytes.size() && fchmod(fd, mode) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(beside.c_str(), target.c_str()) == 0) return nullptr;
  unlink(beside.c_str());
  return "the disk refused it";
}

// The raster operations --rop takes, by name.
struct NamedRop {
  const char* name;
  DWORD rop;
};
constexpr NamedRop kRops[] = {
    {"SRCCOPY", SRCCOPY},     {"SRCPAINT", SRCPAINT},       {"SRCAND", SRCAND},
    {"SRCINVERT", SRCINVERT}, {"SRCERASE", SRCERASE},       {"NOTSRCCOPY", NOTSRCCOPY},
    {"NOTSRCERASE", NOTSRCERASE}, {"MERGEPAINT", MERGEPAINT}, {"DSTINVERT", DSTINVERT},
    {"BLACKNESS", BLACKNESS}, {"WHITENESS", WHITENESS},
};

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The whole file, at most limit bytes; false when it cannot be read or is larger.
bool ReadWhole(const char* path, size_t limit, std::vector<uint8_t>& out) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  char chunk[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (out.size() + n > limit) {
      ok = false;
      break;
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  ok = ok && !std::ferror(file);
  std::fclose(file);
  return ok;
}

// A picture of the model filled from the BMP's DIB: the bytes after the 14-byte file header in
// one global block, the picture the header's size, RECTFROMDIB doing the rest. Answers 1 after
// printing why it failed.
int PictureFromDib(const char* inPath, const canvas::ModelEntry* model, ICANVAS** out) {
  std::vector<uint8_t> file;
  if (!ReadWhole(inPath, 0x7FFFFFF0u, file)) return Fail("cannot read \"%s\"", inPath);
  if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') return Fail("\"%s\" is not a BMP file", inPath);
  uint32_t offBits = Get32(file, 10);
  auto w = int32_t(Get32(file, 18)), h = int32_t(Get32(file, 22));
  if (offBits < 14 + 40 || offBits > file.size()) return Fail("\"%s\": the bits lie outside the file", inPath);
  if (w < 1 || w > 0xFFFF || h < 1 || h > 0xFFFF)
    return Fail("\"%s\" is %dx%d; pictures from DIBs are 1 to 65535 pixels a side", inPath, int(w), int(h));
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, DWORD(file.size() - 14));
  auto* block = handle ? static_cast<uint8_t*>(GlobalLock(handle)) : nullptr;
  if (!block) {
    if (handle) GlobalFree(handle);
    return Fail("no memory for the DIB of \"%s\"", inPath);
  }
  std::memcpy(block, file.data() + 14, file.size() - 14);
  ICANVAS* picture = nullptr;
  HRESULT result = MAKEPICTURE(*model->id, (uint32_t(w) << 16) | uint32_t(h), &picture);
  if (SUCCEEDED(result))
    result = picture->RECTFROMDIB(0, 0, uint16_t(w), uint16_t(h), reinterpret_cast<BITMAPINFO*>(block),
                                  block + (offBits - 14), 0, 0);
  GlobalUnlock(handle);
  GlobalFree(handle);
  if (FAILED(result)) {
    if (picture) picture->RELEASE();
    return Fail("cannot fill a %dx%d %s picture from the DIB of \"%s\" (0x%08X)", int(w), int(h), model->name,
                inPath, unsigned(result));
  }
  *out = picture;
  return 0;
}

// A picture of the model filled from any image file through the read road.
int PictureFromImage(const char* inPath, const canvas::ModelEntry* model, ICANVAS** out) {
  QVFILEDESC* in = limner::OpenForReading(inPath);
  if (!in) return 1;
  QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
  qv::ReleaseDesc(in);  // the image holds it
  if (!image.REP() || !image->ISVALID()) return Fail("cannot read the pixels of \"%s\"", inPath);
  QVSIZE size = image->SIZE();
  if (size.WIDTH() > 0xFFFF || size.HEIGHT() > 0xFFFF)
    return Fail("\"%s\" is %dx%d; pictures are at most 65535 pixels a side", inPath, int(size.WIDTH()),
                int(size.HEIGHT()));
  auto w = uint16_t(size.WIDTH()), h = uint16_t(size.HEIGHT());
  ICANVAS* picture = nullptr;
  HRESULT result = MAKEPICTURE(*model->id, (uint32_t(w) << 16) | h, &picture);
  if (FAILED(result)) {
    if (picture) picture->RELEASE();
    return Fail("cannot make a %dx%d %s picture (0x%08X)", w, h, model->name, unsigned(result));
  }
  QVF* rows = image->NEWREADCONTEXT(size, QVOFFSETORIGIN, 0, -1);
  result = rows ? picture->PASTE(rows, 0, 0, 0) : E_OUTOFMEMORY;  // PASTE takes the rows over
  if (FAILED(result)) {
    picture->RELEASE();
    return Fail("cannot put \"%s\" into a %s picture (0x%08X)", inPath, model->name, unsigned(result));
  }
  *out = picture;
  return 0;
}

LRESULT PictureWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}
constexpr const char* kPictureClass = "Limner Picture";

// PAINT of the whole picture into a window of w x h, the window saved as a PNG.
int PaintIntoWindow(ICANVAS* picture, const char* model, const char* pngPath, int16_t w, int16_t h, DWORD rop) {
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = PictureWindowProcedure;
  windowClass.lpszClassName = kPictureClass;
  RegisterClass(&windowClass);
  HWND window = CreateWindow(kPictureClass, "limner picture", WS_OVERLAPPED, 0, 0, w, h, 0, 0, 0, nullptr);
  HDC dc = window ? GetDC(window) : HDC(0);
  HRESULT result = E_FAIL;
  bool saved = false;
  if (dc) {
    result = picture->PAINT(dc, 0, 0, uint16_t(w), uint16_t(h), 0, 0, picture->WIDTH(), picture->HEIGHT(), rop);
    ReleaseDC(window, dc);
    saved = SUCCEEDED(result) && platform::testing::SaveWindowPNG(window, pngPath);
  }
  if (window) DestroyWindow(window);
  UnregisterClass(kPictureClass, 0);
  if (!dc) return Fail("cannot make a %dx%d window to paint into", int(w), int(h));
  if (FAILED(result)) return Fail("cannot paint the %s picture (0x%08X)", model, unsigned(result));
  if (!saved) return Fail("cannot write \"%s\"", pngPath);
  return 0;
}

int Run(const limner::cli::Args& args) {
  args.Positionals(1, 2);
  const char* inPath = args.Positional(0);
  const char* outPath = args.Positional(1);
  const char* name = args.Text("--model");
  const char* pngPath = args.OptionalText("--paint");
  if (!outPath && !pngPath) throw limner::cli::UsageError("an OUT.bmp, a --paint OUT.png or both");
  std::vector<int64_t> rect = args.OptionalIntegers("--rect", 4, -32768, 65535);
  if (!rect.empty() && (rect[0] > 32767 || rect[1] > 32767 || rect[2] < 1 || rect[3] < 1))
    throw limner::cli::UsageError("--rect: X and Y from -32768 to 32767, W and H from 1 to 65535");
  std::vector<int64_t> windowSize = args.OptionalIntegers("--size", 2, 1, 0x7FFF, 'x');
  const char* ropName = args.OptionalText("--rop");
  if ((!windowSize.empty() || ropName) && !pngPath) throw limner::cli::UsageError("--size and --rop go with --paint");
  DWORD rop = 0;
  if (ropName) {
    bool known = false;
    for (const NamedRop& r : kRops)
      if (strcasecmp(r.name, ropName) == 0) rop = r.rop, known = true;
    if (!known) return Fail("unknown raster operation \"%s\"", ropName);
  }
  const canvas::ModelEntry* model = limner::FindModelByName(name);
  if (!model) return Fail("unknown colour model \"%s\"", name);

  limner::Library library;
  ICANVAS* picture = nullptr;
  if (int status = args.Switch("--from-dib") ? PictureFromDib(inPath, model, &picture)
                                             : PictureFromImage(inPath, model, &picture))
    return status;
  uint16_t w = picture->WIDTH(), h = picture->HEIGHT();

  if (pngPath) {
    if (windowSize.empty() && (w > 0x7FFF || h > 0x7FFF)) {
      picture->RELEASE();
      return Fail("a %dx%d picture needs a --size of at most 32767x32767 to paint", w, h);
    }
    int16_t ww = int16_t(windowSize.empty() ? w : windowSize[0]), wh = int16_t(windowSize.empty() ? h : windowSize[1]);
    if (int status = PaintIntoWindow(picture, model->name, pngPath, ww, wh, rop)) {
      picture->RELEASE();
      return status;
    }
  }
  if (!outPath) {
    std::printf("%s %dx%d -> %s (painted)\n", model->name, int(w), int(h), pngPath);
    picture->RELEASE();
    return 0;
  }

  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  if (rect.empty()) rect = {0, 0, w, h};
  HRESULT result =
      picture->RECTTODIB(int16_t(rect[0]), int16_t(rect[1]), uint16_t(rect[2]), uint16_t(rect[3]), &info, &bits);
  picture->RELEASE();
  if (FAILED(result))
    return Fail("cannot take a DIB out of the %s picture of \"%s\" (0x%08X)", model->name, inPath, unsigned(result));
  std::vector<uint8_t> file = BmpFile(info, bits);
  int32_t dibWidth = info->bmiHeader.biWidth, dibHeight = info->bmiHeader.biHeight;
  int dibBits = info->bmiHeader.biBitCount;
  HGLOBAL block = GlobalHandle(info);
  GlobalUnlock(block);
  GlobalFree(block);

  if (const char* why = WriteReplacing(outPath, file)) return Fail("cannot write \"%s\": %s", outPath, why);
  std::printf("%s %dx%d -> %s (%d-bit)\n", model->name, int(dibWidth), int(dibHeight), outPath, dibBits);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command picture = {
    "picture", "IN [OUT.bmp] --model NAME [--rect X,Y,W,H] [--from-dib] [--paint OUT.png [--size WxH] [--rop NAME]]",
    "put an image file into a picture of a colour model; write a rectangle of it as a BMP, paint it into a "
    "window saved as a PNG, or both",
    {{"--model", "NAME", "the picture's colour model, as `limner models` lists them"},
     {"--rect", "X,Y,W,H", "the rectangle taken out (default: the whole picture)"},
     {"--from-dib", nullptr, "IN is a BMP whose DIB fills the picture itself (RECTFROMDIB)"},
     {"--paint", "OUT.png", "paint the whole picture into a window and save the window"},
     {"--size", "WxH", "the window's size, each 1 to 32767 (default: the picture's)"},
     {"--rop", "NAME", "a GDI raster operation (SRCCOPY, NOTSRCCOPY, SRCINVERT ...); default: DrawDib"}},
    "limner picture photo.bmp --from-dib --model RGBAPACKEDMODEL --paint big.png --size 640x480", Run,
};
}  // namespace limner::commands
