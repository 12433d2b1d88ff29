// File descriptors: the null descriptor every image without a file holds, and a write descriptor's
// property setters and About box over a format object of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing.h"
#include "platform/user.h"
#include "qv/huspace.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"

namespace {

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
  EXPECT_EQ(desc->GETFIELD(QVFIELD_FRAMECOUNT, &frames), 0);
  EXPECT_EQ(frames.integer, 1);
  EXPECT_EQ(desc->SETFIELD(QVFIELD_IMAGEWIDTH, &frames), 0);
  EXPECT_EQ(desc->ALLOWEDVALUES(QVFIELD_COMPRESSION, &frames), 0);

  // Setters store what they can and answer 0 where a field would be needed.
  EXPECT_EQ(desc->SETPIXTYP(QVPIXTYP(2)), 0);
  EXPECT_EQ(desc->PIXTYP().code, 2);
  EXPECT_EQ(desc->SETCOLORSPACE(HUNONE), 1) << "a non-visual space needs no field";
  EXPECT_EQ(desc->SETCOLORSPACE(HUGRAY), 0);
  EXPECT_TRUE(desc->COLORSPACE()->EQUAL(HUGRAY.REP()));
  EXPECT_EQ(desc->SETCOMPRESSION("TIFF LZW"), 0);
  EXPECT_STREQ(desc->COMPRESSION(), "UNKNOWN");

  qv::AddDescRef(desc);
  EXPECT_EQ(qv::ReleaseDesc(desc), nullptr);
  EXPECT_EQ(*desc->REFCOUNT(), 1u);
  qv::ReleaseDesc(desc);
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks) << "the channel and the name go with it";
}

// A writer's format object that records the fields it is given.
class RecordingFormat : public QVFORMATOBJECT {
 public:
  explicit RecordingFormat(int* closes) : closes_(closes) {}
  int16_t OPEN(int16_t) override { return 1; }
  void CLOSE() override { ++*closes_; }
  int16_t SETFIELD(int32_t field, const void* value) override {
    int32_t number = static_cast<const QVFIELDVALUE*>(value)->integer;
    fields.push_back({field, number});
    return refuse != field;
  }
  int16_t ALLOWEDVALUES(int32_t field, void* value) override {
    if (field != QVFIELD_COMPRESSION || !list) return 0;
    static_cast<QVFIELDVALUE*>(value)->pointer = list;
    return 1;
  }
  int16_t ABOUTBOX() override { return ownBox; }

  std::vector<std::pair<int32_t, int32_t>> fields;
  const char* const* list = nullptr;
  int32_t refuse = -1;
  int16_t ownBox = 0;

 private:
  int* closes_;
};

class FakeAnalyzer : public QVFILEANALYZER {
 public:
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
  FakeAnalyzer analyzer;
  desc->formatObject = format;
  desc->analyzer = &analyzer;
  EXPECT_TRUE(desc->ISVALID());
  EXPECT_STREQ(desc->FORMATNAME(), "FAKE");

  EXPECT_EQ(desc->SETPIXTYP(QVPIXTYP(3)), 1);
  EXPECT_EQ(format->fields, (Fields{{258, 8}, {277, 3}}));
  format->fields.clear();
  EXPECT_EQ(desc->SETPIXTYP(QVPIXTYP(0)), 0) << "type 0 sends no field";
  EXPECT_TRUE(format->fields.empty());

  struct SpaceCase {
    const HUSPACE* space;
    int32_t photometric;
  };
  for (SpaceCase c : {SpaceCase{&HUBITONAL, 0}, SpaceCase{&HUGRAY, 1}, SpaceCase{&HURGB, 2}}) {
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
  EXPECT_EQ(desc->SETFIELD(QVFIELD_COMPRESSION, "UNCOMPRESSED"), 1) << "field 259 takes the name";
  EXPECT_STREQ(desc->COMPRESSION(), "UNCOMPRESSED");
  EXPECT_EQ(format->fields, (Fields{{259, 1}, {259, 0}}));

  // Without a list, index 0 is tried; refused, the name becomes "UNKNOWN".
  format->list = nullptr;
  EXPECT_EQ(desc->SETCOMPRESSION("MACPAINT PACKBITS"), 1);
  EXPECT_STREQ(desc->COMPRESSION(), "MACPAINT PACKBITS");
  format->refuse = 259;
  EXPECT_EQ(desc->SETCOMPRESSION("LZW"), 0);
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
  platform::testing::ScriptedMessageBoxes boxes;

  EXPECT_EQ(desc->ABOUT(), 1);
  ASSERT_EQ(boxes.asked().size(), 1u);
  EXPECT_EQ(boxes.asked()[0].caption, "About the FAKE File Writer");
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
  analyzer.credits_ = nullptr;
  EXPECT_EQ(desc->ABOUT(), 0);
  EXPECT_EQ(boxes.asked().size(), 2u);
  qv::ReleaseDesc(desc);
}

}  // namespace
