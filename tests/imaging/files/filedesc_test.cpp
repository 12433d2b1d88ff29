// File descriptors: the null descriptor every image without a file holds, a write descriptor's
// property setters and About box over a format object of the test's own, and the constructors
// over files and handles with modules of the test's own in the registry: reading, the reader
// outliving its descriptor, writing beside the target, and copying a model.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "qv/huspace.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvtaskstate.h"
#include "scriptedformat.h"

namespace {

// A descriptor with no module behind it counts as a writer but is not valid. Questions about the
// file or format answer null, calls that need a module answer 0, and the plain properties have
// defaults. The heap count taken first is compared after the last release, so HUINIT has to run
// before it.
TEST(FileDescriptors, NullDescriptorHasNoFormat) {
  HUINIT();
  size_t blocks = platform::testing::HeapBlocksInUse();
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR1();
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(*desc->REFCOUNT(), 1u);
  EXPECT_FALSE(desc->ISVALID());
  EXPECT_TRUE(desc->ISWRITER());
  EXPECT_EQ(desc->SIZE(), QVSIZE(0, 0));
  EXPECT_EQ(desc->PIXTYP().code, 0);
  EXPECT_TRUE(desc->COLORSPACE()->EQUAL(HUNONE.REP()));
  EXPECT_STREQ(desc->COMPRESSION(), "UNKNOWN");
  EXPECT_EQ(desc->FILENAME(), nullptr);
  EXPECT_EQ(desc->FORMATNAME(), nullptr);
  EXPECT_EQ(desc->DESCRIPTION(), nullptr);
  EXPECT_EQ(desc->EXTENSIONS(), nullptr);
  EXPECT_EQ(desc->CREDITS(), nullptr);
  EXPECT_EQ(desc->READER(), nullptr);
  EXPECT_EQ(desc->NEWFILEWRITER(nullptr), nullptr);
  EXPECT_EQ(desc->STEPFRAME(1), 0);
  EXPECT_EQ(desc->ABOUT(), 0);

  // The frame count an image asks for keeps its preset value.
  QVFIELDVALUE frames = qv::FieldInteger(1);
  // The answer 0 comes with an untouched cell, so a caller can preset a default and use the cell
  // whatever the answer is.
  EXPECT_EQ(desc->GETFIELD(QVFIELD_FRAMECOUNT, &frames), 0);
  EXPECT_EQ(frames.integer, 1);
  EXPECT_EQ(desc->SETFIELD(QVFIELD_IMAGEWIDTH, &frames), 0);
  EXPECT_EQ(desc->ALLOWEDVALUES(QVFIELD_COMPRESSION, &frames), 0);

  // Setters store what they can and answer 0 where a field would be needed.
  EXPECT_EQ(desc->SETPIXTYP(QVPIXTYP(2)), 0);
  // The 0 above does not mean that nothing changed: the type is kept, and just the sending of it
  // to a module failed.
  EXPECT_EQ(desc->PIXTYP().code, 2);
  EXPECT_EQ(desc->SETCOLORSPACE(HUNONE), 1) << "a non-visual space needs no field";
  EXPECT_EQ(desc->SETCOLORSPACE(HUGRAY), 0);
  EXPECT_TRUE(desc->COLORSPACE()->EQUAL(HUGRAY.REP()));
  EXPECT_EQ(desc->SETCOMPRESSION("TIFF LZW"), 0);
  // Compression differs from type and colour space: the name that could not be sent is not kept.
  EXPECT_STREQ(desc->COMPRESSION(), "UNKNOWN");

  qv::AddDescRef(desc);
  // The count goes from 1 to 2 and back to 1. The answer is null although a reference is left, so
  // it does not tell whether the descriptor is gone.
  EXPECT_EQ(qv::ReleaseDesc(desc), nullptr);
  EXPECT_EQ(*desc->REFCOUNT(), 1u);
  qv::ReleaseDesc(desc);
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks) << "the channel and the name go with it";
}

