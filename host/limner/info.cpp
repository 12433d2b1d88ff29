// limner info: the read descriptor of an image file as the reader modules see it: its format,
// size, pixel type, colour space and compression, and for an animation its frame count and delay.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "qv/huspace.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfields.h"
#include "qv/qvimg.h"
#include "session.h"

namespace {

int Run(const limner::cli::Args& args) {
  args.Positionals(1, 1);
  limner::Library library;
  QVFILEDESC* desc = limner::OpenForReading(args.Positional(0));
  if (!desc) return 1;
  const QVSIZE& size = desc->SIZE();
  const HUSPACE& space = desc->COLORSPACE();
  std::printf("format: %s\n", desc->FORMATNAME() ? desc->FORMATNAME() : "");
  std::printf("size: %dx%d\n", int(size.WIDTH()), int(size.HEIGHT()));
  std::printf("pixel type: %s\n", qv::PixTypInfo(desc->PIXTYP()).name);
  if (space.REP() && space->ISMAPPED()) {
    std::printf("colour space: %s, %d entries\n", limner::KindName(space->KIND()), int(space->ENTRYCOUNT()));
  } else {
    std::printf("colour space: %s\n", space.REP() ? limner::KindName(space->KIND()) : "none");
  }
  // The descriptor names the compression of files whose tiles it decodes itself; for files read
  // row by row the format names its own (an RLE BMP, say) in field 259.
  const char* compression = desc->COMPRESSION();
  QVFIELDVALUE named{};
  if (std::strcmp(compression, QVCOMPRESSION_UNKNOWN) == 0 && desc->GETFIELD(QVFIELD_COMPRESSION, &named) &&
      named.pointer) {
    compression = static_cast<const char*>(named.pointer);
  }
  std::printf("compression: %s\n", compression);
  QVFIELDVALUE frames = qv::FieldInteger(0), delay = qv::FieldInteger(0);
  if (desc->GETFIELD(QVFIELD_FRAMECOUNT, &frames)) {
    std::printf("frames: %d\n", int(frames.integer));
    if (desc->GETFIELD(QVFIELD_FRAMEDELAY, &delay)) std::printf("delay: %d\n", int(delay.integer));
  }
  qv::ReleaseDesc(desc);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command info = {
    "info", "FILE",
    "print the format, size, pixel type, colour space and compression of an image file (and an "
    "animation's frames and delay in milliseconds)",
    {}, "limner info picture.bmp", Run,
};
}  // namespace limner::commands
