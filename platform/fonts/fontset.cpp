// The font set: a private fontconfig configuration over the set's folders and added files, its
// faces opened in FreeType and checked (scalable, a name that fits, a Windows-1252 or symbol map),
// grouped into families; the matching of requests, cached per set version; sizes with the fixed
// metric rules; and monochrome glyph rendering.
#include "fontset.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/testing.h"

namespace platform::fonts {
namespace {

// Windows-1252 bytes 0x80-0x9F; the five it leaves undefined stay where they are.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only bytes 0x80 to 0x9F differ between Windows-1252 and Unicode, so 0x80 gives 0x20AC through
// the table while 0x41 and 0xE9 stand for themselves.
uint32_t Unicode(BYTE c) { return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c; }

// Folds ASCII letters only, whatever the locale. Bytes above 0x7F stay as they are, so names that
// differ in an accented letter's case count as different.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string Lowered(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

// The resolved path is a file's identity throughout: added, removed, known and Face::file hold
// this form, so links and relative spellings of one file compare equal. Empty when the file cannot
// be resolved.
std::string RealPath(const char* path) {
  char* r = realpath(path, nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

// Everything the set is built from and the set itself. Changes raise version and do no other work.
// Current() rebuilds when builtVersion lags behind, and since they start at 1 and 0 the first use
// builds.
struct State {
  FT_Library library = nullptr;
  bool settingMade = false;
  std::string folders;             // the setting, when made
  std::vector<std::string> added;  // real paths, in the order added
  std::set<std::string> removed;   // real paths of folder faces taken out
  uint32_t version = 1;
  uint32_t builtVersion = 0;
  std::unique_ptr<Set> current;
  // Weak, so this map never keeps a face open by itself. A face lives as long as a set, a cached
  // match or a font holds it.
  std::map<std::pair<std::string, int>, std::weak_ptr<Face>> known;  // faces kept across builds
  FcConfig* config = nullptr;  // the set's own, empty configuration that matching runs in
  std::map<std::string, std::shared_ptr<Face>> matches;  // per version
};

State& St() {
  static auto* s = new State;  // never destroyed: fonts may be released during exit
  return *s;
}

FT_Library Library() {
  State& s = St();
  // A failed start leaves library null, so the next call tries again.
  if (!s.library && FT_Init_FreeType(&s.library) != 0) s.library = nullptr;
  return s.library;
}

// Empty entries are dropped: "a::b:" gives a and b. The last entry ends at list.size(), which puts
// start past the end and stops the loop.
std::vector<std::string> SplitFolders(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    if (!entry.empty()) out.push_back(entry);
    start = end + 1;
  }
  return out;
}

// Reads what the set needs of a face; false when the face cannot be in the set.
bool Examine(Face& f) {
  FT_Face ft = f.ft;
  if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) return false;
  FT_ULong length = 0;
  // With a null buffer FreeType only reports the table's length, so this tests for glyf outlines
  // without reading them. A scalable face with other outlines stays usable but is not marked
  // truetype.
  f.truetype = FT_Load_Sfnt_Table(ft, TTAG_glyf, 0, nullptr, &length) == 0;
  f.fixedPitch = FT_IS_FIXED_WIDTH(ft);
  f.italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  f.unitsPerEm = ft->units_per_EM;
  f.lineHeight = ft->height;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF. The ascent and descent then come from
  // the face's general metrics, where the descender is negative below the baseline and so changes
  // sign here.
  if (os2 && os2->version != 0xFFFF) {
    f.ascent = os2->usWinAscent;
    f.descent = os2->usWinDescent;
    f.averageWidth = os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : 0;
    f.weight = os2->usWeightClass ? int16_t(std::min<int>(os2->usWeightClass, 1000)) : 400;
  } else {
    f.ascent = std::max<int32_t>(ft->ascender, 0);
    f.descent = std::max<int32_t>(-ft->descender, 0);
    f.weight = (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  }
  // A positive sum makes every cell at least one pixel high, which the search in PixelsFor depends
  // on.
  if (f.ascent + f.descent <= 0) return false;
  if (FT_Select_Charmap(ft, FT_ENCODING_UNICODE) == 0) {
    f.charset = ANSI_CHARSET;
    // All 256 glyph indices are looked up once here, so SizeOf and Render need no character map
    // later. Index 0 is the face's missing-glyph shape.
    for (int c = 0; c < 256; ++c) f.glyphs[c] = FT_Get_Char_Index(ft, Unicode(BYTE(c)));
  } else if (FT_Select_Charmap(ft, FT_ENCODING_MS_SYMBOL) == 0) {
    f.charset = SYMBOL_CHARSET;
    for (int c = 0; c < 256; ++c) {
      // Symbol fonts usually place their characters at 0xF000 plus the byte, so 0x41 is tried as
      // 0xF041 first and as plain 0x41 only when that has no glyph.
      f.glyphs[c] = FT_Get_Char_Index(ft, 0xF000u + FT_ULong(c));
      if (!f.glyphs[c]) f.glyphs[c] = FT_Get_Char_Index(ft, FT_ULong(c));
    }
  } else {
    return false;  // no Windows-1252 map
  }
  return true;
}

// Gives an open face back when file, index, family, size and modification time all agree, which
// also keeps the sizes already cached in it. Otherwise it opens a new one. Null when the file is
// gone or the face fails Examine; the Face destructor then closes it.
std::shared_ptr<Face> OpenFace(const std::string& file, int index, const std::string& family) {
  State& s = St();
  auto key = std::make_pair(file, index);
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return nullptr;
  // A face already open is taken again while its file is the same one as then.
  if (auto it = s.known.find(key); it != s.known.end())
    if (auto kept = it->second.lock();
        kept && kept->family == family && kept->fileSize == int64_t(st.st_size) &&
        kept->fileTime == int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
      return kept;
  FT_Library library = Library();
  if (!library) return nullptr;
  auto face = std::make_shared<Face>();
  face->file = file;
  face->index = index;
  face->family = family;
  face->fileSize = int64_t(st.st_size);
  face->fileTime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (FT_New_Face(library, file.c_str(), index, &face->ft) != 0) {
    // Cleared so that the destructor does not hand FreeType a face that was never opened.
    face->ft = nullptr;
    return nullptr;
  }
  if (!Examine(*face)) return nullptr;
  s.known[key] = face;
  return face;
}

// The font files of a folder and the folders below it, in name order.
void FilesOf(const std::string& folder, std::vector<std::string>& files, int depth = 0) {
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& path : entries) {
    if (std::filesystem::is_directory(path, error)) {
      // The depth limit also ends the descent when a linked folder leads back to one of its
      // parents.
      if (depth < 16) FilesOf(path.string(), files, depth + 1);
    } else if (std::filesystem::is_regular_file(path, error)) {
      files.push_back(path.string());
    }
  }
}

// The patterns of the set: fontconfig's scan of every file of the folders and of the added files
// (no cache is read or written), or the system configuration's fonts plus the added files.
FcFontSet* ScanPatterns(const State& s) {
  FcFontSet* patterns = FcFontSetCreate();
  if (!patterns) return nullptr;
  std::string folders;
  bool system = false;
  // A setting that was made wins even when it is empty, leaving only the added files. The
  // environment variable counts only when it is not empty, and the system's fonts come last.
  if (s.settingMade) {
    folders = s.folders;
  } else if (const char* env = std::getenv("LIMNER_FONT_DIR"); env && env[0]) {
    folders = env;
  } else {
    system = true;
  }
  std::vector<std::string> files;
  if (system) {
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
      if (FcFontSet* fonts = FcConfigGetFonts(config, FcSetSystem))
        for (int i = 0; i < fonts->nfont; ++i)
          if (FcPattern* copy = FcPatternDuplicate(fonts->fonts[i]); copy && !FcFontSetAdd(patterns, copy))
            FcPatternDestroy(copy);
      FcConfigDestroy(config);
    }
  }
  for (const std::string& folder : SplitFolders(folders)) FilesOf(folder, files);
  for (const std::string& file : s.added) files.push_back(file);
  for (const std::string& file : files) {
    int count = 0;
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), unsigned(-1), nullptr, &count,
                       patterns);
  }
  return patterns;
}

