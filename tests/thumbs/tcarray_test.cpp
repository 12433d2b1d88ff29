// The cache's arrays and path dictionary: growth and the edge cases of put, insert and remove, the
// owning variants, the dictionary against a std::map model, and the serialised forms byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "thumbs/lptc.h"
#include "thumbs/tcarray.h"

namespace {

using limner::testing::CountedTest;
using Bytes = std::vector<uint8_t>;

// A scratch file the test writes, then reads back from its start.
class Scratch {
 public:
  Scratch() : file_(platform::OpenScratchFile("tca")) {}
  ~Scratch() { _lclose(file_); }
  HFILE file() const { return file_; }
  // The length comes from seeking to the end; a failed seek gives an empty result. The file is
  // rewound before and after reading, so a Read that follows starts at the first byte.
  Bytes All() {
    const LONG end = _llseek(file_, 0, 2);
    Bytes bytes(size_t(end > 0 ? end : 0));
    _llseek(file_, 0, 0);
    if (!bytes.empty()) _hread(file_, bytes.data(), LONG(bytes.size()));
    _llseek(file_, 0, 0);
    return bytes;
  }
  void Put(const Bytes& bytes) {
    _hwrite(file_, bytes.data(), LONG(bytes.size()));
    _llseek(file_, 0, 0);
  }

 private:
  HFILE file_;
};

class TcArray : public CountedTest {};

// Storage grows to the wanted index plus 16, so index 20 gives room for 36. Making room leaves the
// count at 0; Put raises it to 21, and the byte size follows the count, 21 * 4 = 84, not the
// capacity.
TEST_F(TcArray, GrowsToTheIndexPlusSixteen) {
  TCARRAY a(4, 0);
  ASSERT_NE(a.At(20), nullptr);
  EXPECT_EQ(a.Capacity(), 36);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Put(20, nullptr), 1);
  EXPECT_EQ(a.Count(), 21);
  EXPECT_EQ(a.ByteSize(), 84u);
  // Appending reallocates once every 16 elements.
  TCARRAY b(2, 0);
  // Append answers the new element's index. Index 0 makes room for 16 and index 16 for 32, so 17
  // appends grow the array twice.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(b.Append(nullptr), i);
  EXPECT_EQ(b.Capacity(), 32);
  // Index 65535 would make a count of 65536.
  EXPECT_EQ(b.At(0xFFFF), nullptr);
  EXPECT_EQ(b.Put(0xFFFF, nullptr), 0);
}

// The value inserted is 9. Inserting at index 3 into a single element gives a count of 4, and the
// two elements skipped over read as zero.
TEST_F(TcArray, InsertAndRemoveKeepTheOrder) {
  struct Case {
    const char* why;
    std::vector<uint32_t> start;
    int op;  // 0 insert, 1 remove
    uint16_t index;
    std::vector<uint32_t> end;
  } cases[] = {
      {"insert in the middle moves the rest up", {1, 2, 3}, 0, 1, {1, 9, 2, 3}},
      {"insert at the front", {1, 2}, 0, 0, {9, 1, 2}},
      {"insert at the count appends", {1, 2}, 0, 2, {1, 2, 9}},
      {"insert past the count puts there", {1}, 0, 3, {1, 0, 0, 9}},
      {"remove the first", {1, 2, 3}, 1, 0, {2, 3}},
      {"remove the last only lowers the count", {1, 2, 3}, 1, 2, {1, 2}},
      {"remove past the count does nothing", {1, 2}, 1, 5, {1, 2}},
  };
  for (const Case& c : cases) {
    TCLONGARRAY a;
    for (uint32_t v : c.start) a.AppendValue(v);
    if (c.op == 0)
      a.InsertValue(c.index, 9);
    else
      a.Remove(c.index);
    std::vector<uint32_t> got;
    for (uint16_t i = 0; i < a.Count(); ++i) got.push_back(a.ValueAt(i));
    EXPECT_EQ(got, c.end) << c.why;
  }
}

