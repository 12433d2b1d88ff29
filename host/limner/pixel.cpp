// limner pixel: one pixel from one colour model to another through the picture library's
// translation chain. The values are FROM's pixel in memory order (bytes, or 16-bit words for the
// models with 16-bit channels); they are written into a 1x1 FROM picture through a FROM buffer
// and read back through a TO buffer into a zeroed pixel.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "pictures.h"
#include "session.h"

namespace {

using limner::cli::Fail;

int Run(const limner::cli::Args& args) {
  args.Positionals(3, 3);
  const canvas::ModelEntry* from = limner::FindModelByName(args.Positional(0));
  if (!from) return Fail("unknown colour model \"%s\"", args.Positional(0));
  const canvas::ModelEntry* to = limner::FindModelByName(args.Positional(1));
  if (!to) return Fail("unknown colour model \"%s\"", args.Positional(1));

  ICOLORMODEL* fromModel = nullptr;
  ICOLORMODEL* toModel = nullptr;
  FINDCOLORMODEL(*from->id, &fromModel);
  FINDCOLORMODEL(*to->id, &toModel);
  bool fromWords = limner::HasWordValues(*from->id), toWords = limner::HasWordValues(*to->id);
  size_t fromBytes = fromModel->BYTECOUNT(1), toBytes = toModel->BYTECOUNT(1);
  fromModel->RELEASE();
  toModel->RELEASE();

  // The values, as many as FROM's pixel holds.
  size_t count = fromWords ? fromBytes / 2 : fromBytes;
  std::vector<uint8_t> pixel(fromBytes, 0);
  const char* text = args.Positional(2);
  for (size_t i = 0; i < count; ++i) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    long low = fromWords ? -32768 : 0, high = fromWords ? 32767 : 255;
    bool last = i + 1 == count;
    if (end == text || v < low || v > high || *end != (last ? '\0' : ','))
      throw limner::cli::UsageError("VALUES: " + std::to_string(count) + " whole numbers from " +
                                    std::to_string(low) + " to " + std::to_string(high) + " for " + from->name);
    if (fromWords) {
      auto w = int16_t(v);
      std::memcpy(&pixel[2 * i], &w, 2);
    } else {
      pixel[i] = uint8_t(v);
    }
    text = end + 1;
  }

  limner::Library library;
  ICANVAS* picture = nullptr;
  HRESULT result = MAKEPICTURE(*from->id, 0x00010001, &picture);
  if (FAILED(result)) {
    if (picture) picture->RELEASE();
    return Fail("cannot make a %s picture (0x%08X)", from->name, unsigned(result));
  }
  IPICBUF* writer = nullptr;
  IPICBUF* reader = nullptr;
  result = picture->MAKEPICBUF(*from->id, 0, &writer);
  bool written = SUCCEEDED(result) && writer->PUTPIXEL(pixel.data(), 0, 0) != nullptr;
  if (writer) writer->RELEASE();
  if (!written) {
    picture->RELEASE();
    return Fail("cannot write a %s pixel (0x%08X)", from->name, unsigned(result));
  }
  result = picture->MAKEPICBUF(*to->id, 1, &reader);
  if (result == E_NOTIMPL) {
    picture->RELEASE();
    return Fail("no translation from %s to %s", from->name, to->name);
  }
  std::vector<uint8_t> out(toBytes, 0);
  bool read = SUCCEEDED(result) && reader->COPYPIXEL(out.data(), 0, 0) != nullptr;
  if (reader) reader->RELEASE();
  picture->RELEASE();
  if (!read) return Fail("cannot read a %s pixel (0x%08X)", to->name, unsigned(SUCCEEDED(result) ? E_OUTOFMEMORY : result));

  size_t values = toWords ? toBytes / 2 : toBytes;
  for (size_t i = 0; i < values; ++i) {
    int v;
    if (toWords) {
      int16_t w;
      std::memcpy(&w, &out[2 * i], 2);
      v = w;
    } else {
      v = out[i];
    }
    std::printf(i + 1 < values ? "%d," : "%d\n", v);
  }
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command pixel = {
    "pixel", "FROM TO V,V,...",
    "convert one pixel between two colour models (names as `limner models` lists them; values in FROM's "
    "memory order)",
    {}, "limner pixel RGBDIBMODEL HLSMODEL 0,0,255", Run,
};
}  // namespace limner::commands