// Builds a complete new set before replacing the old one. Until then s.current keeps its faces
// alive, so OpenFace can find unchanged ones through the weak entries in known instead of opening
// them again.
void Rebuild() {
  State& s = St();
  auto set = std::make_unique<Set>();
  set->version = s.version;
  s.matches.clear();
  if (FcFontSet* fonts = ScanPatterns(s)) {
    std::set<std::pair<std::string, int>> seen;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcPattern* p = fonts->fonts[i];
      FcChar8* file = nullptr;
      FcChar8* family = nullptr;
      int index = 0;
      if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
          FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch)
        continue;
      FcPatternGetInteger(p, FC_INDEX, 0, &index);
      // The upper 16 bits of an index number the instance: 0x10001 is instance 1 of face 1, while
      // plain face 1 is 1.
      if (index < 0 || index > 0xFFFF) continue;  // named instances of variable faces
      std::string name(reinterpret_cast<const char*>(family));
      // A LOGFONT face name has 32 characters including its closing zero, so a longer name could
      // not be asked for in full.
      if (name.empty() || name.size() > 31) continue;
      std::string path = RealPath(reinterpret_cast<const char*>(file));
      // The insert comes last, so only files not taken out are recorded. A face reached twice,
      // through overlapping folders or a link, is kept once.
      if (path.empty() || s.removed.count(path) || !seen.insert({path, index}).second) continue;
      std::shared_ptr<Face> face = OpenFace(path, index, name);
      if (!face) continue;
      // These values stay when the pattern has no single integer for weight or slant.
      int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
      FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
      FcPatternGetInteger(p, FC_SLANT, 0, &slant);
      face->fcWeight = weight;
      face->fcSlant = slant;
      set->faces.push_back(face);
    }
    FcFontSetDestroy(fonts);
  }
  // Families by name, letter case ignored; the first spelling met names the family.
  std::map<std::string, size_t> byName;
  for (const auto& face : set->faces) {
    std::string key = Lowered(face->family);
    auto it = byName.find(key);
    if (it == byName.end()) {
      // The map holds positions, not pointers, because push_back may move the families. The
      // positions hold only until the families are sorted below.
      it = byName.emplace(key, set->families.size()).first;
      set->families.push_back(Family{face->family, {}, false});
    }
    Family& family = set->families[it->second];
    family.faces.push_back(face);
    family.truetype = family.truetype || face->truetype;
  }
  for (Family& family : set->families)
    std::stable_sort(family.faces.begin(), family.faces.end(), [](const auto& a, const auto& b) {
      return a->italic != b->italic ? !a->italic : a->weight < b->weight;
    });
  std::sort(set->families.begin(), set->families.end(), [](const Family& a, const Family& b) {
    std::string x = Lowered(a.name), y = Lowered(b.name);
    return x != y ? x < y : a.name < b.name;
  });
  s.current = std::move(set);
  s.builtVersion = s.version;
  // Faces no longer in any set or font go.
  for (auto it = s.known.begin(); it != s.known.end();)
    it = it->second.expired() ? s.known.erase(it) : std::next(it);
}