// A writer's format object that records the fields it is given.
class RecordingFormat : public QVFORMATOBJECT {
 public:
  // The counter belongs to the test, because it is read after the release, when the format object
  // must no longer be touched.
  explicit RecordingFormat(int* closes) : closes_(closes) {}
  int16_t OPEN(int16_t) override { return 1; }
  void CLOSE() override { ++*closes_; }
  int16_t SETFIELD(int32_t field, const void* value) override {
    int32_t number = static_cast<const QVFIELDVALUE*>(value)->integer;
    // Recorded before the refusal is decided, so a refused field still appears in the list.
    fields.push_back({field, number});
    // With its default of -1, refuse matches none of the field numbers sent here and each field is
    // taken.
    return refuse != field;
  }
  int16_t ALLOWEDVALUES(int32_t field, void* value) override {
    // Answering 0 is how a module says that it has no list of names; the descriptor then tries
    // index 0.
    if (field != QVFIELD_COMPRESSION || !list) return 0;
    static_cast<QVFIELDVALUE*>(value)->pointer = list;
    return 1;
  }
  int16_t ABOUTBOX() override { return ownBox; }

  std::vector<std::pair<int32_t, int32_t>> fields;
  // The array must end with a null pointer, as its length is not passed on.
  const char* const* list = nullptr;
  int32_t refuse = -1;
  // Any value but 0 stands for a box the module has shown itself, and the descriptor passes that
  // value on.
  int16_t ownBox = 0;

 private:
  int* closes_;
};

class FakeAnalyzer : public QVFILEANALYZER {
 public:
  // Never accepts a file: the tests below assign the analyzer to the descriptor directly, without
  // a search in the registry.
  int16_t ACCEPTS(QVFILEACCESS*, const char*) override { return 0; }
  const char* SHORTNAME() override { return "FAKE"; }
  const char* LONGNAME() override { return long_; }
  const char* CREDITS() override { return credits_; }
  const char* long_ = "Fake Format Writer";
  const char* credits_ = "Line one\nLine two";
};

using Fields = std::vector<std::pair<int32_t, int32_t>>;

TEST(FileDescriptors, WriteDescriptorSendsPropertiesAsFields) {
  HUINIT();
  int closes = 0;
  auto* desc = new QVFILEWRITEDESC(NEWQVFILEACCESS("null"));
  auto* format = new RecordingFormat(&closes);
  // On the stack, so the descriptor must not own it, and it has to live until after the release.
  // The format object is different: it is allocated with new and goes with the descriptor.
  FakeAnalyzer analyzer;
  desc->formatObject = format;
  desc->analyzer = &analyzer;
  EXPECT_TRUE(desc->ISVALID());
  EXPECT_STREQ(desc->FORMATNAME(), "FAKE");

  EXPECT_EQ(desc->SETPIXTYP(QVPIXTYP(3)), 1);
  // Type 3 travels as two fields in this order: 8 bits per sample (258), then 3 samples per pixel
  // (277).
  EXPECT_EQ(format->fields, (Fields{{258, 8}, {277, 3}}));
  format->fields.clear();
  EXPECT_EQ(desc->SETPIXTYP(QVPIXTYP(0)), 0) << "type 0 sends no field";
  EXPECT_TRUE(format->fields.empty());

  struct SpaceCase {
    const HUSPACE* space;
    int32_t photometric;
  };
  // Field 262 is the photometric reading: 1 for black as zero, shared by the bitonal and gray
  // spaces, and 2 for RGB.
  for (SpaceCase c : {SpaceCase{&HUBITONAL, 1}, SpaceCase{&HUGRAY, 1}, SpaceCase{&HURGB, 2}}) {
    format->fields.clear();
    EXPECT_EQ(desc->SETCOLORSPACE(*c.space), 1);
    EXPECT_EQ(format->fields, (Fields{{262, c.photometric}}));
  }

  // With a list of names, the index of the name goes to the module; a name not in it changes nothing.
  const char* const names[] = {"UNCOMPRESSED", "TIFF LZW", nullptr};
  format->list = names;
  format->fields.clear();
  EXPECT_EQ(desc->SETCOMPRESSION("TIFF LZW"), 1);
  EXPECT_STREQ(desc->COMPRESSION(), "TIFF LZW");
  EXPECT_EQ(desc->SETCOMPRESSION("tiff lzw"), 0);
  EXPECT_EQ(desc->SETCOMPRESSION("CCITT G4 2D"), 0);
  EXPECT_STREQ(desc->COMPRESSION(), "TIFF LZW");
  // Here the value is the string itself, not a pointer to a value cell as for the other fields. It
  // is looked up in the list like a name given to SETCOMPRESSION, and the module receives its
  // index.
  EXPECT_EQ(desc->SETFIELD(QVFIELD_COMPRESSION, "UNCOMPRESSED"), 1) << "field 259 takes the name";
  EXPECT_STREQ(desc->COMPRESSION(), "UNCOMPRESSED");
  // Four calls, two fields: "TIFF LZW" is at index 1 and "UNCOMPRESSED" at index 0, while the two
  // names missing from the list never reached the module.
  EXPECT_EQ(format->fields, (Fields{{259, 1}, {259, 0}}));

  // Without a list, index 0 is tried; refused, the name becomes "UNKNOWN".
  format->list = nullptr;
  EXPECT_EQ(desc->SETCOMPRESSION("MACPAINT PACKBITS"), 1);
  EXPECT_STREQ(desc->COMPRESSION(), "MACPAINT PACKBITS");
  format->refuse = 259;
  EXPECT_EQ(desc->SETCOMPRESSION("LZW"), 0);
  // The earlier name is lost here, whereas a name missing from a list leaves the earlier one in
  // place.
  EXPECT_STREQ(desc->COMPRESSION(), "UNKNOWN");

  qv::ReleaseDesc(desc);
  EXPECT_EQ(closes, 1) << "releasing a write descriptor closes its format object";
}

