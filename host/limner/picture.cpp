// limner picture: an image file into an in-memory picture of a colour model and out again as a
// BMP: read through the read road, a picture of the image's size, the rows pasted in, and a
// rectangle (all of it by default) taken out with RECTTODIB and written with a 14-byte file
// header. Nothing is written unless every step succeeded.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "pictures.h"
#include "platform/kernel.h"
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

int Run(const limner::cli::Args& args) {
  args.Positionals(2, 2);
  const char* inPath = args.Positional(0);
  const char* outPath = args.Positional(1);
  const char* name = args.Text("--model");
  std::vector<int64_t> rect = args.OptionalIntegers("--rect", 4, -32768, 65535);
  if (!rect.empty() && (rect[0] > 32767 || rect[1] > 32767 || rect[2] < 1 || rect[3] < 1))
    throw limner::cli::UsageError("--rect: X and Y from -32768 to 32767, W and H from 1 to 65535");
  const canvas::ModelEntry* model = limner::FindModelByName(name);
  if (!model) return Fail("unknown colour model \"%s\"", name);

  limner::Library library;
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
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  if (SUCCEEDED(result)) {
    if (rect.empty()) rect = {0, 0, w, h};
    result = picture->RECTTODIB(int16_t(rect[0]), int16_t(rect[1]), uint16_t(rect[2]), uint16_t(rect[3]), &info,
                                &bits);
  }
  picture->RELEASE();
  if (FAILED(result)) return Fail("cannot put \"%s\" into a %s picture and out as a DIB (0x%08X)", inPath, model->name,
                                  unsigned(result));
  std::vector<uint8_t> file = BmpFile(info, bits);
  int32_t dibWidth = info->bmiHeader.biWidth, dibHeight = info->bmiHeader.biHeight;
  int dibBits = info->bmiHeader.biBitCount;
  HGLOBAL block = GlobalHandle(info);
  GlobalUnlock(block);
  GlobalFree(block);

  FILE* out = std::fopen(outPath, "wb");
  if (!out) return Fail("cannot create \"%s\"", outPath);
  bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  written = std::fclose(out) == 0 && written;
  if (!written) {
    std::remove(outPath);
    return Fail("cannot write \"%s\"", outPath);
  }
  std::printf("%s %dx%d -> %s (%d-bit)\n", model->name, int(dibWidth), int(dibHeight), outPath, dibBits);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command picture = {
    "picture", "IN OUT.bmp --model NAME [--rect X,Y,W,H]",
    "put an image file into an in-memory picture of a colour model and write a rectangle of it as a BMP",
    {{"--model", "NAME", "the picture's colour model, as `limner models` lists them"},
     {"--rect", "X,Y,W,H", "the rectangle taken out (default: the whole picture)"}},
    "limner picture photo.bmp grey.bmp --model MONO8DIBMODEL --rect 10,10,64,48", Run,
};
}  // namespace limner::commands