void Changed() { ++St().version; }

int64_t CeilDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }
int64_t RoundDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b / 2) / b; }

// Ascent and descent are rounded up separately, so neither part is cut. With ascent 1854, descent
// 434 and 2048 units per em, 16 pixels give 14.48 and 3.39, so 15 + 4 = 19, where rounding the sum
// would give 18.
int CellHeight(const Face& f, int ppem) {
  return int(CeilDiv(int64_t(f.ascent) * ppem, f.unitsPerEm) +
             CeilDiv(int64_t(f.descent) * ppem, f.unitsPerEm));
}

}  // namespace

Face::~Face() {
  if (ft) FT_Done_Face(ft);
}

// The face nearest to upright 400. Any italic costs 10000, so a 700 upright (300) beats a 400
// italic. Ties keep the earlier face. Needs a family with at least one face, which Rebuild ensures
// by creating a family only for a face.
const std::shared_ptr<Face>& Family::Representative() const {
  const std::shared_ptr<Face>* best = &faces.front();
  for (const auto& f : faces) {
    auto score = [](const Face& x) { return (x.italic ? 10000 : 0) + std::abs(x.weight - 400); };
    if (score(*f) < score(**best)) best = &f;
  }
  return *best;
}

// The only place a rebuild starts. The reference lasts until a later call rebuilds, so callers
// that keep a face hold its shared_ptr, not the set.
const Set& Current() {
  State& s = St();
  if (!s.current || s.builtVersion != s.version) {
    try {
      Rebuild();
    } catch (...) {
      s.current = std::make_unique<Set>();  // out of memory: an empty set until the next change
      s.current->version = s.version;
      s.builtVersion = s.version;
    }
  }
  return *s.current;
}

