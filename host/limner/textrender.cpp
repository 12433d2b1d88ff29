// limner text render: opens a text file or story block in an editor window (a frame with both
// scroll bars on a hidden parent), drives it with a script of keys, clicks, drags, waits, scroll
// actions and editor messages, printing each line's answer and the notifications it caused, then
// paints the frame and saves it as a PNG, and on request the story block it ends with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/kernel.h"
#include "platform/smartheap.h"
#include "platform/testing.h"
#include "platform/testing_gdi.h"
#include "platform/testing_input.h"
#include "platform/user.h"
#include "rtxedit.h"

namespace limner::textcmd {
int Render(const cli::Args& args);
}

namespace {

using limner::cli::Fail;

// Binary mode keeps carriage returns and zero bytes as they are in the file, which a story block
// needs and which leaves line ends for Fill and Render to handle. An empty file succeeds with an
// empty string; a file that cannot be opened leaves *out as it was.
bool ReadAll(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Set while Render runs the script and null before and after it, so notifications from loading,
// painting or closing are not recorded.
std::vector<std::string>* g_notes = nullptr;

// Window procedure of the hidden parent, which as the frame's parent gets its WM_COMMAND. The id
// comes from wParam and the notification code from the high word of lParam, the 16-bit Windows
// packing. With no list to write to, the message goes to DefWindowProc like the rest.
LRESULT HostProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && g_notes) {
    char line[96];
    std::snprintf(line, sizeof line, "  notify WM_COMMAND id %u code 0x%04X", unsigned(wParam),
                  unsigned(HIWORD(DWORD(lParam))));
    g_notes->push_back(line);
    return 0;
  }
  return DefWindowProc(w, message, wParam, lParam);
}

// Empties the message queue without waiting for more. The guard ends the loop after 100000
// messages, so handlers that keep posting new ones cannot hang the run.
void Pump() {
  MSG m;
  for (int guard = 0; guard < 100000 && PeekMessage(&m, 0, 0, 0, PM_REMOVE | PM_NOYIELD); ++guard) DispatchMessage(&m);
}

// A grey box the script can insert with RTXINSERTEMB: its data is two words, width and height.
int16_t BoxExtent(void* data, RECT* box, int16_t* advance, int16_t*) {
  // The order must match the one in which Message fills the block: data of 40 and 20 gives a box
  // from 0,0 to 40,20 and an advance of 40.
  const int16_t* wh = static_cast<const int16_t*>(data);
  *box = RECT{0, 0, wh[0], wh[1]};
  *advance = wh[0];
  return 1;
}
// Pairs with the MemAllocPtr in Message's RTXINSERTEMB branch; a change of allocator there needs
// the same change here.
int16_t BoxFree(void* data) {
  MemFreePtr(data);
  return 1;
}

// What passes from one script line to the next: Render sets frame and boxType once and moves line
// on, and Step and Message leave the reason for a failure in error.
struct Script {
  HWND frame = 0;
  // Holds this value until RTXREGISTEREMBTYPE writes the index given to the script's box.
  WORD boxType = 0xFFFF;
  // Blank lines and # lines count too, so the number in an error matches the one a text editor
  // shows.
  int line = 0;
  std::string error;

  // Returns false so that a caller can note the reason and fail in one return statement.
  bool Bad(const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    return false;
  }
};