TEST(FileDescriptors, AboutBox) {
  HUINIT();
  int closes = 0;
  auto* desc = new QVFILEWRITEDESC(NEWQVFILEACCESS("null"));
  auto* format = new RecordingFormat(&closes);
  FakeAnalyzer analyzer;
  desc->formatObject = format;
  desc->analyzer = &analyzer;
  // Records the message boxes asked for, so it must exist before the first call of ABOUT.
  platform::testing::ScriptedMessageBoxes boxes;

  EXPECT_EQ(desc->ABOUT(), 1);
  ASSERT_EQ(boxes.asked().size(), 1u);
  EXPECT_EQ(boxes.asked()[0].caption, "About the FAKE File Writer");
  // The long name and the credits are joined by an empty line; without a long name the empty line
  // goes too, as the second box shows.
  EXPECT_EQ(boxes.asked()[0].text, "Fake Format Writer\n\nLine one\nLine two");
  EXPECT_EQ(boxes.asked()[0].style, MB_TASKMODAL);
  EXPECT_EQ(boxes.asked()[0].owner, 0);

  analyzer.long_ = nullptr;
  EXPECT_EQ(desc->ABOUT(), 1);
  ASSERT_EQ(boxes.asked().size(), 2u);
  EXPECT_EQ(boxes.asked()[1].text, "Line one\nLine two");

  format->ownBox = 7;
  EXPECT_EQ(desc->ABOUT(), 7) << "the module's own box";
  format->ownBox = 0;
  // The long name is still null from above, so neither text is left. The count of boxes stays at 2
  // because the module's own box before this was not asked for through the descriptor either.
  analyzer.credits_ = nullptr;
  EXPECT_EQ(desc->ABOUT(), 0);
  EXPECT_EQ(boxes.asked().size(), 2u);
  qv::ReleaseDesc(desc);
}

}  // namespace

// ---- descriptors over files, through modules in the registry ----

// What the test's reader module hands out: fields and rows of a 5 × 3 gray image, as the test
// sets them before making a descriptor.
struct ReaderScript {
  // With 8 bits the one-sample image becomes pixel type 2, gray. A test sets 16 to make the
  // reader's set-up fail.
  int32_t bitsPerSample = 8;
  scripted::Counts counts;
};
// Global because the module's make function receives just the channel. The counts also have to
// outlive the format objects that write to them.
ReaderScript g_script;

// Ignores the channel: the image comes from the script, and the file's bytes matter just for being
// accepted by the module.
QVFORMATOBJECT* MakeReaderFormat(QVFILEACCESS*) {
  auto* format = new scripted::Format(&g_script.counts);
  format->Integer(QVFIELD_IMAGEWIDTH, 5);
  format->Integer(QVFIELD_IMAGEHEIGHT, 3);
  format->Integer(QVFIELD_BITSPERSAMPLE, g_script.bitsPerSample);
  // A row is 5 pixels followed by 3 bytes of padding, 8 in total, and its pixels hold the row's
  // number. Row 1 is therefore 1, 1, 1, 1, 1, 0, 0, 0.
  for (uint8_t r = 0; r < 3; ++r) format->rows.push_back({r, r, r, r, r, 0, 0, 0});
  return format;
}