std::shared_ptr<Face> Match(const char* name, int16_t weight, bool italic) {
  // Must come before the cache is read: a rebuild clears the matches of the previous version.
  const Set& set = Current();
  State& s = St();
  if (weight <= 0) weight = FW_NORMAL;
  // The line break keeps the name apart from the weight, so a name ending in digits cannot form
  // another request's key.
  std::string key = Lowered(name ? name : "") + '\n' + std::to_string(weight) + (italic ? "i" : "r");
  if (auto it = s.matches.find(key); it != s.matches.end()) return it->second;
  std::shared_ptr<Face> found;
  std::string wanted = Lowered(name ? name : "");
  for (const Family& family : set.families) {
    if (Lowered(family.name) != wanted) continue;
    int best = INT_MAX;
    for (const auto& f : family.faces) {
      // Weight counts double and a wrong slant adds 1, so slant only decides between equally near
      // weights. Asked for 700 italic, a 700 upright scores 1 and a 400 italic 600, so the upright
      // face is chosen.
      int score = std::abs(f->weight - weight) * 2 + (f->italic != italic ? 1 : 0);
      if (score < best) best = score, found = f;
    }
  }
  if (!found && !set.faces.empty()) {
    // Not a family of the set: fontconfig's choice among the set's faces, each described by its
    // family, weight and slant. (Patterns are made for the match and given back after it, since
    // fontconfig keeps their values where a leak checker cannot follow them.)
    FcFontSet* candidates = FcFontSetCreate();
    FcPattern* pattern = FcPatternCreate();
    if (candidates && pattern) {
      for (const auto& f : set.faces) {
        FcPattern* p = FcPatternCreate();
        if (!p) continue;
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(f->family.c_str()));
        FcPatternAddInteger(p, FC_WEIGHT, f->fcWeight);
        FcPatternAddInteger(p, FC_SLANT, f->fcSlant);
        FcPatternAddInteger(p, FC_INDEX, candidates->nfont);  // the position in set.faces
        if (!FcFontSetAdd(candidates, p)) FcPatternDestroy(p);
      }
      if (!wanted.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
      // Fontconfig has its own weight scale, on which 400 is 80 and 700 is 200. The faces'
      // fcWeight is already on it.
      FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
      FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
      FcDefaultSubstitute(pattern);
      FcResult result;
      FcFontSet* sets[] = {candidates};
      if (!s.config) s.config = FcConfigCreate();
      if (FcPattern* match = s.config ? FcFontSetMatch(s.config, sets, 1, pattern, &result) : nullptr) {
        // The match is a new pattern, not one of the candidates, so the position stored under
        // FC_INDEX leads back to the face.
        int position = -1;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &position) == FcResultMatch && position >= 0 &&
            size_t(position) < set.faces.size())
          found = set.faces[size_t(position)];
        FcPatternDestroy(match);
      }
    }
    if (pattern) FcPatternDestroy(pattern);
    if (candidates) FcFontSetDestroy(candidates);
    if (!found) found = set.faces.front();
  }
  // An empty set caches null as well, until the next rebuild.
  s.matches[key] = found;
  return found;
}

