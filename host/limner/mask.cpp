// limner mask: a picture cut by a grey mask. DEST becomes an RGBAPACKEDMODEL picture (opaque, or
// with a given alpha), MASK an ALPHA8MODEL picture of its grey levels; INTERSECTMASKPIC,
// SUBTRACTMASKPIC or ADDMASKPIC applies the mask at a place over its size, and the picture's stored
// colours go to a 24-bit BMP, its alpha, on request, to an 8-bit grey one.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "maskio.h"
#include "session.h"

namespace {

using limner::cli::Fail;

struct NamedOperation {
  const char* name;
  HRESULT (*apply)(ICANVAS*, int16_t, int16_t, uint16_t, uint16_t, ICANVAS*, int16_t, int16_t);
};
constexpr NamedOperation kOperations[] = {
    {"intersect", INTERSECTMASKPIC}, {"subtract", SUBTRACTMASKPIC}, {"add", ADDMASKPIC}};

int Run(const limner::cli::Args& args) {
  args.Positionals(3, 3);
  const char* destPath = args.Positional(0);
  const char* maskPath = args.Positional(1);
  const char* outPath = args.Positional(2);
  const char* opName = args.Text("--op");
  const NamedOperation* op = nullptr;
  for (const NamedOperation& o : kOperations)
    if (std::strcmp(o.name, opName) == 0) op = &o;
  if (!op) throw limner::cli::UsageError("--op: intersect, subtract or add");
  std::vector<int64_t> at = args.OptionalIntegers("--at", 2, -32768, 32767);
  if (at.empty()) at = {0, 0};
  auto alpha = uint8_t(args.OptionalInteger("--dest-alpha", 0, 255).value_or(255));
  const char* alphaPath = args.OptionalText("--alpha-out");

  limner::Library library;
  ICANVAS* dest = limner::RgbaPicture(destPath, alpha);
  if (!dest) return 1;
  ICANVAS* mask = limner::AlphaPicture(maskPath);
  if (!mask) {
    dest->RELEASE();
    return 1;
  }
  HRESULT result = op->apply(dest, int16_t(at[0]), int16_t(at[1]), mask->WIDTH(), mask->HEIGHT(), mask, 0, 0);
  mask->RELEASE();
  if (FAILED(result)) {
    dest->RELEASE();
    return Fail("cannot %s \"%s\" with \"%s\" (0x%08X)", op->name, destPath, maskPath, unsigned(result));
  }
  bool written = limner::WritePictureColoursAndAlpha(dest, outPath, alphaPath);
  uint16_t w = dest->WIDTH(), h = dest->HEIGHT();
  dest->RELEASE();
  if (!written) return 1;
  std::printf("%s %dx%d at %d,%d -> %s\n", op->name, int(w), int(h), int(at[0]), int(at[1]), outPath);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command mask = {
    "mask",
    "DEST MASK OUT.bmp --op intersect|subtract|add [--at X,Y] [--dest-alpha GREY] [--alpha-out A.bmp]",
    "cut a picture with a grey mask (intersect, subtract, add); write its colours and alpha as BMPs",
    {{"--op", "NAME", "intersect keeps DEST where MASK is on, subtract removes it there, add makes it opaque there"},
     {"--at", "X,Y", "where MASK's top-left corner lies on DEST, each -32768 to 32767 (default 0,0)"},
     {"--dest-alpha", "GREY", "DEST's alpha before the operation, 0 to 255 (default 255, opaque)"},
     {"--alpha-out", "A.bmp", "also write the alpha as an 8-bit grey BMP"}},
    "limner mask photo.bmp circle.bmp cut.bmp --op intersect --at 10,-5 --alpha-out cut-alpha.bmp",
    Run,
};
}  // namespace limner::commands