scripted::Counts g_writerCounts;
QVFORMATOBJECT* MakeWriterFormat(QVFILEACCESS* channel) {
  // A writer that writes one byte when it is opened, so a test sees which file the channel wrote.
  struct Writer : scripted::Format {
    Writer(QVFILEACCESS* c) : scripted::Format(&g_writerCounts), channel(c) {}
    int16_t OPEN(int16_t mode) override {
      scripted::Format::OPEN(mode);
      // The answer fails when the channel does not open or the byte is not written, so a valid
      // write descriptor already has one "N" in its file.
      return channel->OPEN(mode) && channel->WRITE("N", 1) == 1;
    }
    void CLOSE() override {
      scripted::Format::CLOSE();
      // The channel is closed along with the format object, which is why the tests call CLOSE
      // before they commit a file.
      channel->CLOSE();
    }
    QVFILEACCESS* channel;
  };
  return new Writer(channel);
}

// A missing file also reads as empty text, so comparing with "" would not prove that a file
// exists.
std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

void WriteAll(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // An ASSERT returns just from this helper; the calling test goes on after the failure.
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  // The directory iterator gives its entries in no fixed order, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a task whose service registry holds one reader module, "SCR", and one writer
// module, "SCW", besides a folder of its own with an image file that the reader accepts.
class DescriptorRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0, 0, 0);
    // The script and the counts are global and would otherwise carry over from the test before.
    g_script = {};
    g_writerCounts = {};
    // The registry hangs on the task state, so QVENTER must have run.
    QVSERVICEREGISTRY* registry = QVFINDTASKSTATE()->serviceRegistry;
    readerModule = new scripted::Analyzer("SCR", false);
    readerModule->acceptMagic = "SCR1";
    readerModule->make = MakeReaderFormat;
    readerModule->longName = "Scripted Reader";
    // The writer module below gets no credits, and the test of the About box relies on that
    // difference.
    readerModule->credits = "By the tests";
    scripted::Register(registry, readerModule, QVSERVICE_READER);
    writerModule = new scripted::Analyzer("SCW", true);
    writerModule->make = MakeWriterFormat;
    scripted::Register(registry, writerModule, QVSERVICE_WRITER);
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/desc-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    image = folder + "/image.scr";
    WriteAll(image, "SCR1 rest of the file");
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    QVEXIT();
  }

  scripted::Analyzer* readerModule = nullptr;
  scripted::Analyzer* writerModule = nullptr;
  std::string folder;
  std::string image;
};

TEST_F(DescriptorRoads, ANullPathReadsNothing) {
  // The arguments are the path, the key and the direction: 0 reads and 1 writes. A null path with
  // direction 1 does give a valid descriptor, as the tests of the writer use it.
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(nullptr, nullptr, 0);
  ASSERT_NE(desc, nullptr);
  EXPECT_FALSE(desc->ISVALID());
  EXPECT_FALSE(desc->ISWRITER());
  EXPECT_STREQ(desc->COMPRESSION(), "UNKNOWN");
  EXPECT_EQ(desc->SIZE(), QVSIZE(0, 0));
  EXPECT_EQ(desc->READER(), nullptr);
  EXPECT_EQ(desc->FORMATNAME(), nullptr);
  qv::ReleaseDesc(desc);
}

