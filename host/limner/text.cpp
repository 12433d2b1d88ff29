// limner text: styled stories from text files. `layout` makes one paragraph per input line, lays
// the story out on a memory DC at the page width and prints each line's first and last positions,
// box and ascent; `convert` turns text into a story block, a block back into text, or reads and
// writes a block again, by the files' extensions.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/smartheap.h"
#include "rtx.h"

namespace limner::textcmd {
int Render(const cli::Args& args);  // textrender.cpp
}

namespace {

bool ReadFile(const char* path, std::string* out) {
  // Binary mode keeps CR LF pairs and story-block bytes as they are on disk. An empty file is a
  // success with an empty string.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool WriteFile(const char* path, const void* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(bytes), std::streamsize(size));
  return bool(out);
}

// The match is case-sensitive, so "NOTES.TXT" does not end with ".txt". The length test comes
// first because s.size() - n would wrap round for a name shorter than the tail.
bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A view on a memory DC with the font library loaded, and one story on it.
struct Session {
  HDC dc = CreateCompatibleDC(0);
  RTXVIEW view;
  RTXSTORY* story = nullptr;
  bool Open() {
    if (!dc || !RtxViewOpen(&view, dc)) return false;
    story = RtxStoryCreate(&view, 0);
    return story != nullptr;
  }
  // Releases in the reverse of the order of making: the story lies on the view, and the view on
  // the DC. It also runs after a failed Open and when a UsageError is thrown past the session.
  ~Session() {
    RtxStoryDestroy(story);
    RtxViewClose(&view);
    if (dc) DeleteDC(dc);
  }
};

// One paragraph per line (CR LF or LF); false when the text passes the story's positions.
bool Fill(RTXSTORY* story, const std::string& text) {
  RTXCURSOR* c = story->head;
  size_t start = 0;
  bool first = true;
  // Checked before anything is inserted; it also makes the uint16_t cast of each line's length
  // below lossless.
  if (text.size() > 0xFFFF) return false;
  // A line break at the very end opens no further paragraph: "a\n" gives one, while "a\n\nb" gives
  // three with the middle one empty. The test of first lets empty text through once, which inserts
  // nothing.
  while (start < text.size() || first) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Only a CR right before the line's end is dropped. The end > start test keeps an empty line
    // from looking at the byte before it, which for the first line would lie outside the text.
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    // The break goes before each paragraph but the first, so none is left over after the last.
    if (!first && RtxInsertBreak(c, RTXM_PARA) != 0) return false;
    first = false;
    if (stop > start &&
        RtxInsertChars(c, reinterpret_cast<const uint8_t*>(text.data() + start), uint16_t(stop - start)) != 0)
      return false;
    start = end + 1;
    if (end >= text.size()) break;
  }
  return true;
}

// Changes style definition 0 and the page width first, then fills the story and lays it out, so
// that the positions printed come from the options given.
int Layout(const limner::cli::Args& args) {
  args.Positionals(2, 2);
  const char* in = args.Positional(1);
  std::string text;
  if (!ReadFile(in, &text)) return limner::cli::Fail("text: cannot read %s", in);
  Session s;
  if (!s.Open()) return limner::cli::Fail("text: the font library cannot be loaded");
  uint8_t rec[RTXPARASTYLE_BYTES];
  // The definition is decoded, changed and encoded again, so fields no option names keep the
  // story's own values.
  RtxGetStyleDef(s.story, 0, rec);
  RTXPARASTYLE style;
  RtxDecodeParaStyle(rec, &style);
  if (const char* face = args.OptionalText("--face")) {
    int16_t index = s.view.faceToIndex(face);
    if (index < 0) return limner::cli::Fail("text: no typeface %s", face);
    style.base.face = index;
  }
  style.base.size = args.OptionalReal("--size", 1, 1000).value_or(style.base.size);
  if (const char* align = args.OptionalText("--align")) {
    std::string a = align;
    if (a == "left") style.align = 0;
    else if (a == "centre") style.align = 1;
    else if (a == "right") style.align = 2;
    else throw limner::cli::UsageError("--align is left, centre or right");
  }
  // Unlike the size, a missing --justify does not keep the definition's value but sets 0.
  style.justify = args.OptionalReal("--justify", 0, 1).value_or(0);
  RtxEncodeParaStyle(&style, rec);
  RtxSetStyleDef(s.story, 0, rec);
  if (auto width = args.OptionalReal("--width", 0, 30000)) {
    // A copy of the current attributes, so that only the page width changes; without --width the
    // story keeps its own.
    RTXSTORYATTR a = s.story->attr;
    a.pageWidth = *width;
    uint8_t sa[RTXSTORYATTR_BYTES];
    RtxEncodeStoryAttr(&a, sa);
    RtxSetStoryAttr(s.story, sa);
  }
  if (!Fill(s.story, text)) return limner::cli::Fail("text: %s passes 65535 positions", in);
  s.story->Layout(0);
  const RTXARRAY& items = s.story->layout;
  int line = 0;
  for (uint16_t k = 0; k < items.count(); ++k) {
    const RTXLAYOUTITEM& li = items.at<RTXLAYOUTITEM>(k);
    if (li.kind != RTXL_LINE) continue;
    // Stays -1 for a line without cells, spaces or objects, which then prints as "-1--1".
    long first = -1, last = -1;
    // The layout is one flat array in which a line's items follow it up to the next line,
    // paragraph or end item. A line followed by a cell at 5, a space at 6 and a cell at 7 prints
    // 5-7.
    for (uint16_t m = uint16_t(k + 1); m < items.count(); ++m) {
      const RTXLAYOUTITEM& c = items.at<RTXLAYOUTITEM>(m);
      if (c.kind == RTXL_LINE || c.kind == RTXL_PARA || c.kind == RTXL_END) break;
      if (c.kind == RTXL_CELL || c.kind == RTXL_SPACE || c.kind == RTXL_OBJECT) {
        if (first < 0) first = long(c.data);
        last = long(c.data);
      }
    }
    std::printf("line %d: %ld-%ld box %d,%d,%d,%d ascent %d\n", ++line, first, last, li.left, li.top, li.right,
                li.bottom, li.height);
  }
  uint8_t info[RTXSTORYINFO_BYTES];
  RtxGetStoryInfo(s.story, info);
  // Reads a 16-bit word, low byte first: bytes 0x2C, 0x01 give 300.
  auto word = [&](int at) { return unsigned(info[at] | (info[at + 1] << 8)); };
  std::printf("story: %u frames, %u lines, %u cells, length %u\n", word(52), word(54), word(56), word(58));
  return 0;
}

