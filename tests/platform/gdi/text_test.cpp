// Fonts and text: the font set against fc-list over the same folder, metrics, widths and glyph
// pixels against FreeType by the fixed rules (tests/tools/font_metrics_reference.py), face
// matching, refused requests and files, adding and removing font files, and text through the
// mapping modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fontfolder.h"
#include "gdi_fixture.h"
#include "leakcheck.h"
#include "platform/gdi.h"
#include "platform/user.h"

namespace {

using limner::testing::FontFolder;
using limner::testing::kDejaVu;
using limner::testing::kUrwOpenType;
using limner::testing::kUrwType1;

// The script measures and renders fonts independently of the GDI: its "metrics" output is compared
// as text with Measured, and its "render" command writes a bitmap to compare pixel by pixel.
const std::string kReference = std::string(LIMNER_TEST_TOOLS) + "/font_metrics_reference.py";

// Only standard output is collected and the exit status is ignored. A command that fails therefore
// shows up as empty or short text, which callers must detect by what they compare or assert.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The quotes keep the shell from splitting at spaces or expanding characters. The text itself must
// contain no single quote, since that would end the quoting early.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class Text : public limner::testing::CountedTest {
 protected:
  // The set covers what the tests need to tell apart: two weights of one family, a family present
  // only in italic, a fixed-pitch face, and one Type 1 and one CFF file.
  Text()
      : fonts_({std::string(kDejaVu) + "DejaVuSans.ttf", std::string(kDejaVu) + "DejaVuSans-Bold.ttf",
                std::string(kDejaVu) + "DejaVuSerif-Italic.ttf", std::string(kDejaVu) + "DejaVuSansMono.ttf",
                std::string(kUrwType1) + "NimbusSans-Regular.t1",
                std::string(kUrwOpenType) + "C059-Roman.otf"}) {}
  // SetUp runs after the constructor, so the counts are taken with the font folder already in
  // place.
  void SetUp() override { counts_.Take(); }
  FontFolder fonts_;
};

// The name is copied into a string because the LOGFONT it comes from belongs to the enumeration
// callback.
struct Family {
  std::string name;
  int16_t type;
  BYTE charset;
};