TEST_F(DescriptorRoads, AReadDescriptorTakesItsReadersProperties) {
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(image.c_str(), nullptr, 0);
  ASSERT_NE(desc, nullptr);
  ASSERT_TRUE(desc->ISVALID());
  EXPECT_EQ(*desc->REFCOUNT(), 1u);
  EXPECT_FALSE(desc->ISWRITER());
  EXPECT_STREQ(desc->FORMATNAME(), "SCR");
  EXPECT_STREQ(desc->FILENAME(), image.c_str());
  EXPECT_STREQ(desc->DESCRIPTION(), "Scripted Reader");
  EXPECT_EQ(desc->SIZE(), QVSIZE(5, 3)) << "width, height";
  EXPECT_EQ(desc->PIXTYP().code, 2);
  EXPECT_EQ(desc->COLORSPACE()->KIND(), HUKIND_GRAY);
  EXPECT_STREQ(desc->COMPRESSION(), "UNKNOWN") << "the file's tiles are not stored encoded";
  ASSERT_NE(desc->READER(), nullptr);
  EXPECT_EQ(*desc->READER()->REFCOUNT(), 1u) << "the descriptor's reference";
  EXPECT_STREQ(*desc->READER()->FORMATNAME(), "SCR");
  QVFIELDVALUE bits{};
  EXPECT_EQ(desc->GETFIELD(QVFIELD_BITSPERSAMPLE, &bits), 1) << "fields pass to the format object";
  EXPECT_EQ(bits.integer, 8);
  // A read descriptor sets nothing.
  EXPECT_EQ(desc->SETPIXTYP(QVPIXTYP(1)), 0);
  EXPECT_EQ(desc->SETCOLORSPACE(HUGRAY), 0);
  EXPECT_EQ(desc->SETCOMPRESSION("TIFF LZW"), 0);
  EXPECT_EQ(desc->NEWFILEWRITER(nullptr), nullptr);
  qv::ReleaseDesc(desc);
  // The descriptor held the reader's one reference, so releasing it ended the reader and the
  // format object as well.
  EXPECT_EQ(g_script.counts.destroyed, 1);

  // The key must be the module's short name.
  desc = QVFILEDESCCONSTRUCTOR2(image.c_str(), "SCR", 0);
  EXPECT_TRUE(desc->ISVALID());
  qv::ReleaseDesc(desc);
  // Three ways to miss: wrong letter case, a module that is registered as a writer but not as a
  // reader, and a name nobody registered.
  for (const char* key : {"scr", "SCW", "OTHER"}) {
    desc = QVFILEDESCCONSTRUCTOR2(image.c_str(), key, 0);
    EXPECT_FALSE(desc->ISVALID()) << key;
    qv::ReleaseDesc(desc);
  }
  // A file no module takes, and a file that is not there.
  WriteAll(image, "PNG?");
  for (const std::string& path : {image, folder + "/missing.scr"}) {
    desc = QVFILEDESCCONSTRUCTOR2(path.c_str(), nullptr, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_FALSE(desc->ISVALID()) << path;
    EXPECT_EQ(desc->SIZE(), QVSIZE(0, 0));
    qv::ReleaseDesc(desc);
  }
}

TEST_F(DescriptorRoads, AFailedSetUpLeavesTheDescriptorNotValid) {
  g_script.bitsPerSample = 16;
  // The callback takes the error report that the failing set-up makes, without showing anything.
  // The previous one is put back right after the constructor, before any check can leave the test.
  HUERRORCALLBACK previous = HUREP->SETERRORCALLBACK([](const char*) -> int16_t { return 1; });
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(image.c_str(), nullptr, 0);
  HUREP->SETERRORCALLBACK(previous);
  ASSERT_NE(desc, nullptr);
  EXPECT_FALSE(desc->ISVALID());
  EXPECT_EQ(desc->READER(), nullptr);
  EXPECT_EQ(desc->PIXTYP().code, 0);
  EXPECT_EQ(g_script.counts.destroyed, 1) << "the reader's end destroyed the format object";
  // The null cell would be a problem for a module, but no format object is left to receive it.
  EXPECT_EQ(desc->GETFIELD(QVFIELD_IMAGEWIDTH, nullptr), 0);
  qv::ReleaseDesc(desc);
  // Still 1: the release must not destroy again what the failed set-up has already destroyed.
  EXPECT_EQ(g_script.counts.destroyed, 1);
}

TEST_F(DescriptorRoads, TheReaderOutlivesItsDescriptor) {
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(image.c_str(), nullptr, 0);
  ASSERT_TRUE(desc->ISVALID());
  QVFILEREADERBASE* reader = desc->READER();
  // Must come before the release. The count goes from 1 to 2, and the descriptor's release brings
  // it back to 1 without ending the reader.
  ++*reader->REFCOUNT();  // as an image's tiles hold it
  qv::ReleaseDesc(desc);
  EXPECT_EQ(g_script.counts.destroyed, 0);
  // Tiles still load: reopen, read, suspend.
  std::vector<uint8_t> tile(reader->TILEBYTES(0), 0xEE);
  ASSERT_TRUE(reader->REOPEN());
  reader->READTILE(0, tile.data());
  reader->SUSPEND();
  // Three rows of 5 pixels, each filled up to 8 bytes, make 24. The tile was preset to 0xEE, so a
  // byte that READTILE skipped, padding included, would show.
  EXPECT_EQ(tile,
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 2, 2, 2, 2, 2, 0, 0, 0}));
  EXPECT_STREQ(*reader->FILENAME(), image.c_str());
  // The last holder deletes the reader; here that is the test, standing in for the tiles.
  if (--*reader->REFCOUNT() == 0) delete reader;
  EXPECT_EQ(g_script.counts.destroyed, 1);
  // One close in total over the descriptor's release, the suspend and the end of the reader.
  EXPECT_EQ(g_script.counts.closes, 1);
}

