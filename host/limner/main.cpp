// limner: the host application stand-in and the project's main program. `limner COMMAND ...` runs
// one command from the table below, each starting the libraries the way the host does (HUINIT,
// then QVENTER for its task; QVEXIT and HUEXIT at the end); a bad command line prints the usage
// and exits with status 1.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/user.h"
#include "qv/huspace.h"
#include "qv/qvconvert.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilter.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvservice.h"

int RunAvi(int argc, char** argv);  // avi.cpp

namespace {

struct Command {
  const char* name;
  const char* arguments;  // shown in the usage
  const char* summary;
  int (*run)(int argc, char** argv);  // the arguments after the command's name
};

int RunSpaces(int argc, char** argv);
int RunPaint(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunConvert(int argc, char** argv);

const Command kCommands[] = {
    {"spaces", "", "print the standard colour spaces", RunSpaces},
    {"paint", "--const R,G,B --size WxH --type N OUT.png",
     "paint a constant image of pixel type N (1 bitonal, 2 gray, 3 RGB, 4 RGBA) into a window, save it",
     RunPaint},
    {"info", "FILE", "print the format, size, pixel type, colour space and compression of an image file",
     RunInfo},
    {"convert", "IN OUT [--format SHORTNAME] [--compression NAME]",
     "read IN and write it to OUT with the writer of that short name (default: by OUT's extension)",
     RunConvert},
    {"avi", "info FILE | frame FILE (--frame N | --at MS) OUT.bmp",
     "describe an AVI clip's streams, or write one of its video frames as a BMP file", RunAvi},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: limner COMMAND [ARGUMENTS...]\ncommands:\n");
  for (const Command& command : kCommands)
    std::fprintf(out, "  %-8s %-44s %s\n", command.name, command.arguments, command.summary);
}

// The imaging library for the life of a command, started as the host starts it: the reporter and
// the standard spaces, then the task's entry with a 32 MB tile budget, 16 KB checkpoint blocks
// and the built-in format modules.
class Library {
 public:
  Library() {
    HUINIT();
    QVENTER(0x2000000, 0x4000, 1);
  }
  ~Library() {
    QVEXIT();
    HUEXIT();
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

const char* KindName(int16_t kind) {
  switch (kind) {
    case HUKIND_NONVISUAL:
      return "non-visual";
    case HUKIND_BITONAL:
      return "bitonal";
    case HUKIND_PALETTE:
      return "palette";
    case HUKIND_GRAY:
      return "gray";
    case HUKIND_RGB:
      return "RGB";
    default:
      return "unknown";
  }
}

void PrintSpace(const char* label, const HUSPACE& space) {
  HUSPACEREP* rep = space.REP();
  if (!rep) {
    std::printf("%-10s (not made)\n", label);
    return;
  }
  std::printf("%-10s \"%s\"  kind %d (%s)  bands %d  %s  entries %d\n", label, rep->NAME() ? rep->NAME() : "",
              rep->KIND(), KindName(rep->KIND()), int(rep->BANDS()),
              rep->ISMAPPED() ? "mapped" : "not mapped", int(rep->ENTRYCOUNT()));
  if (!rep->ISMAPPED()) return;
  int32_t first = rep->FIRSTINDEX();
  for (int32_t i = 0; i < rep->ENTRYCOUNT(); ++i)
    std::printf("           entry %d: 0x%08X\n", int(first + i), unsigned(rep->ENTRY(first + i)));
}

void PrintSpaces() {
  PrintSpace("HUNONE", HUNONE);
  PrintSpace("HURGB", HURGB);
  PrintSpace("HUGRAY", HUGRAY);
  PrintSpace("HUBITONAL", HUBITONAL);
}

int RunSpaces(int argc, char**) {
  if (argc != 0) {
    PrintUsage(stderr);
    return 1;
  }
  Library library;
  PrintSpaces();
  return 0;
}

// ---- paint ----

// A whole decimal number in [low, high] followed by the separator (or the end when it is 0);
// advances text past both.
bool ParseNumber(const char*& text, long low, long high, char separator, long& value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  if (errno != 0 || value < low || value > high || *end != separator) return false;
  text = separator ? end + 1 : end;
  return true;
}

struct PaintRequest {
  long red = -1, green = -1, blue = -1;
  long width = 0, height = 0;
  long type = 0;
  const char* out = nullptr;
};

bool ParsePaint(int argc, char** argv, PaintRequest& request) {
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    bool hasValue = i + 1 < argc;
    if (std::strcmp(argument, "--const") == 0 && hasValue) {
      const char* text = argv[++i];
      if (!ParseNumber(text, 0, 255, ',', request.red) || !ParseNumber(text, 0, 255, ',', request.green) ||
          !ParseNumber(text, 0, 255, 0, request.blue))
        return false;
    } else if (std::strcmp(argument, "--size") == 0 && hasValue) {
      const char* text = argv[++i];
      if (!ParseNumber(text, 1, 0x7FFF, 'x', request.width) ||
          !ParseNumber(text, 1, 0x7FFF, 0, request.height))
        return false;
    } else if (std::strcmp(argument, "--type") == 0 && hasValue) {
      const char* text = argv[++i];
      if (!ParseNumber(text, 1, 4, 0, request.type)) return false;
    } else if (argument[0] != '-' && !request.out) {
      request.out = argument;
    } else {
      return false;
    }
  }
  return request.red >= 0 && request.width > 0 && request.type > 0 && request.out;
}

// The constant image in the asked pixel type: RGB types straight from the constant source, gray
// and bitonal through the colour conversion.
QVF* NewPaintSource(const PaintRequest& request) {
  QVSIZE size(int32_t(request.width), int32_t(request.height));
  QVPIXEL pixel{4, {int32_t(request.red), int32_t(request.green), int32_t(request.blue), 255}};
  QVPIXTYP type(int16_t(request.type));
  if (request.type >= 3) return NEWQVFCONST(size, type, HURGB, pixel);
  QVF* colour = NEWQVFCONST(size, QVPIXTYP(3), HURGB, pixel);
  if (!colour) return nullptr;
  QVF* converted = NEWQVFCONVERT(colour, request.type == 2 ? HUGRAY : HUBITONAL, type);
  if (!converted) delete colour;
  return converted;
}

// The logical palette an indexed painting relies on: painting sends palette indices, i / 4 for
// gray (so a 64-step gray ramp) and the index itself for bitonal pixels (black and white).
HPALETTE NewPaintPalette(long type) {
  int entries = type == 2 ? 64 : 2;
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * size_t(entries - 1));
  auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = WORD(entries);
  for (int i = 0; i < entries; ++i) {
    auto level = BYTE((i * 255 + (entries - 1) / 2) / (entries - 1));
    palette->palPalEntry[i] = PALETTEENTRY{level, level, level, 0};
  }
  return CreatePalette(palette);
}

LRESULT PaintWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}

constexpr const char* kPaintClass = "Limner Paint";

int RunPaint(int argc, char** argv) {
  PaintRequest request;
  if (!ParsePaint(argc, argv, request)) {
    PrintUsage(stderr);
    return 1;
  }
  Library library;
  QVF* source = NewPaintSource(request);
  if (!source) {
    std::fprintf(stderr, "limner: cannot make a constant image of type %ld\n", request.type);
    return 1;
  }

  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = PaintWindowProcedure;
  windowClass.lpszClassName = kPaintClass;
  RegisterClass(&windowClass);
  HWND window = CreateWindow(kPaintClass, "limner paint", WS_OVERLAPPED, 0, 0, int16_t(request.width),
                             int16_t(request.height), 0, 0, 0, nullptr);
  HDC dc = window ? GetDC(window) : HDC(0);
  bool saved = false;
  if (dc) {
    HPALETTE palette = request.type <= 2 ? NewPaintPalette(request.type) : HPALETTE(0);
    HPALETTE previous = palette ? SelectPalette(dc, palette, FALSE) : HPALETTE(0);
    if (palette) RealizePalette(dc);
    QVWINPAINT(source, dc, 0, 0, 0, 0, SRCCOPY);
    if (palette) {
      SelectPalette(dc, previous, FALSE);
      DeleteObject(palette);
    }
    ReleaseDC(window, dc);
    saved = platform::testing::SaveWindowPNG(window, request.out);
  }
  delete source;
  if (window) DestroyWindow(window);
  UnregisterClass(kPaintClass, 0);
  if (!saved) {
    std::fprintf(stderr, "limner: cannot paint into a window and save \"%s\"\n", request.out);
    return 1;
  }
  return 0;
}

// ---- info ----

// A read descriptor of the file, through the reader modules; null (after saying why on standard
// error) when no module reads it.
QVFILEDESC* OpenForReading(const char* path) {
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(path, nullptr, 0);
  if (desc && desc->ISVALID()) return desc;
  std::fprintf(stderr, "limner: no format module reads \"%s\"\n", path);
  qv::ReleaseDesc(desc);
  return nullptr;
}

int RunInfo(int argc, char** argv) {
  if (argc != 1 || argv[0][0] == '-') {
    PrintUsage(stderr);
    return 1;
  }
  Library library;
  QVFILEDESC* desc = OpenForReading(argv[0]);
  if (!desc) return 1;
  const QVSIZE& size = desc->SIZE();
  const HUSPACE& space = desc->COLORSPACE();
  std::printf("format: %s\n", desc->FORMATNAME() ? desc->FORMATNAME() : "");
  std::printf("size: %dx%d\n", int(size.WIDTH()), int(size.HEIGHT()));
  std::printf("pixel type: %s\n", qv::PixTypInfo(desc->PIXTYP()).name);
  if (space.REP() && space->ISMAPPED()) {
    std::printf("colour space: %s, %d entries\n", KindName(space->KIND()), int(space->ENTRYCOUNT()));
  } else {
    std::printf("colour space: %s\n", space.REP() ? KindName(space->KIND()) : "none");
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
  qv::ReleaseDesc(desc);
  return 0;
}

// ---- convert ----

struct ConvertRequest {
  const char* in = nullptr;
  const char* out = nullptr;
  const char* format = nullptr;
  const char* compression = nullptr;
};

bool ParseConvert(int argc, char** argv, ConvertRequest& request) {
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    bool hasValue = i + 1 < argc;
    if (std::strcmp(argument, "--format") == 0 && hasValue && !request.format) {
      request.format = argv[++i];
    } else if (std::strcmp(argument, "--compression") == 0 && hasValue && !request.compression) {
      request.compression = argv[++i];
    } else if (argument[0] != '-' && !request.in) {
      request.in = argument;
    } else if (argument[0] != '-' && !request.out) {
      request.out = argument;
    } else {
      return false;
    }
  }
  return request.in && request.out;
}

bool SameLetters(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// The short name of the first writer module whose extension list holds the file's extension, or
// null.
const char* WriterForExtension(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strrchr(slash ? slash : path, '.');
  if (!dot || !dot[1]) return nullptr;
  const char** writers = QVGETFILEMODULENAMES(1);
  for (int i = 0; writers && writers[i]; ++i) {
    // A descriptor without a file answers the module's texts.
    QVFILEDESC* probe = QVFILEDESCCONSTRUCTOR2(nullptr, writers[i], 1);
    const char* const* extensions = probe ? probe->EXTENSIONS() : nullptr;
    bool found = false;
    for (int k = 0; extensions && extensions[k] && !found; ++k) found = SameLetters(extensions[k], dot + 1);
    qv::ReleaseDesc(probe);
    if (found) return writers[i];
  }
  return nullptr;
}

// Reads IN through the read road into an image and writes the image to OUT through the write
// road. OUT is only replaced when the whole write succeeded.
int RunConvert(int argc, char** argv) {
  ConvertRequest request;
  if (!ParseConvert(argc, argv, request)) {
    PrintUsage(stderr);
    return 1;
  }
  Library library;
  QVFILEDESC* in = OpenForReading(request.in);
  if (!in) return 1;
  QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
  qv::ReleaseDesc(in);  // the image holds it
  if (!image.REP() || !image->ISVALID()) {
    std::fprintf(stderr, "limner: cannot read the pixels of \"%s\"\n", request.in);
    return 1;
  }
  const char* format = request.format ? request.format : WriterForExtension(request.out);
  if (!format) {
    std::fprintf(stderr, "limner: no writer module for the extension of \"%s\"; name one with --format\n",
                 request.out);
    return 1;
  }
  QVFILEDESC* out = QVFILEDESCCONSTRUCTOR2(request.out, format, 1);
  if (!out || !out->ISVALID()) {
    std::fprintf(stderr, "limner: no writer module \"%s\" can write \"%s\"\n", format, request.out);
    qv::ReleaseDesc(out);
    return 1;
  }
  if (request.compression && !out->SETCOMPRESSION(request.compression)) {
    std::fprintf(stderr, "limner: the %s writer cannot write compression \"%s\"\n", format,
                 request.compression);
    qv::ReleaseDesc(out);
    return 1;
  }
  int16_t written = image->WRITEFILE(out);
  qv::ReleaseDesc(out);
  if (!written) {
    std::fprintf(stderr, "limner: cannot write \"%s\"\n", request.out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stdout);
    std::printf("\n");
    return RunSpaces(0, nullptr);
  }
  for (const Command& command : kCommands)
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
  std::fprintf(stderr, "limner: unknown command \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return 1;
}