int Convert(const limner::cli::Args& args) {
  args.Positionals(3, 3);
  std::string in = args.Positional(1), out = args.Positional(2);
  bool inText = EndsWith(in, ".txt"), inBlock = EndsWith(in, ".rtx");
  bool outText = EndsWith(out, ".txt"), outBlock = EndsWith(out, ".rtx");
  // Settled by the names alone, before any file is read or written; .txt to .txt is refused too.
  if (!(inText && outBlock) && !(inBlock && (outText || outBlock)))
    throw limner::cli::UsageError("convert takes .txt to .rtx, .rtx to .txt or .rtx to .rtx");
  std::string bytes;
  if (!ReadFile(in.c_str(), &bytes)) return limner::cli::Fail("text: cannot read %s", in.c_str());
  Session s;
  if (!s.Open()) return limner::cli::Fail("text: the font library cannot be loaded");
  if (inText) {
    if (!Fill(s.story, bytes)) return limner::cli::Fail("text: %s passes 65535 positions", in.c_str());
  } else if (bytes.size() > 0x7FFFFFFF ||
             RtxSetStory(s.story, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())) != 0) {
    return limner::cli::Fail("not a story block");
  }
  uint8_t* block = nullptr;
  uint32_t size = 0;
  bool ok;
  if (outText) {
    // CopyText reports success as true, whereas RtxGetStory below does so with 0. Both hand back a
    // block that this function must free.
    ok = s.story->CopyText(1, s.story->EndPos(), &block, &size);
  } else {
    ok = RtxGetStory(s.story, &block, &size) == 0;
  }
  if (!ok) return limner::cli::Fail("text: the story does not fit a block");
  ok = WriteFile(out.c_str(), block, size);
  // Freed before the write's result is looked at, so a failed write releases it as well.
  MemFreePtr(block);
  if (!ok) return limner::cli::Fail("text: cannot write %s", out.c_str());
  return 0;
}

int Run(const limner::cli::Args& args) {
  // A loose check, since the first argument picks the subcommand; Layout then insists on exactly
  // two and Convert on exactly three, that word included.
  args.Positionals(1, 3);
  std::string what = args.Positional(0);
  if (what == "layout") return Layout(args);
  if (what == "convert") return Convert(args);
  if (what == "render") return limner::textcmd::Render(args);
  throw limner::cli::UsageError("the first argument is layout, convert or render");
}

}  // namespace

namespace limner::commands {
// The extern matters: a const at namespace scope is otherwise private to its file. The three
// subcommands share one option list, so --size is a number to Layout but WxH to render.
extern const cli::Command text = {
    "text",
    "layout IN.txt [--face NAME] [--size N] [--width N] [--align left|centre|right] [--justify F] | convert IN OUT"
    " | render IN OUT.png [--size WxH] [--scale PCT] [--script FILE] [--story OUT.rtx]",
    "lay a text file out as a styled story, convert between text and story blocks, or render one in an editor",
    {{"--face", "NAME", "typeface of the paragraphs"},
     {"--size", "N", "size in logical units (16); for render the frame's WxH (480x320)"},
     {"--scale", "PCT", "render: the editor's scale, 25 to 1000 (100)"},
     {"--script", "FILE", "render: type, key, click, drag, wait, scroll and msg lines"},
     {"--story", "OUT.rtx", "render: write the story block the editor ends with"},
     {"--width", "N", "page width (320; 0 does not wrap)"},
     {"--align", "WHERE", "left, centre or right"},
     {"--justify", "F", "justification factor, 0 to 1"}},
    "limner text layout notes.txt --face \"DejaVu Sans\" --width 200",
    Run,
};
}  // namespace limner::commands
