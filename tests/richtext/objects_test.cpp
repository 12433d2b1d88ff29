// Embedded objects in editors: building over/under objects from (a/b) and x^y and refusing other
// selections, the brackets' attribute, copies and pastes making instances of their own, types
// registered twice, the default drawing of a type without a draw operation, refused type indices,
// and the layout enumeration's copies.
#include <cstring>

#include "editor.h"
#include "platform/smartheap.h"

namespace {

using rtxtest::Editor;

// The story as the enumeration walks it: text, "{" "/" or "^" "}" around over/under objects,
// "[name]" for other objects, "|" for paragraphs.
struct Walk {
  std::string out;
  std::vector<const void*> objects;
  std::vector<RTXTEXTATTR> attrs;
};

std::string WalkOf(HWND f, Walk* walk = nullptr) {
  Walk w;
  RTXENUMSTORYREC rec;
  rec.user = &w;
  rec.text = [](const char* c, uint16_t n, const RTXTEXTATTR* a, void* u) -> int16_t {
    auto* me = static_cast<Walk*>(u);
    me->out.append(c, n);
    for (uint16_t i = 0; i < n; ++i) me->attrs.push_back(*a);
    return 1;
  };
  rec.paragraph = [](uint16_t, const RTXPARASTYLE*, void* u) -> int16_t {
    static_cast<Walk*>(u)->out += "|";
    return 1;
  };
  rec.begin = [](uint16_t, void* u) -> int16_t {
    static_cast<Walk*>(u)->out += "{";
    return 1;
  };
  rec.separator = [](uint16_t rule, void* u) -> int16_t {
    static_cast<Walk*>(u)->out += rule ? "/" : "^";
    return 1;
  };
  rec.end = [](void* u) -> int16_t {
    static_cast<Walk*>(u)->out += "}";
    return 1;
  };
  rec.object = [](const RTXEMBDEF* type, const void* data, uint16_t, void* u) -> int16_t {
    auto* me = static_cast<Walk*>(u);
    me->out += std::string("[") + type->name + "]";
    me->objects.push_back(data);
    return 1;
  };
  RTXENUMSTORY(f, &rec);
  if (walk) *walk = w;
  return w.out;
}

TEST_F(Editor, OverUnderObjectsAreBuiltFromFractionsAndPowers) {
  HWND f = Make();
  RTXINSERTSTRING(f, 0, "x (a/b) y");
  Select(f, 3, 8);
  EXPECT_EQ(RTXMAKEOUT(f, 0, 1, 0), 0);
  Walk w;
  EXPECT_EQ(WalkOf(f, &w), "|x ({a/b}) y") << "a, a rule, b; the brackets around the object";
  // The brackets: weight 200, sized to the object, centred on the line.
  size_t open = w.out.find('(') - 1;  // "|" is not a character
  const RTXTEXTATTR& a = w.attrs[open];
  EXPECT_EQ(a.weight, 200);
  EXPECT_GT(a.size, 16.0) << "as tall as the two lines";
  EXPECT_TRUE((a.present & 0x20) && (a.style & RTXS_CENTRED));
  std::vector<uint8_t> made = Block(f);
  EXPECT_EQ(RTXUNDO(f), 0);
  EXPECT_EQ(WalkOf(f), "|x (a/b) y") << "one undo step of kind 2";
  EXPECT_EQ(RTXREDO(f), 0);
  EXPECT_EQ(Block(f), made);

  HWND g = Make();
  RTXINSERTSTRING(g, 0, "x^y");
  Select(g, 1, 4);
  EXPECT_EQ(RTXMAKEOUT(g, 0, 0, 1), 0);
  EXPECT_EQ(WalkOf(g), "|{x^y}") << "no rule and no brackets";
  DestroyWindow(g);

  HWND h = Make();
  RTXINSERTSTRING(h, 0, "a\tb/c ab c");
  struct Refused {
    WORD from, to;
    LONG answer;
  } refused[] = {{1, 6, -9}, {7, 11, -9}, {3, 3, 2}, {2, 3, -9}};
  for (const Refused& r : refused) {
    std::vector<uint8_t> before = Block(h);
    Select(h, r.from, r.to);
    EXPECT_EQ(RTXMAKEOUT(h, 0, 0, 0), r.answer) << r.from << "-" << r.to;
    EXPECT_EQ(Block(h), before) << "changes nothing";
  }
  DestroyWindow(h);
  // The object is painted: its two lines show in the window.
  RTXFORMAT(f);
  UpdateWindow(Doc(f));
  Pump();
  platform::testing::Pixels p = platform::testing::WindowPixels(f);
  int dark = 0;
  for (uint32_t v : p.rgb) dark += v == 0;
  EXPECT_GT(dark, 50);
  DestroyWindow(f);
}

TEST_F(Editor, ACopiedObjectPastesAsASecondInstanceOfItsOwn) {
  HWND f = Make();
  RTXINSERTSTRING(f, 0, "(1/2) ");
  Select(f, 1, 6);
  ASSERT_EQ(RTXMAKEOUT(f, 0, 0, 0), 0);
  Select(f, 1, 4);  // bracket, object, bracket
  ASSERT_EQ(RTXCOPY(f, 0), 0);
  RTXCURSORMOVE(f, 0, 0, 5);
  ASSERT_EQ(RTXPASTE(f, 0), 0);
  EXPECT_EQ(WalkOf(f), "|({1/2}) ({1/2})");
  // Editing the first instance's nested story leaves the second as it was: they share nothing.
  HWND g = Make();
  std::vector<uint8_t> block = Block(f);
  ASSERT_EQ(RTXSETSTORY(g, block.data(), WORD(block.size())), 0);
  DestroyWindow(f);  // releases its two instances
  EXPECT_EQ(WalkOf(g), "|({1/2}) ({1/2})") << "the other editor's instances are its own";
  OpenClipboard(0);
  EmptyClipboard();
  CloseClipboard();
  DestroyWindow(g);
}

int16_t TestExtent(void*, RECT* box, int16_t* advance, int16_t*) {
  *box = RECT{0, 0, 60, 24};
  *advance = 60;
  return 1;
}
int16_t TestFree(void* data) {
  MemFreePtr(data);
  return 1;
}

TEST_F(Editor, TypesRegisterEachTimeAndDrawByDefaultAsAGreyBoxWithTheirName) {
  RTXEMBDEF type{};
  std::strcpy(type.name, "GreyThing");
  type.extent = TestExtent;
  type.free = TestFree;
  WORD one = 0xFFFF, two = 0xFFFF;
  EXPECT_EQ(RTXREGISTEREMBTYPE(&type, &one), 0);
  EXPECT_EQ(RTXREGISTEREMBTYPE(&type, &two), 0);
  EXPECT_NE(one, two) << "the same record twice gives two types";
  RTXEMBDEF noExtent = type;
  noExtent.extent = nullptr;
  WORD unchanged = 77;
  EXPECT_EQ(RTXREGISTEREMBTYPE(&noExtent, &unchanged), -1);
  EXPECT_EQ(unchanged, 77);

  HWND f = Make(300, 200, nullptr, 0);
  void* data = MemAllocPtr(8, MEM_ZEROINIT);
  EXPECT_EQ(RTXINSERTEMB(f, 0, 999, data, 1), -1) << "a type index that names no type";
  EXPECT_EQ(WalkOf(f), "|") << "nothing inserted";
  EXPECT_EQ(RTXINSERTEMB(f, 0, one, data, 1), 0);
  EXPECT_EQ(WalkOf(f), "|[GreyThing]");
  RTXFORMAT(f);
  UpdateWindow(Doc(f));
  Pump();
  platform::testing::Pixels p = platform::testing::WindowPixels(f);
  // The box sits at the left margin on the first line's baseline.
  int grey = 0, ink = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 10; x < 70; ++x) {
      grey += p.At(x, y) == 0xC0C0C0;
      ink += p.At(x, y) == 0x000000;
    }
  EXPECT_GT(grey, 60 * 24 / 2) << "a light-grey box";
  EXPECT_GT(ink, 10) << "with the type's name on it";
  DestroyWindow(f);
}