// Runs of white space count as one separator, so spacing is lost here; text that must keep it is
// taken from the line with Rest.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Base 0 lets a script write decimal, 0x10 for 16 or 010 for 8. Both bounds are allowed values. On
// failure *out keeps its old value, which the RTXINSERTEMB branch uses to keep its default size.
bool Number(const std::string& s, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  // The empty string needs its own test: strtol leaves end on the terminator there, so *end alone
  // would let it pass as 0.
  if (s.empty() || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Takes modifier prefixes off the front in whatever order they come, then looks up what is left.
// "Ctrl+Shift+a" gives KEY_CTRL | KEY_SHIFT and the key 'A'. The name is passed by value because
// the loop shortens it.
bool KeyOf(std::string name, UINT* key, UINT* mods) {
  *mods = 0;
  for (;;) {
    // rfind with position 0 tests for a prefix. The plus sign is part of it, so a bare "Ctrl" ends
    // the loop and is found in the table as the key VK_CONTROL.
    if (name.rfind("Ctrl+", 0) == 0) *mods |= platform::testing::KEY_CTRL, name = name.substr(5);
    else if (name.rfind("Shift+", 0) == 0) *mods |= platform::testing::KEY_SHIFT, name = name.substr(6);
    else if (name.rfind("Alt+", 0) == 0) *mods |= platform::testing::KEY_ALT, name = name.substr(4);
    else break;
  }
  struct Named {
    const char* name;
    UINT key;
  };
  static const Named names[] = {{"Enter", VK_RETURN}, {"Return", VK_RETURN}, {"Tab", VK_TAB},
                                {"Backspace", VK_BACK}, {"Delete", VK_DELETE}, {"Insert", VK_INSERT},
                                {"Home", VK_HOME},      {"End", VK_END},       {"Left", VK_LEFT},
                                {"Right", VK_RIGHT},    {"Up", VK_UP},         {"Down", VK_DOWN},
                                {"Space", VK_SPACE},    {"Escape", VK_ESCAPE}, {"PageUp", VK_PRIOR},
                                {"PageDown", VK_NEXT},  {"Shift", VK_SHIFT},   {"Ctrl", VK_CONTROL},
                                {"Alt", VK_MENU}};
  for (const Named& n : names)
    if (name == n.name) return *key = n.key, true;
  // The virtual-key codes of letters and digits equal their upper-case ASCII codes. Lower case is
  // raised to the same code below, so "a" and "A" press the same key and a capital needs Shift+.
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
    return *key = UINT(name[0]), true;
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return *key = UINT(name[0] - 'a' + 'A'), true;
  return false;
}

// Fields given as key=value into a 36-byte text attribute.
bool AttrFrom(const std::vector<std::string>& w, size_t from, RTXTEXTATTR* a, HWND frame, std::string* why) {
  (void)frame;
  // Each known key stores its value and marks the field as given: by a bit in style for weight,
  // size, face and scale, by a bit in present for the others. Fields that are not named stay
  // unmarked. An unknown key fails with its reason in *why.
  for (size_t i = from; i < w.size(); ++i) {
    size_t eq = w[i].find('=');
    if (eq == std::string::npos) return *why = "expected key=value, not " + w[i], false;
    std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
    // The colour key leaves d aside and reads v as hexadecimal, so colour=ff0000 stores 0xFF0000.
    double d = std::atof(v.c_str());
    // Italic, underline and overrule use two bits. italic=0 clears the style bit but still sets
    // 0x04 in present, which differs from leaving italic out, where present stays clear.
    if (k == "weight") a->weight = int16_t(d), a->style |= RTXP_WEIGHT;
    else if (k == "size") a->size = d, a->style |= RTXP_SIZE;
    else if (k == "face") a->face = int16_t(d), a->style |= RTXP_FACE;
    else if (k == "scale") a->scale = d, a->style |= RTXP_SCALE;
    else if (k == "italic") a->style = uint8_t((a->style & ~RTXS_ITALIC) | (d != 0 ? RTXS_ITALIC : 0)), a->present |= 0x04;
    else if (k == "underline")
      a->style = uint8_t((a->style & ~RTXS_UNDERLINE) | (d != 0 ? RTXS_UNDERLINE : 0)), a->present |= 0x08;
    else if (k == "overrule")
      a->style = uint8_t((a->style & ~RTXS_OVERRULE) | (d != 0 ? RTXS_OVERRULE : 0)), a->present |= 0x10;
    else if (k == "colour") a->colour = uint32_t(std::strtoul(v.c_str(), nullptr, 16)), a->present |= RTXP_COLOUR;
    else return *why = "unknown attribute " + k, false;
  }
  return true;
}

// Gives the text after the first words of the line with its spacing kept, dropping just the one
// separator after the last skipped word. For "type  a  b" and one word, p stops at 4 and the
// result is " a  b", with one leading space.
std::string Rest(const std::string& line, size_t words) {
  size_t p = 0;
  for (size_t i = 0; i < words; ++i) {
    // When no word is left this gives npos, the next search then gives npos as well, and the
    // result is an empty string.
    p = line.find_first_not_of(" \t", p);
    p = line.find_first_of(" \t", p);
    if (p == std::string::npos) return "";
  }
  return line.substr(p + 1);
}

// One `msg NAME ARGS...` line; the answer and what it gave back through *shown.
bool Message(Script& s, const std::string& text, const std::vector<std::string>& w, LONG* answer, std::string* shown) {
  // A chain of names: a branch checks its arguments, sends the message and stores the answer.
  // False means the script line itself cannot be run and ends the script; a refusal by the editor
  // is just a nonzero *answer, which is printed before the script goes on.
  if (w.size() < 2) return s.Bad("msg needs a message name");
  std::string name = w[1];
  // The prefix may be left out, so "msg UNDO" and "msg RTXUNDO" are the same step.
  if (name.rfind("RTX", 0) != 0) name = "RTX" + name;
  std::vector<long> n;
  // Reads count numbers after the message name into n. The range spans signed and unsigned 16-bit
  // values, and the branch casts to the one it needs: -1 passed as a WORD becomes 0xFFFF. Words
  // beyond count are ignored.
  auto nums = [&](size_t count) -> bool {
    n.clear();
    if (w.size() < 2 + count) return false;
    for (size_t i = 0; i < count; ++i) {
      long v;
      if (!Number(w[2 + i], -32768, 65535, &v)) return false;
      n.push_back(v);
    }
    return true;
  };
  HWND f = s.frame;
  char buf[256];
  // Wraps nums with the error text, for instance "RTXDELETE takes 2 numbers". A missing word and
  // one out of range give the same text.
  auto need = [&](size_t count) { return nums(count) ? true : s.Bad(name + " takes " + std::to_string(count) + " numbers"); };
  if (name == "RTXCURSORCREATE") {
    WORD id = 0;
    *answer = RTXCURSORCREATE(f, 0, &id);
    *shown = "id " + std::to_string(id);
  } else if (name == "RTXCURSORDESTROY") {
    if (!need(1)) return false;
    *answer = RTXCURSORDESTROY(f, WORD(n[0]));
  } else if (name == "RTXCURSORMOVE") {
    if (!need(3)) return false;
    *answer = RTXCURSORMOVE(f, WORD(n[0]), WORD(n[1]), WORD(n[2]));
  } else if (name == "RTXCURSORSHOW") {
    if (!need(2)) return false;
    int16_t out = 0;
    *answer = RTXCURSORSHOW(f, WORD(n[0]), int16_t(n[1]), &out);
  } else if (name == "RTXCURSORPOS") {
    if (!need(1)) return false;
    WORD a = 0, b = 0, l = 0;
    *answer = RTXCURSORPOS(f, WORD(n[0]), &a, &b, &l);
    std::snprintf(buf, sizeof buf, "start %u end %u length %u", a, b, l);
    *shown = buf;
  } else if (name == "RTXCURSORSELECT") {
    if (!need(3)) return false;
    *answer = RTXCURSORSELECT(f, WORD(n[0]), WORD(n[1]), DWORD(n[2]));
  } else if (name == "RTXINSERTCHAR") {
    // n is still empty here, so the slot that emplace_back adds is n[0] and Number writes the id
    // straight into it. The word count is tested first, which keeps w[2] and w[3] within the
    // vector.
    if (w.size() < 4 || !Number(w[2], 0, 65535, &n.emplace_back())) return s.Bad("RTXINSERTCHAR takes an id and a character");
    // A single character stands for itself, so 5 inserts the digit 5; anything longer is read as a
    // code, so 0x41 inserts A. The cast through uint8_t stops a byte above 127 from being
    // sign-extended into the high byte.
    WORD ch = w[3].size() == 1 ? WORD(uint8_t(w[3][0])) : WORD(std::strtol(w[3].c_str(), nullptr, 0));
    *answer = RTXINSERTCHAR(f, WORD(n[0]), ch);
  } else if (name == "RTXINSERTSTRING" || name == "RTXINSERTBUF") {
    long id;
    if (w.size() < 3 || !Number(w[2], 0, 65535, &id)) return s.Bad(name + " takes an id and text");
    // Skips msg, the name and the id and keeps the spacing of the text. RTXINSERTSTRING gets it as
    // a terminated string, RTXINSERTBUF with its length.
    std::string t = Rest(text, 3);
    *answer = name == "RTXINSERTSTRING" ? RTXINSERTSTRING(f, WORD(id), t.c_str())
                                        : RTXINSERTBUF(f, WORD(id), t.data(), WORD(t.size()));
  } else if (name == "RTXINSERTLINEBREAK" || name == "RTXINSERTPARABREAK" || name == "RTXINSERTPAGEBREAK" ||
             name == "RTXINSERTNONBREAKSPACE" || name == "RTXCUT" || name == "RTXCOPY" || name == "RTXPASTE") {
    if (!need(1)) return false;
    WORD id = WORD(n[0]);
    *answer = name == "RTXINSERTLINEBREAK"       ? RTXINSERTLINEBREAK(f, id)
              : name == "RTXINSERTPARABREAK"     ? RTXINSERTPARABREAK(f, id)
              : name == "RTXINSERTPAGEBREAK"     ? RTXINSERTPAGEBREAK(f, id)
              : name == "RTXINSERTNONBREAKSPACE" ? RTXINSERTNONBREAKSPACE(f, id)
              : name == "RTXCUT"                 ? RTXCUT(f, id)
              : name == "RTXCOPY"                ? RTXCOPY(f, id)
                                                 : RTXPASTE(f, id);
  } else if (name == "RTXDELETE") {
    if (!need(2)) return false;
    *answer = RTXDELETE(f, WORD(n[0]), int16_t(n[1]));
  } else if (name == "RTXUNDOSTATE" || name == "RTXREDOSTATE") {
    char state[64] = {};
    // One less than the array, so the last zero byte is outside the room offered to the call.
    WORD size = sizeof state - 1;
    *answer = name == "RTXUNDOSTATE" ? RTXUNDOSTATE(f, state, &size) : RTXREDOSTATE(f, state, &size);
    // A size other than zero is the length of a name. With size zero the first two bytes are a
    // number, low byte first: bytes 3 and 1 give 3 + 256 = 259.
    if (size) *shown = std::string("name \"") + std::string(state, size) + "\"";
    else *shown = "kind " + std::to_string(uint8_t(state[0]) | uint8_t(state[1]) << 8);
  } else if (name == "RTXUNDOBEGIN") {
    // Rest gives an empty string when no name follows, so the word count decides between passing
    // text and passing a null pointer.
    std::string t = Rest(text, 2);
    *answer = RTXUNDOBEGIN(f, w.size() > 2 ? t.c_str() : nullptr);
  } else if (name == "RTXUNDOEND") {
    *answer = RTXUNDOEND(f);
  } else if (name == "RTXUNDOPURGE") {
    *answer = RTXUNDOPURGE(f);
  } else if (name == "RTXUNDO") {
    *answer = RTXUNDO(f);
  } else if (name == "RTXREDO") {
    *answer = RTXREDO(f);
  } else if (name == "RTXGETTEXTATTR") {
    if (!need(1)) return false;
    // Attributes cross the message as a packed byte record, so a decode follows each get and an
    // encode comes before each set.
    uint8_t rec[RTXTEXTATTR_BYTES] = {};
    *answer = RTXGETTEXTATTR(f, WORD(n[0]), rec);
    RTXTEXTATTR a;
    RtxDecodeTextAttr(rec, &a);
    std::snprintf(buf, sizeof buf, "face %d weight %d size %g style 0x%02X present 0x%02X", a.face, a.weight, a.size,
                  a.style, a.present);
    *shown = buf;
  } else if (name == "RTXSETTEXTATTR") {
    long id;
    if (w.size() < 3 || !Number(w[2], 0, 65535, &id)) return s.Bad("RTXSETTEXTATTR takes an id and key=value fields");
    // Zeroed so that the fields the script does not name carry no mark. With no fields at all, a
    // null pointer is sent instead of the encoded record.
    RTXTEXTATTR a{};
    std::string why;
    if (!AttrFrom(w, 3, &a, f, &why)) return s.Bad(why);
    uint8_t rec[RTXTEXTATTR_BYTES];
    RtxEncodeTextAttr(&a, rec);
    *answer = RTXSETTEXTATTR(f, WORD(id), w.size() > 3 ? rec : nullptr);
  } else if (name == "RTXGETPARASTYLE") {
    if (!need(1)) return false;
    WORD index = 0;
    *answer = RTXGETPARASTYLE(f, WORD(n[0]), &index);
    *shown = "style " + std::to_string(index);
  } else if (name == "RTXSETPARASTYLE") {
    if (!need(2)) return false;
    *answer = RTXSETPARASTYLE(f, WORD(n[0]), WORD(n[1]));
  } else if (name == "RTXGETPARASTYLEDEF" || name == "RTXSETPARASTYLEDEF") {
    long index;
    if (w.size() < 3 || !Number(w[2], 0, 65535, &index)) return s.Bad(name + " takes a style index");
    uint8_t rec[RTXPARASTYLE_BYTES] = {};
    // Read for the set message too: changes are made to the definition as it stands, so fields the
    // script does not name go back with the values they had.
    LONG got = RTXGETPARASTYLEDEF(f, WORD(index), rec);
    RTXPARASTYLE ps;
    RtxDecodeParaStyle(rec, &ps);
    if (name == "RTXGETPARASTYLEDEF") {
      *answer = got;
      std::snprintf(buf, sizeof buf, "align %u justify %g spacing %g face %d size %g flags 0x%02X", ps.align,
                    ps.justify, ps.spacing, ps.base.face, ps.base.size, ps.flags);
      *shown = buf;
    } else {
      for (size_t i = 3; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos) return s.Bad("expected key=value, not " + w[i]);
        std::string k = w[i].substr(0, eq);
        double d = std::atof(w[i].c_str() + eq + 1);
        // The rule key changes one bit and keeps the others: flags 0x05 becomes 0x07 with rule=1
        // and stays 0x05 with rule=0.
        if (k == "align") ps.align = uint16_t(d);
        else if (k == "justify") ps.justify = d;
        else if (k == "spacing") ps.spacing = d;
        else if (k == "left") ps.leftIndent = d;
        else if (k == "right") ps.rightIndent = d;
        else if (k == "first") ps.firstIndent = d;
        else if (k == "face") ps.base.face = int16_t(d);
        else if (k == "size") ps.base.size = d;
        else if (k == "weight") ps.base.weight = int16_t(d);
        else if (k == "rule") ps.flags = uint8_t(d != 0 ? (ps.flags | 2) : (ps.flags & ~2));
        else return s.Bad("unknown style field " + k);
      }
      RtxEncodeParaStyle(&ps, rec);
      *answer = RTXSETPARASTYLEDEF(f, WORD(index), rec);
    }
  } else if (name == "RTXGETSTORYATTR" || name == "RTXSETSTORYATTR") {
    uint8_t info[RTXSTORYINFO_BYTES] = {};
    // As with paragraph styles, setting starts from the current attributes, so width=300 alone
    // leaves margins and page mode alone.
    LONG got = RTXGETSTORYATTR(f, info);
    RTXSTORYATTR a;
    RtxDecodeStoryAttr(info, &a);
    // Reads a 16-bit value, low byte first, from the raw record: bytes 0x2C 0x01 give 300. The
    // four counts printed below are taken from it this way.
    auto word = [&](int at) { return unsigned(info[at] | (info[at + 1] << 8)); };
    if (name == "RTXGETSTORYATTR") {
      *answer = got;
      std::snprintf(buf, sizeof buf, "page %gx%g mode %u frames %u lines %u cells %u length %u", a.pageWidth,
                    a.pageHeight, a.pageMode, word(52), word(54), word(56), word(58));
      *shown = buf;
    } else {
      for (size_t i = 2; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        if (eq == std::string::npos) return s.Bad("expected key=value, not " + w[i]);
        std::string k = w[i].substr(0, eq);
        double d = std::atof(w[i].c_str() + eq + 1);
        if (k == "width") a.pageWidth = d;
        else if (k == "height") a.pageHeight = d;
        else if (k == "top") a.top = d;
        else if (k == "bottom") a.bottom = d;
        else if (k == "left") a.left = d;
        else if (k == "right") a.right = d;
        else if (k == "mode") a.pageMode = uint16_t(d);
        else if (k == "flags") a.flags = uint16_t(d);
        else return s.Bad("unknown story field " + k);
      }
      // Shorter record than the info block read above: just the attributes are encoded and sent
      // back.
      uint8_t rec[RTXSTORYATTR_BYTES];
      RtxEncodeStoryAttr(&a, rec);
      *answer = RTXSETSTORYATTR(f, rec);
    }
  } else if (name == "RTXENUMLAYOUT") {
    // The callback is a plain function pointer, so its lambda can capture nothing and must count
    // in a static. That static outlives the script line, hence the reset below.
    static long count;
    count = 0;
    *answer = RTXENUMLAYOUT(f, [](const uint8_t*, DWORD) -> int16_t { ++count; return 1; }, 0);
    *shown = std::to_string(count) + " items";
  } else if (name == "RTXSHOWCARET") {
    if (!need(1)) return false;
    *answer = RTXSHOWCARET(f, WORD(n[0]));
  } else if (name == "RTXGETTEXT") {
    if (!need(2)) return false;
    // A negative count asks for an empty buffer. count carries the room in and the length out, and
    // the string is cut to it before printing.
    std::string t(size_t(n[1] < 0 ? 0 : n[1]), '\0');
    WORD count = WORD(t.size());
    *answer = RTXGETTEXT(f, WORD(n[0]), t.data(), &count);
    *shown = "\"" + t.substr(0, count) + "\"";
  } else if (name == "RTXFORMAT") {
    *answer = RTXFORMAT(f);
  } else if (name == "RTXDEFCURSORMOVE") {
    if (!need(2)) return false;
    *answer = RTXDEFCURSORMOVE(f, WORD(n[0]), WORD(n[1]));
  } else if (name == "RTXENUMSTORY") {
    // Static for the same reason as count above: the callbacks capture nothing. It points at the
    // local runs, so it is good just for the RTXENUMSTORY call below and is set anew each time.
    static std::string* out;
    std::string runs;
    out = &runs;
    // The callbacks build a sketch of the story in the order they are called: { for begin, } for
    // end, | for a paragraph, / for a separator with a nonzero rule and ^ for one without, with
    // the text as it comes.
    RTXENUMSTORYREC rec;
    rec.text = [](const char* c, uint16_t k, const RTXTEXTATTR*, void*) -> int16_t {
      out->append(c, k);
      return 1;
    };
    rec.paragraph = [](uint16_t, const RTXPARASTYLE*, void*) -> int16_t {
      out->append("|");
      return 1;
    };
    rec.begin = [](uint16_t, void*) -> int16_t { return out->append("{"), 1; };
    rec.separator = [](uint16_t rule, void*) -> int16_t { return out->append(rule ? "/" : "^"), 1; };
    rec.end = [](void*) -> int16_t { return out->append("}"), 1; };
    *answer = RTXENUMSTORY(f, &rec);
    *shown = "\"" + runs + "\"";
  } else if (name == "RTXINSERTEMB") {
    // Three numbers are enough; width and height may follow. need(5) is reached just when those
    // three cannot be read, and then fails too and leaves the error.
    if (!nums(3) && !need(5)) return false;
    long wd = 40, ht = 20;
    // Width and height count when both are given. Number leaves the default in place for a value
    // outside 1 to 1000, so 5000 20 inserts a 40 by 20 box.
    if (w.size() >= 7) Number(w[5], 1, 1000, &wd), Number(w[6], 1, 1000, &ht);
    auto* data = static_cast<int16_t*>(MemAllocPtr(4, 0));
    if (!data) return s.Bad("out of memory");
    data[0] = int16_t(wd);
    data[1] = int16_t(ht);
    if (n[1] != s.boxType) {
      // Only the script's box type takes box data; another index is passed on to be refused when
      // it names no type.
      WORD index = WORD(n[1]);
      // An index below the box's own is taken as an earlier type, whose procedures would read this
      // block as their own data. With boxType 3, indexes 0 to 2 end the script and 4 goes on to
      // the editor.
      bool known = index < s.boxType;
      if (known) {
        MemFreePtr(data);
        return s.Bad("RTXINSERTEMB inserts the box type " + std::to_string(s.boxType));
      }
    }
    *answer = RTXINSERTEMB(f, WORD(n[0]), WORD(n[1]), data, WORD(n[2]));
    // A nonzero answer means the box was not inserted, so the block is still owned here. After a
    // zero answer it belongs to the editor, which has BoxFree to release it.
    if (*answer != 0) MemFreePtr(data);
  } else if (name == "RTXSETSCALE") {
    if (!need(1)) return false;
    *answer = RTXSETSCALE(f, WORD(n[0]));
  } else if (name == "RTXGETTABSTOPS") {
    if (!need(1)) return false;
    *answer = RTXGETTABSTOPS(f, WORD(n[0]), nullptr);
  } else if (name == "RTXSETTABSTOPS") {
    long index;
    if (w.size() < 3 || !Number(w[2], 0, 65535, &index)) return s.Bad("RTXSETTABSTOPS takes an index and positions");
    // Four bytes of head and ten for each stop: three positions need 34 bytes.
    std::vector<uint8_t> block(4 + 10 * (w.size() - 3), 0);
    block[0] = uint8_t(w.size() - 3);
    block[2] = '.';
    RTXTABSTOPS tabs;
    std::vector<RTXTABSTOP> stops;
    for (size_t i = 3; i < w.size(); ++i) stops.push_back({0, std::atof(w[i].c_str())});
    tabs.count = uint16_t(stops.size());
    // Borrows the vector's storage, so it comes after the last push_back, which could move the
    // elements.
    tabs.stops = stops.data();
    RtxEncodeTabStops(&tabs, block.data());
    *answer = RTXSETTABSTOPS(f, WORD(index), block.data());
  } else if (name == "RTXSETUNDOLIMIT") {
    if (!need(1)) return false;
    *answer = RTXSETUNDOLIMIT(f, WORD(n[0]));
  } else if (name == "RTXMAKEOUT") {
    if (!need(3)) return false;
    *answer = RTXMAKEOUT(f, WORD(n[0]), WORD(n[1]), WORD(n[2]));
  } else if (name == "RTXGETSTORY") {
    uint8_t* block = nullptr;
    WORD size = 0;
    *answer = RTXGETSTORY(f, &block, &size);
    *shown = std::to_string(size) + " bytes";
    // The story comes back in global memory that the caller must free. GlobalHandle turns the
    // pointer into the handle that GlobalFree takes.
    if (block) GlobalFree(GlobalHandle(block));
  } else if (name == "RTXSETSTORY") {
    std::string bytes;
    // The length travels as a WORD, so a larger file is refused here rather than cut short.
    if (w.size() < 3 || !ReadAll(w[2].c_str(), &bytes) || bytes.size() > 0xFFFF)
      return s.Bad("RTXSETSTORY takes a readable story file of at most 65535 bytes");
    *answer = RTXSETSTORY(f, reinterpret_cast<const uint8_t*>(bytes.data()), WORD(bytes.size()));
  } else {
    return s.Bad("unknown message " + w[1]);
  }
  return true;
}

// Runs one script line. Steps without an answer of their own leave *answer at 0, and false, with
// the reason in s.error, ends the script.
bool Step(Script& s, const std::string& text, LONG* answer, std::string* shown) {
  std::vector<std::string> w = Words(text);
  *answer = 0;
  const std::string& verb = w[0];
  long a[4];
  if (verb == "type") {
    // Typed text and key presses name no window; they rely on the focus that Render gave the
    // frame.
    platform::testing::TypeText(Rest(text, 1).c_str());
  } else if (verb == "key") {
    UINT key, mods;
    if (w.size() != 2 || !KeyOf(w[1], &key, &mods)) return s.Bad("key takes [Ctrl+][Shift+][Alt+]NAME");
    platform::testing::PressKey(key, mods);
  } else if (verb == "click") {
    if (w.size() < 3 || w.size() > 4 || !Number(w[1], -32768, 32767, &a[0]) || !Number(w[2], -32768, 32767, &a[1]) ||
        (w.size() == 4 && w[3] != "shift"))
      return s.Bad("click takes X Y [shift]");
    // Shift goes down before the click and up after it, so the click is seen with the key held and
    // the steps that follow are not.
    if (w.size() == 4) platform::testing::KeyDown(VK_SHIFT);
    platform::testing::Click(s.frame, int16_t(a[0]), int16_t(a[1]));
    if (w.size() == 4) platform::testing::KeyUp(VK_SHIFT);
  } else if (verb == "drag") {
    if (w.size() != 5) return s.Bad("drag takes X1 Y1 X2 Y2");
    for (int i = 0; i < 4; ++i)
      if (!Number(w[size_t(i + 1)], -32768, 32767, &a[i])) return s.Bad("drag takes X1 Y1 X2 Y2");
    platform::testing::Drag(s.frame, int16_t(a[0]), int16_t(a[1]), int16_t(a[2]), int16_t(a[3]));
  } else if (verb == "wait") {
    if (w.size() != 2 || !Number(w[1], 0, 3600000, &a[0])) return s.Bad("wait takes milliseconds");
    // Step the clock so each timer that falls due meanwhile runs.
    for (long left = a[0]; left > 0; left -= 25) {
      platform::testing::AdvanceClock(DWORD(left < 25 ? left : 25));
      Pump();
    }
  } else if (verb == "scroll") {
    // The index in this list is the scroll code that is sent, in the order of the Windows SB_
    // values from 0 to 8, so the order must stay.
    static const char* codes[] = {"lineup", "linedown", "pageup", "pagedown", "thumbposition", "thumbtrack",
                                  "top", "bottom", "endscroll"};
    if (w.size() < 3 || w.size() > 4 || (w[1] != "v" && w[1] != "h")) return s.Bad("scroll takes v|h CODE [POS]");
    long code = -1, pos = 0;
    for (long i = 0; i < 9; ++i)
      if (w[2] == codes[i]) code = i;
    if (code < 0 && !Number(w[2], 0, 8, &code)) return s.Bad("unknown scroll code " + w[2]);
    // Windows in its 16-bit form takes the position in the low word of lParam and the code in
    // wParam, so both go out as plain numbers below.
    if (w.size() == 4 && !Number(w[3], 0, 100, &pos)) return s.Bad("the scroll position is 0 to 100");
    *answer = LONG(SendMessage(s.frame, w[1] == "v" ? WM_VSCROLL : WM_HSCROLL, WPARAM(code), LPARAM(pos)));
  } else if (verb == "msg") {
    return Message(s, text, w, answer, shown);
  } else {
    return s.Bad("unknown step " + verb);
  }
  return true;
}

// One paragraph per line of the text.
bool Fill(HWND frame, const std::string& text) {
  // Inserts at cursor 0 and stops at the first refusal. Breaks go between lines, not after them:
  // "a\nb" and "a\nb\n" both make two paragraphs.
  size_t start = 0;
  bool first = true;
  // The test of first lets an empty text through once; the body then inserts nothing and the
  // result is true.
  while (start < text.size() || first) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Drops the carriage return of a Windows line end. Testing end > start first keeps an empty
    // line from looking back into the line before it.
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    if (!first && RTXINSERTPARABREAK(frame, 0) != 0) return false;
    first = false;
    // An empty line gets its paragraph break and no text. The cast to WORD keeps the length whole
    // because Render refuses texts over 60000 bytes.
    if (stop > start && RTXINSERTBUF(frame, 0, text.data() + start, WORD(stop - start)) != 0) return false;
    if (end >= text.size()) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

namespace limner::textcmd {

// Arguments and input files are checked before the library is loaded, so those early returns have
// nothing to undo. From then on an error is put in failure, the later stages are skipped, and the
// function leaves through end().
int Render(const cli::Args& args) {
  args.Positionals(3, 3);
  const char* in = args.Positional(1);
  const char* out = args.Positional(2);
  // The bounds of 40 and 4000 keep both values within int16_t. Without the option the frame is 480
  // by 320.
  std::vector<int64_t> size = args.OptionalIntegers("--size", 2, 40, 4000, 'x');
  int16_t width = size.empty() ? 480 : int16_t(size[0]), height = size.empty() ? 320 : int16_t(size[1]);
  int64_t scale = args.OptionalInteger("--scale", 25, 1000).value_or(100);
  std::string bytes, script;
  if (!ReadAll(in, &bytes)) return Fail("text: cannot read %s", in);
  std::string inName = in;
  // The last four characters decide, and case matters: "a.TXT" is refused.
  bool isText = inName.size() >= 4 && inName.compare(inName.size() - 4, 4, ".txt") == 0;
  bool isBlock = inName.size() >= 4 && inName.compare(inName.size() - 4, 4, ".rtx") == 0;
  if (!isText && !isBlock) return Fail("text: %s is neither .txt nor .rtx", in);
  if (isText && bytes.size() > 60000) return Fail("text: %s passes the story's positions", in);
  // RTXSETSTORY takes its length as a WORD, so 65535 bytes is the most it can be given.
  if (isBlock && bytes.size() > 0xFFFF) return Fail("text: %s is not a story block", in);
  const char* scriptPath = args.OptionalText("--script");
  if (scriptPath && !ReadAll(scriptPath, &script)) return Fail("text: cannot read %s", scriptPath);

  HINSTANCE library = LoadLibrary("rtx.dll");
  // In 16-bit Windows a LoadLibrary result below 32 is an error code, not a handle.
  if (library < 32) return Fail("text: the rich-text library cannot be started");
  WNDCLASS host{};
  host.lpfnWndProc = HostProc;
  host.lpszClassName = "LimnerTextHost";
  RegisterClass(&host);
  // Created without WS_VISIBLE, so it stays hidden; it is there to own the frame and receive its
  // notifications.
  HWND parent = CreateWindow("LimnerTextHost", "", 0, 0, 0, width, height, 0, 0, 0, nullptr);
  HWND frame = RTXCREATE("", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, 0, 0, 0, width, height, parent, nullptr);
  std::vector<std::string> notes;
  int status = 0;
  std::string failure;
  // The order matters: recording stops before windows go away, destroying the parent takes the
  // frame with it, a class can be unregistered once its windows are gone, and the library goes
  // last because the frame is its window.
  auto end = [&]() {
    g_notes = nullptr;
    if (parent) DestroyWindow(parent);
    UnregisterClass("LimnerTextHost", 0);
    FreeLibrary(library);
  };
  if (!frame) {
    end();
    return Fail("text: the editor window cannot be made");
  }
  if (isText) {
    uint8_t info[RTXSTORYINFO_BYTES];
    // Reads the attributes first so that just the page mode changes and the rest of the new
    // story's settings are sent back as they were.
    RTXGETSTORYATTR(frame, info);
    RTXSTORYATTR a;
    RtxDecodeStoryAttr(info, &a);
    a.pageMode = 1;  // as tall as the text
    uint8_t rec[RTXSTORYATTR_BYTES];
    RtxEncodeStoryAttr(&a, rec);
    RTXSETSTORYATTR(frame, rec);
    if (!Fill(frame, bytes)) failure = std::string("text: ") + in + " does not fit a story";
  } else if (RTXSETSTORY(frame, reinterpret_cast<const uint8_t*>(bytes.data()), WORD(bytes.size())) != 0) {
    failure = std::string("text: ") + in + " is not a story block";
  }
  if (failure.empty()) {
    // Loading the text is itself a run of edits; forgetting them keeps an undo in the script from
    // taking the loaded text away.
    RTXUNDOPURGE(frame);
    RTXCURSORMOVE(frame, 0, 0, 1);
    if (scale != 100) RTXSETSCALE(frame, WORD(scale));
    RTXFORMAT(frame);
    SetFocus(frame);
    // Handles the messages that layout and focus left waiting while g_notes is still null, so they
    // do not show up under the first script line.
    Pump();
    RTXEMBDEF box{};
    std::strcpy(box.name, "LimnerBox");
    box.extent = BoxExtent;
    box.free = BoxFree;
    Script s;
    s.frame = frame;
    // Stores the box's index in the script state, where Message compares it with the type a line
    // asks for. It has to come before the first line runs.
    RTXREGISTEREMBTYPE(&box, &s.boxType);
    g_notes = &notes;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
      // Counted before the skip below, so that lines passed over are numbered too.
      ++s.line;
      // ReadAll keeps carriage returns, and getline removes just the newline.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Lines of blanks and tabs are passed over because Step reads its first word without testing
      // for one. A # further along a line is ordinary text.
      if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
      LONG answer = 0;
      std::string shown;
      if (!Step(s, line.substr(line.find_first_not_of(" \t")), &answer, &shown)) {
        failure = "text: " + s.error;
        break;
      }
      // Notifications that were posted rather than sent arrive here, before the printing, and so
      // are listed under the line that caused them. Clearing notes afterwards starts the next line
      // with an empty list.
      Pump();
      std::printf("> %s = %ld%s%s\n", line.c_str(), long(answer), shown.empty() ? "" : " ", shown.c_str());
      for (const std::string& note : notes) std::printf("%s\n", note.c_str());
      notes.clear();
    }
    g_notes = nullptr;
  }
  if (failure.empty()) {
    // The re-layout an edit started falls due, then everything waiting is painted.
    for (int i = 0; i < 6; ++i) {
      // Six steps make 150 milliseconds, with the queue emptied after each as in the wait step.
      platform::testing::AdvanceClock(25);
      Pump();
    }
    UpdateWindow(frame);
    // UpdateWindow paints the one window it is given, so the window found at point 1,1 of the
    // frame gets a call of its own.
    UpdateWindow(platform::testing::WindowAt(frame, 1, 1));
    Pump();
    if (!platform::testing::SaveWindowPNG(frame, out)) failure = std::string("text: cannot write ") + out;
  }
  // Comes after the script and the picture, so the saved block holds the story as the script left
  // it.
  if (failure.empty() && args.OptionalText("--story")) {
    uint8_t* block = nullptr;
    WORD n = 0;
    const char* storyPath = args.OptionalText("--story");
    if (RTXGETSTORY(frame, &block, &n) != 0) {
      failure = "text: the story does not fit a block";
    } else {
      std::ofstream o(storyPath, std::ios::binary | std::ios::trunc);
      o.write(reinterpret_cast<const char*>(block), std::streamsize(n));
      // One test covers both a file that could not be opened and a failed write, since either
      // leaves the stream in a failed state. The block is freed in both cases.
      if (!o) failure = std::string("text: cannot write ") + storyPath;
      GlobalFree(GlobalHandle(block));
    }
  }
  // Puts the transcript out before Fail reports an error.
  std::fflush(stdout);
  end();
  // Passed through "%s" because the text holds file names and script words, which may contain
  // percent signs.
  if (!failure.empty()) status = Fail("%s", failure.c_str());
  return status;
}

}  // namespace limner::textcmd