TEST_F(DescriptorRoads, ReadingFromAnOpenHandleOrAModel) {
  HFILE file = _lopen(image.c_str(), OF_READ);
  ASSERT_GE(file, 0);
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR3(file, nullptr, 0);
  ASSERT_TRUE(desc->ISVALID());
  EXPECT_EQ(desc->SIZE(), QVSIZE(5, 3));
  // A model's format is the key.
  QVFILEDESC* copy = QVFILEDESCCONSTRUCTOR4(image.c_str(), desc, 0);
  EXPECT_TRUE(copy->ISVALID());
  EXPECT_STREQ(copy->FORMATNAME(), "SCR");
  qv::ReleaseDesc(copy);
  HFILE again = _lopen(image.c_str(), OF_READ);
  // The same as with a path: the model supplies the key, and the data comes from the handle given
  // here, not from the model's.
  copy = QVFILEDESCCONSTRUCTOR5(again, desc, 0);
  EXPECT_TRUE(copy->ISVALID());
  EXPECT_EQ(copy->SIZE(), QVSIZE(5, 3));
  qv::ReleaseDesc(copy);
  _lclose(again);
  qv::ReleaseDesc(desc);
  // Seeking on a closed handle would answer -1, so 0 shows that neither descriptor closed a handle
  // it was given.
  EXPECT_EQ(_llseek(file, 0, 0), 0) << "the handle stays open";
  _lclose(file);
  desc = QVFILEDESCCONSTRUCTOR3(0, nullptr, 0);
  EXPECT_FALSE(desc->ISVALID()) << "handle 0 is a null channel";
  qv::ReleaseDesc(desc);

  // Writing to a handle goes where it stands: no file beside it.
  const std::string target = folder + "/by-handle.scw";
  HFILE out = _lcreat(target.c_str(), 0);
  ASSERT_GE(out, 0);
  desc = QVFILEDESCCONSTRUCTOR3(out, "SCW", 1);
  ASSERT_TRUE(desc->ISVALID());
  // Opening the second writer adds its byte after the first one's, as both share the position of
  // the one handle.
  QVFILEDESC* copy2 = QVFILEDESCCONSTRUCTOR5(out, desc, 1);
  EXPECT_TRUE(copy2->ISVALID());
  qv::ReleaseDesc(copy2);
  qv::ReleaseDesc(desc);
  _lclose(out);
  EXPECT_EQ(ReadAll(target), "NN") << "written in place, each from where the handle stood";
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"by-handle.scw", "image.scr"}));
}