// A negative height asks for the em itself, a positive one for the whole cell. With the
// 1854/434/2048 face, 19 gives 16 pixels, since 17 would need a cell of 20. Zero, or a height too
// small for any cell, gives 1.
int PixelsFor(const Face& face, int height) {
  if (height < 0) return std::min(-height, kMostPixels);
  // The largest em whose cell fits the height: the cell grows with the em.
  int low = 1, high = kMostPixels;
  if (CellHeight(face, 1) > height) return 1;
  while (low < high) {
    // Rounded up so that low = mid always advances; rounded down, two neighbouring values would
    // repeat forever. The cell at low fits throughout.
    int mid = low + (high - low + 1) / 2;
    if (CellHeight(face, mid) <= height) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// Measured once per pixel size and kept in the face. Null for a size out of range or one FreeType
// refuses, and nothing is cached then.
std::shared_ptr<const Size> SizeOf(Face& f, int ppem) {
  if (ppem < 1 || ppem > kMostPixels || !f.ft) return nullptr;
  if (auto it = f.sizes.find(ppem); it != f.sizes.end()) return it->second;
  if (FT_Set_Pixel_Sizes(f.ft, 0, FT_UInt(ppem)) != 0) return nullptr;
  auto size = std::make_shared<Size>();
  size->ppem = int16_t(ppem);
  int16_t widest = 0;
  for (int c = 0; c < 256; ++c) {
    int16_t w = 0;
    if (FT_Load_Glyph(f.ft, f.glyphs[c], FT_LOAD_TARGET_MONO) == 0) {
      // Advances are in 64ths of a pixel, and adding 32 rounds to the nearest: 600 gives 9 and 620
      // gives 10. A glyph that does not load keeps width 0.
      long advance = (f.ft->glyph->advance.x + 32) >> 6;
      w = int16_t(std::clamp<long>(advance, 0, INT16_MAX));
    }
    size->widths[c] = w;
    widest = std::max(widest, w);
  }
  TEXTMETRIC& tm = size->metrics;
  int64_t em = f.unitsPerEm;
  tm.tmAscent = int16_t(std::min<int64_t>(CeilDiv(int64_t(f.ascent) * ppem, em), INT16_MAX));
  tm.tmDescent = int16_t(std::min<int64_t>(CeilDiv(int64_t(f.descent) * ppem, em), INT16_MAX));
  tm.tmHeight = int16_t(std::min<int>(tm.tmAscent + tm.tmDescent, INT16_MAX));
  tm.tmInternalLeading = int16_t(tm.tmHeight - ppem);
  // What the line height leaves beyond the cell, in font units. RoundDiv turns a negative gap into
  // 0, so lines are never pulled together.
  int64_t gap = int64_t(f.lineHeight) - f.ascent - f.descent;
  tm.tmExternalLeading = int16_t(std::min<int64_t>(RoundDiv(gap * ppem, em), INT16_MAX));
  tm.tmAveCharWidth =
      f.averageWidth > 0 ? int16_t(std::min<int64_t>(RoundDiv(int64_t(f.averageWidth) * ppem, em), INT16_MAX))
                         : size->widths[int('x')];
  tm.tmMaxCharWidth = widest;
  tm.tmWeight = f.weight;
  tm.tmItalic = f.italic ? 1 : 0;
  tm.tmFirstChar = 32;
  tm.tmLastChar = 255;
  tm.tmDefaultChar = 31;
  tm.tmBreakChar = 32;
  // TMPF_FIXED_PITCH means the opposite of its name in Windows: the bit is set for variable-pitch
  // fonts.
  tm.tmPitchAndFamily =
      BYTE(TMPF_VECTOR | (f.truetype ? TMPF_TRUETYPE : 0) | (f.fixedPitch ? 0 : TMPF_FIXED_PITCH));
  tm.tmCharSet = f.charset;
  tm.tmOverhang = 0;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  f.sizes[ppem] = size;
  return size;
}

// The image's bits belong to FreeType's glyph slot, so they must be used or copied before this
// face loads another glyph, in Render or SizeOf.
bool Render(Face& f, int ppem, BYTE character, GlyphImage& image) {
  if (!f.ft || ppem < 1 || ppem > kMostPixels) return false;
  // The FreeType face holds one current size, which SizeOf or an earlier Render may have changed,
  // so it is set each time.
  if (FT_Set_Pixel_Sizes(f.ft, 0, FT_UInt(ppem)) != 0) return false;
  if (FT_Load_Glyph(f.ft, f.glyphs[character], FT_LOAD_TARGET_MONO) != 0) return false;
  FT_GlyphSlot slot = f.ft->glyph;
  // An embedded bitmap arrives already drawn; only outlines need rendering.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return false;
  const FT_Bitmap& b = slot->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_MONO || b.pitch < 0) return false;
  image.left = slot->bitmap_left;
  image.top = slot->bitmap_top;
  image.width = int(b.width);
  image.rows = int(b.rows);
  image.pitch = b.pitch;
  image.bits = b.buffer;
  return true;
}

// Returns how many faces of the file the set holds, 0 when it adds none. A file already present,
// through a folder or an earlier call, is counted but not added again.
int16_t AddFile(const char* file) {
  if (!file || !file[0]) return 0;
  State& s = St();
  std::string path = RealPath(file);
  if (path.empty()) return 0;
  FT_Library library = Library();
  FT_Face probe = nullptr;
  // Index -1 only asks whether FreeType knows the format, so a file it cannot read leaves the set
  // and its version alone.
  if (!library || FT_New_Face(library, path.c_str(), -1, &probe) != 0) return 0;
  FT_Done_Face(probe);
  // Goes through Current(), so a count after Changed() rebuilds the set first.
  auto count = [&] {
    int16_t n = 0;
    for (const auto& f : Current().faces)
      if (f->file == path) ++n;
    return n;
  };
  try {
    // Adding a folder's file that was taken out restores it. Once the mark is gone and the set is
    // rebuilt, the count below finds it without an entry in added.
    bool wasRemoved = s.removed.erase(path) > 0;
    bool isAdded = std::find(s.added.begin(), s.added.end(), path) != s.added.end();
    if (wasRemoved) Changed();
    if (int16_t n = count(); n > 0) return n;
    if (isAdded) return 0;
    s.added.push_back(path);
    Changed();
    int16_t n = count();
    if (n == 0) {  // nothing of it could be used: as if it had never been added
      s.added.pop_back();
      Changed();
    }
    return n;
  } catch (...) {
    return 0;
  }
}

// False when no face of the set comes from the file. An added file leaves the list; a folder's
// file is marked in removed, as the next scan would find it again. Fonts holding the face keep it.
bool RemoveFile(const char* file) {
  if (!file || !file[0]) return false;
  State& s = St();
  std::string path = RealPath(file);
  if (path.empty()) return false;
  bool present = false;
  for (const auto& f : Current().faces)
    if (f->file == path) present = true;
  if (!present) return false;
  try {
    auto it = std::find(s.added.begin(), s.added.end(), path);
    if (it != s.added.end()) {
      s.added.erase(it);
    } else {
      s.removed.insert(path);
    }
  } catch (...) {
    return false;
  }
  Changed();
  return true;
}

}  // namespace platform::fonts

namespace platform::testing {

// Null returns to the environment variable or the system's fonts, while an empty string means no
// folders at all. Earlier additions and removals are forgotten, and the new set is built at its
// next use.
void UseFontFolder(const char* folders) {
  auto& s = platform::fonts::St();
  s.settingMade = folders != nullptr;
  s.folders = folders ? folders : "";
  s.added.clear();
  s.removed.clear();
  ++s.version;
}

// Counts changes requested, so it may be ahead of the set last built; reading it builds nothing.
uint32_t FontSetVersion() { return platform::fonts::St().version; }

}  // namespace platform::testing