TEST_F(TcArray, PointerArraysOwnTheirObjects) {
  TCARRAYLIST lists;
  lists.AppendNew()->AppendValue(7);
  lists.AppendNew();
  lists.ArrayAt(1)->AppendValue(8);
  lists.ArrayAt(1)->AppendValue(9);
  // The size takes in the inner arrays: two pointers, then 4 bytes for the one value in the first
  // and 8 for the two in the second.
  EXPECT_EQ(lists.ByteSize(), 2 * sizeof(void*) + 4 + 8);
  lists.Remove(0);
  // Removal moves the second array down to index 0, with its values intact.
  EXPECT_EQ(lists.ArrayAt(0)->ValueAt(1), 9u);
  EXPECT_EQ(lists.Write(0), 0);

  TCFRAMELISTARRAY frames;
  TCFRAMELIST* list = frames.AppendNew();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->HeaderWord(5), 0) << "a new frame list is unmodified";
  TCFRAME f{1.5, 0, nullptr};
  TCFRAME* r = list->AppendCopy(&f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->time, 1.5);
  EXPECT_EQ(list->HeaderWord(5), 1);
  // Header word 5 is the modified mark. It is cleared by hand here, so the 1 checked below must
  // come from InsertCopy and not from the earlier append.
  list->SetHeaderWord(5, 0);
  // A null source gives a zeroed record, placed before the one with time 1.5.
  list->InsertCopy(0, nullptr);
  EXPECT_EQ(list->RecordAt(0)->time, 0.0);
  EXPECT_EQ(list->HeaderWord(5), 1);
  // Two records at 16 bytes each and 12 bytes more make 44.
  EXPECT_EQ(list->ByteSize(), 2u * 16 + 12);
  EXPECT_EQ(list->Write(0), -1);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  // Clear resets the modified mark along with the count.
  EXPECT_EQ(list->HeaderWord(5), 0);
}