TEST_F(DescriptorRoads, AWriteLeavesTheTargetAloneUntilItSucceeds) {
  const std::string target = folder + "/out.scw";
  WriteAll(target, "OLD");
  // A mode that a newly created file would not usually get, so that finding it after the commit
  // shows it was copied from the target.
  chmod(target.c_str(), 0640);
  // The cast holds for direction 1, even when the descriptor turns out not valid. It is needed to
  // reach formatObject and COMMITFILE.
  auto* desc = static_cast<QVFILEWRITEDESC*>(QVFILEDESCCONSTRUCTOR2(target.c_str(), "SCW", 1));
  ASSERT_NE(desc, nullptr);
  ASSERT_TRUE(desc->ISVALID());
  EXPECT_TRUE(desc->ISWRITER());
  auto* format = static_cast<scripted::Format*>(desc->formatObject);
  EXPECT_EQ(format->openMode, QVFORMAT_WRITE);
  EXPECT_EQ(format->set.back().first, QVFIELD_TILELENGTH) << "rows per strip 1 comes last";
  EXPECT_EQ(format->LastSet(QVFIELD_TILELENGTH), 1);
  EXPECT_EQ(ReadAll(target), "OLD") << "the target is not touched";
  // image.scr, out.scw and the new file, which already holds the "N" while the target still holds
  // "OLD".
  ASSERT_EQ(FolderEntries(folder).size(), 3u) << "a new file beside it";
  // A write that never succeeds leaves the target as it was and the folder as it was.
  qv::ReleaseDesc(desc);
  EXPECT_EQ(ReadAll(target), "OLD");
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"image.scr", "out.scw"}));

  // A write that succeeded takes the target's place, with the target's permissions.
  desc = static_cast<QVFILEWRITEDESC*>(QVFILEDESCCONSTRUCTOR2(target.c_str(), "SCW", 1));
  ASSERT_TRUE(desc->ISVALID());
  // Closes the channel first, so that the file is complete when COMMITFILE puts it in the target's
  // place.
  desc->formatObject->CLOSE();
  EXPECT_EQ(desc->COMMITFILE(), 1);
  EXPECT_EQ(ReadAll(target), "N");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  qv::ReleaseDesc(desc);
  EXPECT_EQ(ReadAll(target), "N");
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"image.scr", "out.scw"}));
  // One format object for the abandoned write and one for the committed write.
  EXPECT_EQ(g_writerCounts.destroyed, 2);

  // A link to the target stays a link to the new file.
  const std::string link = folder + "/link.scw";
  std::filesystem::create_symlink(target, link);
  desc = static_cast<QVFILEWRITEDESC*>(QVFILEDESCCONSTRUCTOR2(link.c_str(), "SCW", 1));
  ASSERT_TRUE(desc->ISVALID());
  // Sets the target back while the writer is open, so the "N" found below can come just from this
  // commit.
  WriteAll(target, "OLD");
  desc->formatObject->CLOSE();
  EXPECT_EQ(desc->COMMITFILE(), 1);
  qv::ReleaseDesc(desc);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadAll(target), "N");
  // Removed so that the count of entries below is 2 again: image.scr and out.scw.
  std::filesystem::remove(link);

  // No writer of that name: not valid, and no file is made.
  desc = static_cast<QVFILEWRITEDESC*>(QVFILEDESCCONSTRUCTOR2((folder + "/other.x").c_str(), "NOPE", 1));
  ASSERT_NE(desc, nullptr);
  EXPECT_FALSE(desc->ISVALID());
  EXPECT_EQ(FolderEntries(folder).size(), 2u);
  qv::ReleaseDesc(desc);
}

TEST_F(DescriptorRoads, AWriteDescriptorFromAModelCopiesItsProperties) {
  auto* model = static_cast<QVFILEWRITEDESC*>(QVFILEDESCCONSTRUCTOR2(nullptr, "SCW", 1));
  ASSERT_TRUE(model->ISVALID()) << "a null channel takes any write";
  // Assigned directly, so the model's own module hears nothing of it; the copy sends it as fields
  // 256 and 257.
  model->size = QVSIZE(7, 9);
  model->SETPIXTYP(QVPIXTYP(3));
  model->SETCOLORSPACE(HURGB);
  model->SETCOMPRESSION("PLAIN");
  const std::string target = folder + "/copy.scw";
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR4(target.c_str(), model, 1);
  ASSERT_TRUE(desc->ISVALID());
  EXPECT_STREQ(desc->FORMATNAME(), "SCW");
  auto* format = static_cast<scripted::Format*>(static_cast<QVFILEWRITEDESC*>(desc)->formatObject);
  std::vector<std::pair<int32_t, int32_t>> fields;
  for (auto& [field, cell] : format->set) fields.push_back({field, cell.integer});
  // The order of the copy: width, height, bits, samples, photometric, compression and, at the end,
  // rows per strip. "PLAIN" travels as index 0 because the module offers no list, yet the
  // descriptor keeps the name itself.
  EXPECT_EQ(fields, (Fields{{256, 7}, {257, 9}, {258, 8}, {277, 3}, {262, 2}, {259, 0}, {323, 1}}));
  EXPECT_STREQ(desc->COMPRESSION(), "PLAIN");
  EXPECT_EQ(desc->SIZE(), QVSIZE(7, 9));
  qv::ReleaseDesc(desc);
  qv::ReleaseDesc(model);
  EXPECT_FALSE(std::filesystem::exists(target)) << "never written, never made";
}