// A null name lists the families, and a given name lists that family's faces. The callback
// captures nothing, as a plain function pointer is required, so the result vector travels through
// the LPARAM; returning 1 asks for the next entry.
std::vector<Family> Families(const char* name = nullptr) {
  std::vector<Family> out;
  EnumFontFamilies(
      0, name,
      [](const LOGFONT* font, const TEXTMETRIC* tm, int16_t type, LPARAM data) -> int16_t {
        reinterpret_cast<std::vector<Family>*>(data)->push_back({font->lfFaceName, type, tm->tmCharSet});
        return 1;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// A negative height asks for an em of that many units and a positive one for the whole cell. Names
// that are too long are cut and still terminated, so a test that needs an unterminated name has to
// overwrite the field itself.
LOGFONT Request(const char* face, int16_t height, int16_t weight = FW_NORMAL, bool italic = false) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
  return lf;
}

// Metrics and widths of a font in the format the reference script prints.
std::string Measured(HDC dc) {
  TEXTMETRIC tm{};
  // The range 0 to 255 is inclusive, so 256 entries are needed, though only those from 32 up are
  // printed.
  int16_t widths[256];
  if (!GetTextMetrics(dc, &tm) || !GetCharWidth(dc, 0, 255, widths)) return "(no metrics)";
  std::ostringstream out;
  // The byte fields are cast to int because a stream would otherwise print them as characters.
  // Spacing and line ends matter, since the result is compared as one string.
  out << tm.tmHeight << ' ' << tm.tmAscent << ' ' << tm.tmDescent << ' ' << tm.tmInternalLeading << ' '
      << tm.tmExternalLeading << ' ' << tm.tmAveCharWidth << ' ' << tm.tmMaxCharWidth << ' ' << tm.tmWeight
      << ' ' << int(tm.tmBreakChar) << ' ' << int(tm.tmCharSet) << "\nwidths:";
  for (int c = 32; c < 256; ++c) out << ' ' << widths[c];
  out << '\n';
  return out.str();
}

TEST_F(Text, FamiliesAreFcListsTrueTypeFamilies) {
  // fontconfig takes a configuration naming only the folder from FONTCONFIG_FILE.
  std::string config = fonts_.Scratch("fonts.conf");
  // The stream is a temporary that closes at the end of this statement, so the configuration is
  // complete on disk before fc-list starts. The cache folder also lies in the scratch area, away
  // from the user's own cache.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << fonts_.folder()
                        << "</dir><cachedir>" << fonts_.Scratch("cache") << "</cachedir></fontconfig>\n";
  // The doubled backslash leaves \n for fc-list to interpret. Only the first family name of a font
  // is printed, and the set below merges faces that share it, such as DejaVu Sans regular and
  // bold.
  std::string listed = Output("FONTCONFIG_FILE=" + Quoted(config) +
                              " fc-list --format '%{family[0]}\\n' :fontformat=TrueType");
  std::set<std::string> expected;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) expected.insert(line);
  // Without this, a missing fc-list would be reported only as a puzzling difference between the
  // two sets.
  ASSERT_FALSE(expected.empty()) << "fc-list found nothing";
  std::set<std::string> truetype, others;
  for (const Family& f : Families()) (f.type & TRUETYPE_FONTTYPE ? truetype : others).insert(f.name);
  EXPECT_EQ(truetype, expected);
  EXPECT_EQ(others, (std::set<std::string>{"C059", "Nimbus Sans"}))
      << "Type 1 and CFF faces are device faces";
  // Masking must leave the type unchanged, which proves that no flag other than these two is set.
  for (const Family& f : Families())
    EXPECT_EQ(f.type & (TRUETYPE_FONTTYPE | DEVICE_FONTTYPE), f.type) << f.name;
}

TEST_F(Text, EnumeratingOneFamilyListsItsFacesAndStops) {
  // DejaVu Sans Mono is a family of its own, so a match by prefix would wrongly give three faces
  // here.
  std::vector<Family> faces = Families("dejavu sans");
  EXPECT_EQ(faces.size(), 2u) << "regular and bold, letter case ignored";
  EXPECT_TRUE(Families("No Such Family").empty());
  // The callback returns 0 on its first call, which ends the enumeration although several families
  // remain, and that 0 becomes the answer of EnumFontFamilies.
  int calls = 0;
  int16_t answer = EnumFontFamilies(
      0, nullptr,
      [](const LOGFONT*, const TEXTMETRIC*, int16_t, LPARAM data) -> int16_t {
        ++*reinterpret_cast<int*>(data);
        return 0;
      },
      reinterpret_cast<LPARAM>(&calls));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(Text, MetricsAndWidthsFollowTheFixedRules) {
  struct Case {
    const char* why;
    const char* file;
    const char* face;
    int16_t height;
    int16_t weight;
  };
  // Negative heights fix the em and positive ones the cell, so both routes to a pixel size are
  // covered. The DejaVu Serif row asks for an upright font, but the folder holds only the italic
  // file, so that face must be chosen.
  const Case cases[] = {
      {"em height", "DejaVuSans.ttf", "DejaVu Sans", -12, FW_NORMAL},
      {"cell height", "DejaVuSans.ttf", "DejaVu Sans", 20, FW_NORMAL},
      {"a height no cell fits", "DejaVuSans.ttf", "DejaVu Sans", 1, FW_NORMAL},
      {"the bold face by weight", "DejaVuSans-Bold.ttf", "DejaVu Sans", -17, FW_BOLD},
      {"fixed pitch", "DejaVuSansMono.ttf", "DejaVu Sans Mono", -9, FW_NORMAL},
      {"large", "DejaVuSerif-Italic.ttf", "DejaVu Serif", -200, FW_NORMAL},
      {"Type 1, no OS/2 table", "NimbusSans-Regular.t1", "Nimbus Sans", 30, FW_NORMAL},
      {"CFF", "C059-Roman.otf", "C059", -24, FW_NORMAL},
  };
  gdi_test::MemoryDC memory(8, 8, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    LOGFONT lf = Request(c.face, c.height, c.weight);
    HFONT font = CreateFontIndirect(&lf);
    ASSERT_NE(font, 0);
    HGDIOBJ old = SelectObject(memory.dc(), font);
    // The script opens the font file directly with the same signed height, so both the face the
    // GDI picked and the size it derived must agree with it.
    std::string expected = Output("/usr/bin/python3 " + kReference + " metrics " +
                                  Quoted(fonts_.InFolder(c.file)) + " 0 " + std::to_string(c.height));
    EXPECT_EQ(Measured(memory.dc()), expected);
    // The font must be out of the device context before it is deleted.
    SelectObject(memory.dc(), old);
    EXPECT_TRUE(DeleteObject(font));
  }
}

TEST_F(Text, TextOutPixelsAreFreeTypesMonochromeRendering) {
  // A hex escape runs on for as long as hex digits follow. Here each one is followed by t or a
  // space, so it ends after two digits.
  const std::string text = "Wave \xe9t\xe9 \x80 fi";  // accents and the euro sign: Windows-1252 bytes
  LOGFONT lf = Request("DejaVu Serif", -23);
  HFONT font = CreateFontIndirect(&lf);
  ASSERT_NE(font, 0);
  std::string pbm = fonts_.Scratch("text.pbm");
  // The reference takes its text as Latin-1 characters; the euro sign is 0x80 either way there.
  std::string latin1;
  // Bytes from 0x80 up become two UTF-8 bytes for the command line: 0xE9 gives 0xC0 | 3 = 0xC3 and
  // 0x80 | 0x29 = 0xA9. In the same way 0x80 becomes 0xC2 0x80.
  for (unsigned char c : text)
    latin1 += c < 0x80 ? std::string(1, char(c)) : std::string{char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
  Output("/usr/bin/python3 " + kReference + " render " + Quoted(fonts_.InFolder("DejaVuSerif-Italic.ttf")) +
         " 0 -23 " + Quoted(latin1) + " " + Quoted(pbm));
  std::ifstream in(pbm);
  std::string magic;
  int width = 0, height = 0;
  in >> magic >> width >> height;
  // The script's own output is dropped, so this is where a failed run is noticed: without a file
  // the magic stays empty.
  ASSERT_EQ(magic, "P1");
  // Drawing at (4, 3) leaves a margin of 4 pixels left and right and 3 above and below, where
  // stray ink would be counted as a difference.
  gdi_test::MemoryDC memory(width + 8, height + 6, 32);
  memory.Fill(RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(memory.dc(), font);
  SetTextColor(memory.dc(), RGB(0, 0, 200));
  SetBkMode(memory.dc(), TRANSPARENT);
  DWORD extent = GetTextExtent(memory.dc(), text.data(), int16_t(text.size()));
  EXPECT_EQ(LOWORD(extent), width);
  EXPECT_EQ(HIWORD(extent), height);
  ASSERT_TRUE(TextOut(memory.dc(), 4, 3, text.data(), int16_t(text.size())));
  platform::testing::Pixels pixels = memory.pixels();
  int differing = 0, ink = 0;
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      int expected = 0;
      // The file's values come row by row, left to right, and are read only inside the text
      // rectangle. The loops must therefore keep y outside and x inside; outside the rectangle 0
      // is expected.
      if (x >= 4 && y >= 3 && x < width + 4 && y < height + 3) in >> expected;
      // The text colour RGB(0, 0, 200) reads back as 0x0000C8, because Pixels holds red in the
      // high byte.
      bool drawn = pixels.At(x, y) == 0x0000C8;
      ink += drawn;
      if (drawn != (expected == 1)) ++differing;
      // A pixel without ink must be pure white, which rules out smoothed edges in between.
      if (!drawn) {
        EXPECT_EQ(pixels.At(x, y), 0xFFFFFFu);
      }
    }
  }
  // A blank drawing and a blank reference would agree perfectly, so some ink is demanded as well.
  EXPECT_GT(ink, 100);
  EXPECT_EQ(differing, 0);
  SelectObject(memory.dc(), old);
  DeleteObject(font);
}

TEST_F(Text, OpaqueBackgroundAdvancesAndClipping) {
  LOGFONT lf = Request("DejaVu Sans Mono", -10);
  HFONT font = CreateFontIndirect(&lf);
  gdi_test::MemoryDC memory(60, 20, 32);
  memory.Fill(RGB(0, 255, 0));
  HGDIOBJ old = SelectObject(memory.dc(), font);
  TEXTMETRIC tm;
  GetTextMetrics(memory.dc(), &tm);
  SetBkColor(memory.dc(), RGB(255, 0, 0));
  ASSERT_EQ(GetBkMode(memory.dc()), OPAQUE);
  // Three advances of 10 pixels make a background 30 wide, and the clip rectangle below cuts it at
  // x = 15, in the middle of the second letter's cell.
  const int16_t advances[] = {10, 10, 10};
  RECT clip{0, 0, 15, 20};
  ASSERT_TRUE(ExtTextOut(memory.dc(), 0, 0, ETO_CLIPPED, &clip, "lll", 3, advances));
  platform::testing::Pixels p = memory.pixels();
  // The cell is filled as far as the advances reach, and the rectangle clips it.
  EXPECT_EQ(p.At(14, tm.tmHeight - 1), 0xFF0000u);
  // The right edge of the rectangle is exclusive: 14 is the last column painted and 15 keeps the
  // green fill.
  EXPECT_EQ(p.At(15, 1), 0x00FF00u) << "clipped";
  EXPECT_EQ(p.At(5, tm.tmHeight), 0x00FF00u) << "below the cell";
  int inkColumns = 0;
  for (int x = 0; x < 15; ++x) {
    bool any = false;
    // Black is the default text colour, and the background is red, so a zero pixel can only be
    // ink.
    for (int y = 0; y < tm.tmHeight; ++y) any |= p.At(x, y) == 0;
    inkColumns += any;
  }
  EXPECT_GT(inkColumns, 1) << "two letters, ten pixels apart";
  SelectObject(memory.dc(), old);
  DeleteObject(font);
}

TEST_F(Text, MatchingAndRefusedRequests) {
  // Weight and style pick the face within a family; an unknown family gets fontconfig's choice.
  struct Case {
    const char* face;
    int16_t weight;
    int16_t expectedWeight;
  };
  // Weight 0 gives the regular face and 900 the bold one, the heaviest there is. 550 lies 150 from
  // both 400 and 700, and the tie goes to the lighter face.
  for (const Case& c :
       {Case{"DEJAVU SANS", 0, 400}, Case{"DejaVu Sans", 900, 700}, Case{"DejaVu Sans", 550, 400}}) {
    LOGFONT lf = Request(c.face, -12, c.weight);
    HFONT font = CreateFontIndirect(&lf);
    ASSERT_NE(font, 0) << c.face;
    HDC dc = GetDC(0);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(dc, &tm));
    EXPECT_EQ(tm.tmWeight, c.expectedWeight) << c.face << " " << c.weight;
    // Despite its name, TMPF_FIXED_PITCH is set for fonts of variable pitch, so it belongs here
    // for DejaVu Sans.
    EXPECT_EQ(tm.tmPitchAndFamily, TMPF_TRUETYPE | TMPF_VECTOR | TMPF_FIXED_PITCH);
    SelectObject(dc, old);
    ReleaseDC(0, dc);
    DeleteObject(font);
  }
  LOGFONT unknown = Request("Nothing Like It", -12);
  HFONT fallback = CreateFontIndirect(&unknown);
  EXPECT_NE(fallback, 0);
  DeleteObject(fallback);

  struct Bad {
    const char* why;
    int16_t height;
    bool unterminated;
  };
  for (const Bad& b : {Bad{"height 0", 0, false}, Bad{"past 16384", 16385, false},
                       Bad{"below -16384", -16385, false}, Bad{"a name of 32 bytes", -12, true}}) {
    LOGFONT lf = Request("DejaVu Sans", b.height);
    // Filling the whole field leaves no terminator, and the request must be refused instead of
    // reading past the name.
    if (b.unterminated) std::memset(lf.lfFaceName, 'A', sizeof lf.lfFaceName);
    EXPECT_EQ(CreateFontIndirect(&lf), 0) << b.why;
  }
  // This is the accepted limit itself; one further, at -16385, was refused above.
  LOGFONT largest = Request("DejaVu Sans", -16384);
  HFONT big = CreateFontIndirect(&largest);
  EXPECT_NE(big, 0) << "16384 pixels is still a size";
  DeleteObject(big);
}

TEST_F(Text, AddingAndRemovingFontFiles) {
  std::string serif = fonts_.Spare(std::string(kDejaVu) + "DejaVuSerif.ttf");
  std::string notFont = fonts_.Scratch("notes.ttf");
  std::ofstream(notFont) << "not a font at all";
  uint32_t version = platform::testing::FontSetVersion();
  EXPECT_EQ(AddFontResource(notFont.c_str()), 0) << "FreeType refuses it";
  EXPECT_EQ(AddFontResource("/no/such/file.ttf"), 0);
  EXPECT_EQ(platform::testing::FontSetVersion(), version) << "a refused file changes nothing";

  LOGFONT lf = Request("DejaVu Sans", -14);
  // The font is created while its file is still in the set, so that it can be checked after the
  // removal.
  HFONT kept = CreateFontIndirect(&lf);
  EXPECT_EQ(AddFontResource(serif.c_str()), 1);
  EXPECT_EQ(AddFontResource(serif.c_str()), 1) << "a file already there answers its faces again";
  // The two faces are the folder's italic and the added regular one; adding the same file twice
  // did not list it twice.
  EXPECT_EQ(Families("DejaVu Serif").size(), 2u);
  // The family has two files, and both have to go before it disappears from the enumeration.
  EXPECT_TRUE(RemoveFontResource(fonts_.InFolder("DejaVuSans.ttf").c_str()));
  EXPECT_TRUE(RemoveFontResource(fonts_.InFolder("DejaVuSans-Bold.ttf").c_str()));
  EXPECT_FALSE(RemoveFontResource(fonts_.InFolder("DejaVuSans.ttf").c_str())) << "already out";
  EXPECT_TRUE(Families("DejaVu Sans").empty());
  // A font made before keeps its face.
  HDC dc = GetDC(0);
  HGDIOBJ old = SelectObject(dc, kept);
  TEXTMETRIC tm;
  EXPECT_TRUE(GetTextMetrics(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 17);
  SelectObject(dc, old);
  ReleaseDC(0, dc);
  EXPECT_TRUE(DeleteObject(kept));
  EXPECT_EQ(AddFontResource(fonts_.InFolder("DejaVuSans.ttf").c_str()), 1)
      << "a removed folder face comes back";
  EXPECT_EQ(Families("DejaVu Sans").size(), 1u);
  // One removal is enough although the file was added twice, so additions are not counted. The
  // italic from the folder stays.
  EXPECT_TRUE(RemoveFontResource(serif.c_str()));
  EXPECT_EQ(Families("DejaVu Serif").size(), 1u);
}

TEST_F(Text, FontsFollowTheMappingMode) {
  gdi_test::MemoryDC memory(100, 80, 32);
  HDC dc = memory.dc();
  LOGFONT lf = Request("DejaVu Sans", -20);
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRIC text{};
  GetTextMetrics(dc, &text);
  int16_t textWidth[1];
  GetCharWidth(dc, 'W', 'W', textWidth);
  // Twice as large on the device: the font is realised at 40 pixels and measured back in logical units.
  SetMapMode(dc, MM_ANISOTROPIC);
  // The extents can be set only after leaving MM_TEXT, which ignores them. A ratio of 2 to 1 makes
  // one logical unit two device pixels.
  SetWindowExt(dc, 1, 1);
  SetViewportExt(dc, 2, 2);
  TEXTMETRIC scaled{};
  GetTextMetrics(dc, &scaled);
  // MM_TEXT has to be back before the comparison font is measured, so that -40 means 40 device
  // pixels and is not doubled again.
  SetMapMode(dc, MM_TEXT);
  LOGFONT big = Request("DejaVu Sans", -40);
  HFONT bigFont = CreateFontIndirect(&big);
  SelectObject(dc, bigFont);
  TEXTMETRIC device{};
  GetTextMetrics(dc, &device);
  // Going back to logical units halves and rounds a half up: a device height of 47 would give 24.
  EXPECT_EQ(scaled.tmHeight, (device.tmHeight + 1) / 2);
  EXPECT_EQ(scaled.tmAscent, (device.tmAscent + 1) / 2);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteObject(bigFont);
}

TEST(MapModes, ConversionsExtentsAndClipBox) {
  // Declared before the memory device context, the check is destroyed after it, when that context
  // has already been released.
  limner::testing::LeakCheck counts;
  gdi_test::MemoryDC memory(200, 100, 32);
  HDC dc = memory.dc();
  EXPECT_EQ(GetMapMode(dc), MM_TEXT);
  EXPECT_EQ(SetWindowExt(dc, 5, 5), MAKELONG(1, 1)) << "MM_TEXT keeps its extents";
  EXPECT_EQ(GetWindowExt(dc), MAKELONG(1, 1));
  EXPECT_EQ(SetMapMode(dc, MM_ANISOTROPIC), MM_TEXT);
  SetWindowOrg(dc, 10, 0);
  SetWindowExt(dc, 3, 4);
  // The negative extent turns the y axis over, so logical -1 becomes -1 * -8 / 4 = 2 on the
  // device.
  SetViewportExt(dc, 2, -8);
  POINT p[2] = {{16, 3}, {10, -1}};
  ASSERT_TRUE(LPtoDP(dc, p, 2));
  EXPECT_EQ(p[0].x, 4);   // (16 - 10) * 2 / 3
  EXPECT_EQ(p[0].y, -6);  // 3 * -8 / 4
  EXPECT_EQ(p[1].y, 2);
  // The way back applies the inverse: 4 * 3 / 2 + 10 = 16, and -6 * 4 / -8 = 3.
  ASSERT_TRUE(DPtoLP(dc, p, 2));
  EXPECT_EQ(p[0].x, 16);
  EXPECT_EQ(p[0].y, 3);
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.right, 310);  // 200 device pixels are 300 logical units
  // Device row 100 is 100 * 4 / -8 = -50. As the axis is turned over, the box is put in order so
  // that its top is still the smaller value.
  EXPECT_EQ(box.top, -50);
  EXPECT_EQ(box.bottom, 0);
  // Isotropic: the viewport is narrowed on the axis that would scale more.
  SetMapMode(dc, MM_ISOTROPIC);
  SetWindowExt(dc, 100, 100);
  // The scales would be 200 / 100 = 2 across and 50 / 100 = 0.5 down. The smaller one wins, so the
  // width is cut to 50. The window extent has to be set first, as it enters this calculation.
  SetViewportExt(dc, 200, 50);
  EXPECT_EQ(GetViewportExt(dc), MAKELONG(50, 50));
  SetMapMode(dc, MM_LOENGLISH);
  POINT inch{100, 100};
  LPtoDP(dc, &inch, 1);
  EXPECT_EQ(inch.x, 86);  // (100 - 10) x 96 / 100: the window origin stays across modes
  EXPECT_EQ(inch.y, -96);
  // The mapping modes run from 1 to 8, so 9 is refused with 0.
  EXPECT_EQ(SetMapMode(dc, 9), 0);
  EXPECT_EQ(GetClipBox(0, &box), ERROR);
}

TEST(SystemMetrics, DoubleByteSetting) {
  platform::SetDBCSEnabled(false);
  EXPECT_EQ(GetSystemMetrics(SM_DBCSENABLED), 0);
  EXPECT_FALSE(IsDBCSLeadByte(0x81));
  platform::SetDBCSEnabled(true);
  EXPECT_EQ(GetSystemMetrics(SM_DBCSENABLED), 1);
  // These are the first and last bytes of the two lead ranges; the next line tries their direct
  // neighbours and a plain letter.
  for (int b : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_TRUE(IsDBCSLeadByte(BYTE(b))) << b;
  for (int b : {0x80, 0xA0, 0xDF, 0xFD, 0x41}) EXPECT_FALSE(IsDBCSLeadByte(BYTE(b))) << b;
  // The setting outlives the test, so it is turned off again for whatever runs next.
  platform::SetDBCSEnabled(false);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
}

}  // namespace
