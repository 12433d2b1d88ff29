// limner picture: an image file into an in-memory picture of a colour model and out again as a
// BMP: read through the read road, a picture of the image's size, the rows pasted in, and a
// rectangle (all of it by default) taken out with RECTTODIB and written with a 14-byte file
// header. Nothing is written unless every step succeeded; the file is written beside its target
// and renamed over it, and only a regular file (or nothing) is replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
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

  if (const char* why = WriteReplacing(outPath, file)) return Fail("cannot write \"%s\": %s", outPath, why);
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