TEST_F(DescriptorRoads, AboutNamesTheReaderOrWriter) {
  platform::testing::ScriptedMessageBoxes boxes;
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(image.c_str(), nullptr, 0);
  EXPECT_EQ(desc->ABOUT(), 1);
  ASSERT_EQ(boxes.asked().size(), 1u);
  EXPECT_EQ(boxes.asked()[0].caption, "About the SCR File Reader");
  EXPECT_EQ(boxes.asked()[0].text, "Scripted Reader\n\nBy the tests");
  qv::ReleaseDesc(desc);
  desc = QVFILEDESCCONSTRUCTOR2(nullptr, "SCW", 1);
  EXPECT_EQ(desc->ABOUT(), 0) << "a module without credits shows nothing";
  EXPECT_EQ(boxes.asked().size(), 1u);
  qv::ReleaseDesc(desc);
}

TEST_F(DescriptorRoads, AnImagesPropertiesGoToTheWriter) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(6, 4), QVPIXTYP(4), HURGB, QVSIZEANY));
  ASSERT_TRUE(image->ISVALID());
  auto* desc = static_cast<QVFILEWRITEDESC*>(QVFILEDESCCONSTRUCTOR2(nullptr, "SCW", 1));
  auto* format = static_cast<scripted::Format*>(desc->formatObject);
  // Drops what the constructor sent, such as rows per strip, so that the list below starts with
  // the image's own fields.
  format->set.clear();
  format->refused = {QVFIELD_SAMPLESPERPIXEL};
  // A module that refuses four samples gets the three-band type, for which it refuses three too.
  EXPECT_EQ(desc->SETFROMIMAGE(image), 0);
  EXPECT_EQ(desc->PIXTYP().code, 3);
  std::vector<std::pair<int32_t, int32_t>> fields;
  for (auto& [field, cell] : format->set) fields.push_back({field, cell.integer});
  // Size 6 by 4 and RGB (2) are taken. Type 4 goes out as 8 bits and 4 samples and is refused,
  // then type 3 as 8 bits and 3 samples, refused as well. Type 3 stays in the descriptor although
  // the call answers 0.
  EXPECT_EQ(fields, (Fields{{256, 6}, {257, 4}, {262, 2}, {258, 8}, {277, 4}, {258, 8}, {277, 3}}));
  EXPECT_EQ(desc->SIZE(), QVSIZE(6, 4));
  // Each step runs only when the one before was taken.
  format->set.clear();
  format->refused = {QVFIELD_IMAGEHEIGHT};
  EXPECT_EQ(desc->SETFROMIMAGE(image), 0);
  // The width was taken and the height refused, so neither colour space nor pixel type was sent.
  EXPECT_EQ(format->set.size(), 2u);
  format->refused.clear();
  EXPECT_EQ(desc->SETFROMIMAGE(image), 1);
  EXPECT_EQ(desc->CONFIGURE(image), 0) << "the module has nothing to ask";
  qv::ReleaseDesc(desc);
  // An image made in memory has no file name, so this is the read descriptor of a null path.
  QVFILEDESC* reading =
      QVFILEDESCCONSTRUCTOR2(image.REP() ? image->FILEDESC()->FILENAME() : nullptr, nullptr, 0);
  EXPECT_EQ(reading->SETFROMIMAGE(image), 0) << "a read descriptor takes nothing";
  qv::ReleaseDesc(reading);
}

TEST_F(DescriptorRoads, ASavedImageIsClosedOnceAndPutInPlace) {
  QVIMG image(QVIMGREPCONSTRUCTOR2(QVSIZE(4, 3), QVPIXTYP(2), HUGRAY, QVSIZEANY));
  const std::string target = folder + "/saved.scw";
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(target.c_str(), "SCW", 1);
  ASSERT_TRUE(desc->ISVALID());
  // WRITEFILE closes the format object and commits the file itself, without a CLOSE or COMMITFILE
  // from the test. The target ends up as a single "N" because this module writes to the channel
  // just when it is opened.
  EXPECT_EQ(image->WRITEFILE(desc), 1);
  EXPECT_EQ(ReadAll(target), "N") << "in place as soon as the write succeeded";
  EXPECT_EQ(g_writerCounts.closes, 1);
  qv::ReleaseDesc(desc);
  EXPECT_EQ(g_writerCounts.closes, 1) << "the release does not close it again";
  EXPECT_EQ(g_writerCounts.destroyed, 1);
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"image.scr", "saved.scw"}));
}