TEST_F(Editor, LayoutEnumerationOffersCopiesWithCharactersAndPointers) {
  HWND f = Make();
  RTXINSERTSTRING(f, 0, "ab");
  struct Seen {
    std::vector<uint16_t> kinds;
    std::string chars;
    int fonts = 0;
    int stopAfter = -1;
  } seen;
  static Seen* g = nullptr;
  g = &seen;
  auto cb = [](const uint8_t* item, DWORD) -> int16_t {
    uint16_t kind = uint16_t(item[0] | item[1] << 8);
    g->kinds.push_back(kind);
    uint32_t last = uint32_t(item[12] | item[13] << 8 | item[14] << 16 | uint32_t(item[15]) << 24);
    if (kind == RTXL_CELL) g->chars += char(last);
    const void* p = nullptr;
    std::memcpy(&p, item + 16, sizeof p);
    if (kind == 13) {
      ++g->fonts;
      EXPECT_EQ(static_cast<const LOGFONT*>(p)->lfHeight, -16);
    }
    if (kind == RTXL_ATTR) {
      EXPECT_NE(p, nullptr);
    }
    return int16_t(g->stopAfter < 0 || int(g->kinds.size()) < g->stopAfter);
  };
  EXPECT_EQ(RTXENUMLAYOUT(f, cb, 0), 1);
  EXPECT_EQ(seen.chars, "ab");
  EXPECT_EQ(seen.fonts, 1);
  for (uint16_t k : seen.kinds) EXPECT_TRUE(k != 6 && k != 8 && k != 14) << k;
  seen = Seen{};
  seen.stopAfter = 2;
  EXPECT_EQ(RTXENUMLAYOUT(f, cb, 0), 0) << "the callback stopped it";
  DestroyWindow(f);
}

}  // namespace