TEST_F(TcArray, SerialisedFormIsTheCountThenTheBlock) {
  TCARRAY a(6, 2);
  const uint8_t header[2] = {0xAB, 0xCD};
  a.SetHeader(header);
  const uint8_t e0[6] = {1, 2, 3, 4, 5, 6}, e1[6] = {7, 8, 9, 10, 11, 12};
  a.Append(e0);
  a.Append(e1);
  Scratch s;
  ASSERT_EQ(a.Write(s.file()), 0);
  // The count is two bytes, low byte first, then come the 2 header bytes and the elements with no
  // padding. All() also rewinds the file, which the Read below depends on.
  EXPECT_EQ(s.All(), (Bytes{2, 0, 0xAB, 0xCD, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  TCARRAY b(6, 2);
  ASSERT_EQ(b.Read(s.file()), 0);
  EXPECT_EQ(b.Count(), 2);
  // The storage block starts with the header: 2 bytes of it and 2 * 6 of elements make 14.
  EXPECT_EQ(std::memcmp(b.Storage(), a.Storage(), 14), 0);

  TCARRAY empty(4, 0);
  Scratch t;
  ASSERT_EQ(empty.Write(t.file()), 0);
  EXPECT_EQ(t.All(), (Bytes{0, 0}));
}

// Read answers -1 when the count can't be read or the element size is 0, and -2 when the elements
// fall short. The huge case asks for 65535 * 65535 bytes, close to 4 GB, with two bytes present.
TEST_F(TcArray, ReadRefusesShortAndBoundlessForms) {
  struct Case {
    const char* why;
    uint16_t elementSize;
    Bytes bytes;
    int16_t answer;
  } cases[] = {
      {"no count", 4, {1}, -1},
      {"element size 0", 0, {1, 0, 0, 0, 0, 0}, -1},
      {"elements fall short", 4, {2, 0, 1, 2, 3, 4, 5}, -2},
      {"a huge count is not allocated", 0xFFFF, {0xFF, 0xFF, 1, 2}, -2},
      {"zero count", 4, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.Put(c.bytes);
    TCARRAY a(c.elementSize, 0);
    EXPECT_EQ(a.Read(s.file()), c.answer) << c.why;
    // After -2 the array must hold no storage, so a partly read block is not left behind.
    if (c.answer == -2) {
      EXPECT_EQ(a.Capacity(), 0) << c.why << ": storage released";
    }
  }
}

TEST_F(TcArray, CacheHeadersAreLittleEndian) {
  EXPECT_EQ(lptc::testing::ManagerHeader(0xFFFF), (Bytes{'L', 'P', 'T', 'M', 10, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(lptc::testing::ManagerHeader(0), (Bytes{'L', 'P', 'T', 'M', 10, 0, 0, 0, 0, 0}));
  // 80 x 60: 4800-byte images; the used area and the next slot start at two images.
  EXPECT_EQ(lptc::testing::CacheHeader(80, 60),
            (Bytes{'L', 'P', 'T', 'F', 24, 0, 0, 0, 0, 0, 0x80, 0x25, 0, 0, 80, 0, 60, 0, 0xC0, 0x12, 0x80, 0x25, 0, 0}));
}

// ---- the path dictionary ----

class PathTree : public CountedTest {};

// A node is 24 bytes: a zero-terminated name in the first 16, the next sibling's handle at 16 and
// the link at 20.
std::string NodeName(const TCPATHTREE& tree, uint32_t handle) {
  const uint8_t* node = tree.Node(handle);
  return node ? std::string(reinterpret_cast<const char*>(node)) : std::string("<none>");
}
// Unlike NodeName, this and Link don't check for a null node, so they need the handle of a live
// one.
uint32_t Next(const TCPATHTREE& tree, uint32_t handle) {
  uint32_t v;
  std::memcpy(&v, tree.Node(handle) + 16, 4);
  return v;
}
// For a folder, whose name starts with a backslash, the link is its first child's handle; for a
// file it is the value given to Add.
uint32_t Link(const TCPATHTREE& tree, uint32_t handle) {
  uint32_t v;
  std::memcpy(&v, tree.Node(handle) + 20, 4);
  return v;
}

TEST_F(PathTree, SharesFoldersAndSortsSiblings) {
  TCPATHTREE tree;
  EXPECT_NE(tree.Add("c:\\clips\\b.avi", 2), 0u);
  EXPECT_NE(tree.Add("C:\\CLIPS\\A.AVI", 1), 0u);
  EXPECT_EQ(tree.Add("C:\\Clips\\a.avi", 9), 0u) << "present already";
  EXPECT_EQ(tree.Find("c:\\CLIPS\\A.avi"), 1u) << "the first value stays; case does not count";
  // Roots are indexed by drive letter from A = 0, so C is 2. Names are kept in upper case,
  // whatever case they were added in.
  const uint32_t folder = tree.Root('C' - 'A');
  EXPECT_EQ(NodeName(tree, folder), "\\CLIPS");
  EXPECT_EQ(Next(tree, folder), 0u) << "one folder node";
  const uint32_t first = Link(tree, folder);
  EXPECT_EQ(NodeName(tree, first), "A.AVI");
  EXPECT_EQ(NodeName(tree, Next(tree, first)), "B.AVI");
  tree.Remove("C:\\CLIPS\\A.AVI");
  EXPECT_EQ(tree.Find("C:\\CLIPS\\A.AVI"), 0u);
  EXPECT_EQ(tree.Find("C:\\CLIPS\\B.AVI"), 2u);
  tree.Remove("C:\\CLIPS\\B.AVI");
  EXPECT_EQ(tree.Root('C' - 'A'), 0u) << "the emptied folder goes too";
  // Freed nodes are used first.
  const uint32_t freed = tree.FreeList();
  EXPECT_NE(freed, 0u);
  // A file directly under the drive needs a single node, so the handle that Add returns is the
  // head of the free list.
  EXPECT_EQ(tree.Add("D:\\X.AVI", 3), freed);
}

TEST_F(PathTree, RefusesPathsItCannotHold) {
  const char* bad[] = {
      "CLIPS\\A.AVI",              // no drive letter
      "C:A.AVI",                   // no backslash after the drive
      "C:\\",                      // no file name
      "C:\\CLIPS\\",               // likewise
      "C:\\\\A.AVI",               // an empty component
      "C:\\ABCDEFGHIJKLMNOP.AVI",  // a file name over 15 characters
      "C:\\ABCDEFGHIJKLMNO\\A",    // a folder over 15 with its backslash
      "1:\\A.AVI",
      "",
  };
  TCPATHTREE tree;
  for (const char* path : bad) {
    EXPECT_EQ(tree.Add(path, 1), 0u) << path;
    EXPECT_EQ(tree.Find(path), 0u) << path;
    tree.Remove(path);
  }
  // No block was allocated, so a path with a good folder and a missing file name leaves no folder
  // node behind.
  EXPECT_EQ(tree.Blocks(), 0u);
  // The folder's 14 letters and backslash make 15, as does the file name, which leaves one byte of
  // the 16 for the closing zero.
  EXPECT_NE(tree.Add("C:\\ABCDEFGHIJKLMN\\ABCDEFGHIJKLMNO", 1), 0u) << "15 characters fit";
}

// Handles are byte offsets, and the first is 4, which keeps 0 free to mean none. Forty-two nodes
// of 24 bytes end at 4 + 1008 = 1012; another would pass 1024, so the next one starts the second
// block there.
TEST_F(PathTree, TheFortyThirdNodeOpensTheSecondBlock) {
  TCPATHTREE tree;
  std::vector<uint32_t> handles;
  for (int i = 0; i < 43; ++i) handles.push_back(tree.Add(("C:\\F" + std::to_string(100 + i)).c_str(), i + 1));
  EXPECT_EQ(handles[0], 4u);
  EXPECT_EQ(handles[41], 4u + 41 * 24);
  EXPECT_EQ(handles[42], 1024u);
  EXPECT_EQ(tree.Blocks(), 2u);
}

// Random adds, finds and removes against a std::map of upper-case paths.
TEST_F(PathTree, MatchesAMapModel) {
  std::mt19937 random(23);
  // The names share prefixes and include an underscore, which sorts after upper-case letters but
  // before lower-case ones, so comparing in the wrong case would change the order.
  const char* folders[] = {"\\A", "\\B", "\\AB", "\\A_", "\\Z9"};
  const char* files[] = {"X", "Y.AVI", "XY", "A", "_Q", "LONGNAME.AVI"};
  auto path = [&] {
    std::string p(1, char((random() % 2 ? 'c' : 'D')));
    p += ':';
    // Two drives, up to two folders and six files give 372 different paths, so 4000 steps come
    // back to the same ones many times.
    const int depth = int(random() % 3);
    for (int d = 0; d < depth; ++d) p += folders[random() % 5];
    p += '\\';
    p += files[random() % 6];
    if (random() % 2)
      for (char& ch : p) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return p;
  };
  auto upper = [](std::string p) {
    for (char& ch : p) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return p;
  };
  TCPATHTREE tree;
  std::map<std::string, uint32_t> model;
  // Values are step + 1, never 0, because Find answers 0 for a missing path.
  for (int step = 0; step < 4000; ++step) {
    const std::string p = path();
    const int op = int(random() % 3);
    if (op == 0) {
      const bool fresh = !model.count(upper(p));
      // Add must succeed exactly when the model lacks the path; a repeated add leaves the old
      // value in both.
      EXPECT_EQ(tree.Add(p.c_str(), uint32_t(step + 1)) != 0, fresh) << p;
      if (fresh) model[upper(p)] = uint32_t(step + 1);
    } else if (op == 1) {
      tree.Remove(p.c_str());
      model.erase(upper(p));
    }
    const auto it = model.find(upper(p));
    EXPECT_EQ(tree.Find(p.c_str()), it == model.end() ? 0u : it->second) << p;
  }
  for (const auto& [p, v] : model) EXPECT_EQ(tree.Find(p.c_str()), v) << p;
  // Every chain is sorted by name.
  std::vector<uint32_t> chains;
  for (int d = 0; d < 26; ++d)
    if (tree.Root(d)) chains.push_back(tree.Root(d));
  while (!chains.empty()) {
    uint32_t h = chains.back();
    chains.pop_back();
    std::string previous;
    for (; h; h = Next(tree, h)) {
      const std::string name = NodeName(tree, h);
      // The comparison is strict, so a name that appears twice in a chain fails as well as one out
      // of order.
      EXPECT_LT(previous, name);
      previous = name;
      // Following a file's link would treat its stored value as a handle, so only folders are
      // descended into.
      if (name[0] == '\\') chains.push_back(Link(tree, h));
    }
  }
}

Bytes Node(const char* name, uint32_t next, uint32_t link) {
  Bytes b(24, 0);
  // A 16-character name fills the field and leaves no closing zero, which one of the malformed
  // cases needs.
  std::memcpy(b.data(), name, std::strlen(name));
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = uint8_t(next >> (8 * i));
    b[20 + i] = uint8_t(link >> (8 * i));
  }
  return b;
}

TEST_F(PathTree, SerialisedFormIsDepthFirst) {
  TCPATHTREE tree;
  tree.Add("C:\\D\\A", 0x11);   // \D 4, A 28
  tree.Add("C:\\D\\B", 0x22);   // B 52
  // E sorts before \D because the backslash comes after the upper-case letters, so the last node
  // added becomes the root.
  tree.Add("C:\\E", 0x33);      // E 76, before \D
  Scratch s;
  ASSERT_EQ(tree.Write(s.file()), 0);
  // The form opens with 26 root handles of 4 bytes, 104 in all. Nodes follow in the order they are
  // visited, not by handle: 76, 4, 28, 52.
  Bytes expected(104, 0);
  expected[2 * 4] = 76;  // root of C: the file E
  for (const Bytes& n : {Node("E", 4, 0x33), Node("\\D", 0, 28), Node("A", 52, 0x11), Node("B", 0, 0x22)})
    expected.insert(expected.end(), n.begin(), n.end());
  EXPECT_EQ(s.All(), expected);

  TCPATHTREE back;
  ASSERT_EQ(back.Read(s.file()), 0);
  EXPECT_EQ(back.Find("C:\\D\\A"), 0x11u);
  EXPECT_EQ(back.Find("C:\\D\\B"), 0x22u);
  EXPECT_EQ(back.Find("C:\\E"), 0x33u);
}

TEST_F(PathTree, ReadRefusesMalformedForms) {
  Bytes roots(104, 0);
  // A nonzero root for drive A promises a first node, which each tail then fails to supply
  // properly.
  roots[0] = 1;
  struct Case {
    const char* why;
    Bytes tail;
  } cases[] = {
      {"no nodes after a root", {}},
      {"a name without its zero", Node("ABCDEFGHIJKLMNOP", 0, 0)},
      {"an empty name", Node("", 0, 0)},
      {"a sibling promised, never given", Node("A", 1, 0)},
      {"a child promised, never given", Node("\\D", 0, 1)},
  };
  for (const Case& c : cases) {
    Bytes bytes = roots;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    // This case is found by the word "zero" in its text, so rewording the texts can change which
    // form gets altered. Byte 104 starts the first node, and 16 bytes cover its name field.
    if (std::string(c.why).find("zero") != std::string::npos) std::memset(bytes.data() + 104, 'A', 16);
    Scratch s;
    s.Put(bytes);
    TCPATHTREE tree;
    EXPECT_EQ(tree.Read(s.file()), -1) << c.why;
    // A refused form leaves the tree empty, even when some nodes had been read before the fault
    // was met.
    EXPECT_EQ(tree.Blocks(), 0u) << c.why;
  }
  Scratch shortRoots;
  // Fifty bytes end partway through the 104 bytes of roots.
  shortRoots.Put(Bytes(50, 0));
  TCPATHTREE tree;
  EXPECT_EQ(tree.Read(shortRoots.file()), -1);
}

}  // namespace
