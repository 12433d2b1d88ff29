// The TIFF writer module: compression indexes and the names they map back to, the fields it
// refuses or keeps, strip planning through the write road (strips of about 32 KB or one strip,
// long strips handed over in pieces), and the "TIFF Write Options" dialog as a person uses it:
// where it starts, what is enabled, the large-image test, OK and Cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../moduletesting.h"
#include "../roadtesting.h"
#include "platform/mfc.h"
#include "platform/testing.h"
#include "tifffixture.h"

namespace {

using platform::testing::ScriptedDialogs;

class TiffWriterModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.loaded()); }
  // A writer over a new file, opened, with the image's fields set as the file service sets them.
  qvtest::FormatObject Writer(int32_t width, int32_t height, int32_t bits, int32_t samples) {
    channel_ = std::make_unique<qvtest::Channel>(scratch_ / "out.tif", QVFILEACCESS_WRITE);
    qvtest::FormatObject object(module_.analyzer()->NEWWRITER(channel_->get()));
    EXPECT_TRUE(object && object->OPEN(1));
    if (!object) return object;
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, width));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, height));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, bits));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_SAMPLESPERPIXEL, samples));
    return object;
  }
  static std::string Name(QVFORMATOBJECT* object) {
    QVFIELDVALUE cell{};
    return object->GETFIELD(QVFIELD_COMPRESSION, &cell) ? static_cast<const char*>(cell.pointer) : "(none)";
  }
  // The list index of the writer's compression; -1 when none is set.
  static int32_t IndexOf(QVFORMATOBJECT* object) {
    const std::string name = Name(object);
    QVFIELDVALUE cell{};
    object->ALLOWEDVALUES(QVFIELD_COMPRESSION, &cell);
    const auto* names = static_cast<const char* const*>(cell.pointer);
    for (int32_t i = 0; names && names[i]; ++i)
      if (name == names[i]) return i;
    return -1;
  }
  static int32_t Integer(QVFORMATOBJECT* object, int32_t field) {
    int32_t value = -1;
    return qvtest::GetInteger(object, field, &value) ? value : -1;
  }
  // The options dialog's windows belong to the current task, made on first asking: before the counts.
  HTASK task_ = GetCurrentTask();
  limner::testing::LeakCheck counts_;
  qvtest::FormatModule module_{"qvtifw16.dll"};
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
};

TEST_F(TiffWriterModule, CompressionIndexesMapToTagsAndBackToNames) {
  qvtest::FormatObject writer = Writer(8, 8, 1, 1);
  ASSERT_TRUE(writer);
  EXPECT_EQ(Name(writer.get()), "(none)") << "nothing set yet";
  QVFIELDVALUE cell{};
  ASSERT_TRUE(writer->ALLOWEDVALUES(QVFIELD_COMPRESSION, &cell));
  const auto* names = static_cast<const char* const*>(cell.pointer);
  struct Case {
    int32_t index;
    const char* name;
    int32_t compression;
    int32_t predictor;  // -1: not set
  };
  const Case cases[] = {
      {0, "UNCOMPRESSED", 1, -1},          {1, "CCITT G3 1D BYTE-ALIGN", 2, -1},
      {2, "CCITT G3 1D EOL LEAD-EOL", 3, -1}, {3, "CCITT G4 2D", 4, -1},
      {4, "TIFF LZW PREDICTOR", 5, 2},     {5, "TIFF LZW", 5, 1},
      {6, "MACPAINT PACKBITS", 32773, -1}, {7, "CCITT G3 1D WORD-ALIGN", 32771, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(names[c.index], c.name);
    ASSERT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_COMPRESSION, c.index));
    EXPECT_EQ(Name(writer.get()), c.name);
    EXPECT_EQ(Integer(writer.get(), 259 + 0x10000), -1) << "large numbers are not tags";
    if (c.predictor >= 0) {
      EXPECT_EQ(Integer(writer.get(), TIFFTAG_PREDICTOR), c.predictor);
    }
  }
  EXPECT_EQ(names[8], nullptr);
  EXPECT_FALSE(qvtest::SetInteger(writer.get(), QVFIELD_COMPRESSION, 8));
  EXPECT_FALSE(qvtest::SetInteger(writer.get(), QVFIELD_COMPRESSION, -1));
  // The fill order shows in the name.
  EXPECT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_COMPRESSION, 3));
  EXPECT_TRUE(qvtest::SetInteger(writer.get(), TIFFTAG_FILLORDER, FILLORDER_LSB2MSB));
  EXPECT_EQ(Name(writer.get()), "CCITT G4 2D LSB-TO-MSB");
}

TEST_F(TiffWriterModule, FieldsItTakesKeepsAndRefuses) {
  qvtest::FormatObject writer = Writer(40, 30, 8, 4);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(qvtest::SetInteger(writer.get(), QVFIELD_TILEWIDTH, 16)) << "strips only";
  EXPECT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_TILELENGTH, 7));
  EXPECT_EQ(Integer(writer.get(), QVFIELD_TILELENGTH), 7);
  EXPECT_FALSE(qvtest::SetInteger(writer.get(), TIFFTAG_EXTRASAMPLES, 3));
  EXPECT_TRUE(qvtest::SetInteger(writer.get(), TIFFTAG_EXTRASAMPLES, 2));
  // Orientation 1 writes no tag; others do.
  QVFIELDVALUE cell{};
  EXPECT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_ORIENTATION, 1));
  EXPECT_EQ(writer->ALLOWEDVALUES(QVFIELD_ORIENTATION, &cell), 0);
  EXPECT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_ORIENTATION, 4));
  EXPECT_EQ(writer->ALLOWEDVALUES(QVFIELD_ORIENTATION, &cell), 1);
  EXPECT_EQ(cell.integer, 4);
  EXPECT_TRUE(qvtest::SetReal(writer.get(), QVFIELD_XRESOLUTION, 150.5f));
  EXPECT_TRUE(writer->GETFIELD(QVFIELD_XRESOLUTION, &cell));
  EXPECT_FLOAT_EQ(cell.real, 150.5f);
  EXPECT_TRUE(qvtest::SetPointer(writer.get(), TIFFTAG_SOFTWARE, "limner test"));
  EXPECT_FALSE(qvtest::SetInteger(writer.get(), 40000, 1)) << "a tag libtiff does not know";
  EXPECT_FALSE(qvtest::SetInteger(writer.get(), TIFFTAG_STRIPOFFSETS, 1)) << "several values";
  for (auto [field, expected] : {std::pair{QVFIELD_MAPCOMPONENTBITS, 16}, {QVFIELD_MAPCOMPONENTORDER, 1},
                                 {QVFIELD_MAPLAYOUT, 2}, {QVFIELD_EDGETILESCLIPPED, 1}}) {
    EXPECT_TRUE(writer->ALLOWEDVALUES(field, &cell)) << field;
    EXPECT_EQ(cell.integer, expected) << field;
  }
  EXPECT_EQ(writer->ALLOWEDVALUES(QVFIELD_FOURBYTERGB, &cell), 0) << "RGB rows come in three bytes";
}

// Through the write road: strips of about 32 KB of rows, or one strip after the dialog's choice;
// a strip longer than the file service's buffer arrives in pieces and is stored whole.
class TiffWriteRoad : public qvtest::RoadTest {};

TEST_F(TiffWriteRoad, StripPlanning) {
  struct Case {
    const char* why;
    const char* compression;
    bool multiple;  // the dialog's "Multiple Strips"
    uint32_t rowsPerStrip;
  };
  const Case cases[] = {
      {"uncompressed strips of 27 rows", "UNCOMPRESSED", true, 27},
      {"LZW strips of 27 rows", "TIFF LZW", true, 27},
      {"one LZW strip of every row, in pieces", "TIFF LZW", false, 200},
      {"one PackBits strip", "MACPAINT PACKBITS", false, 200},
  };
  const std::string src = Path("src.tif");
  ASSERT_EQ(std::system(("/usr/bin/convert -size 300x200 -seed 5 plasma:fractal -type TrueColor -depth 8 "
                         "-compress None TIFF:'" + src + "' 2>/dev/null").c_str()),
            0);
  const std::vector<uint8_t> expected = roadtools::ImageMagickRgb(src);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVFILEDESC* in = QVFILEDESCCONSTRUCTOR2(src.c_str(), nullptr, 0);
    QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
    qv::ReleaseDesc(in);
    const std::string out = Path("planned.tif");
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(out.c_str(), "TIFF", 1);
    ASSERT_TRUE(desc && desc->ISVALID());
    ASSERT_TRUE(desc->SETCOMPRESSION(c.compression));
    {
      // The options dialog: leave the compression, set the strips box as asked.
      ScriptedDialogs dialogs({c.multiple ? std::vector<int16_t>{} : std::vector<int16_t>{1008}});
      EXPECT_EQ(desc->CONFIGURE(image), 1);
      ASSERT_EQ(dialogs.shown().size(), 1u);
    }
    EXPECT_EQ(image->WRITEFILE(desc), 1);
    qv::ReleaseDesc(desc);
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t rows = 0;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    EXPECT_EQ(rows, c.rowsPerStrip);
    EXPECT_EQ(TIFFNumberOfStrips(tif), (200 + c.rowsPerStrip - 1) / c.rowsPerStrip);
    TIFFClose(tif);
    EXPECT_TRUE(qvtest::SamePixels(roadtools::ImageMagickRgb(out), expected));
  }
}

// The dialog model. Each case sets an image's fields and the compression, the last accepted index
// from an earlier dialog, then shows the dialog, clicks as a person would and reads the result.
TEST_F(TiffWriterModule, OptionsDialogStartsEnablesAndSets) {
  struct Case {
    const char* why;
    int32_t width, height, bits, samples;
    int32_t compression;   // -1: none set
    int32_t rowsPerStrip;  // -1: none set
    int32_t lastAccepted;  // what an earlier dialog accepted
    std::vector<int16_t> clicks;
    int16_t startRadio;  // the radio button checked when it opened
    bool ccittEnabled, stripsEnabled, stripsChecked;
    int16_t answer;
    int32_t index;          // the compression index afterwards (-1: none set)
    int32_t rowsAfterward;  // RowsPerStrip afterwards
  };
  const std::vector<int16_t> ok = {1}, cancel = {2};
  const Case cases[] = {
      {"8-bit image after G4: CCITT off, starts uncompressed", 100, 100, 8, 1, -1, -1, 3, ok, 1000, false, false,
       false, 1, 0, 100},
      {"bitonal image after G4: G4 again", 2000, 2000, 1, 1, -1, 1, 3, ok, 1003, true, true, true, 1, 3, 1},
      {"the directory's compression comes first", 2000, 2000, 1, 1, 4, 1, 3, ok, 1004, true, true, true, 1, 4, 1},
      {"LZW chosen, strips unchecked", 2000, 2000, 8, 3, 0, 1, 0, {1005, 1008, 1}, 1000, false, true, true, 1, 5,
       2000},
      {"a disabled CCITT button cannot be clicked", 2000, 2000, 8, 3, 0, 1, 0, {1003, 1}, 1000, false, true, true, 1,
       0, 1},
      {"cancel changes nothing", 2000, 2000, 8, 3, 6, 1, 0, {1005, 2}, 1006, false, true, true, 2, 6, 1},
      {"one strip already: box unchecked", 2000, 2000, 8, 1, -1, 2000, 0, ok, 1000, false, true, false, 1, 0, 2000},
      {"exactly 256 Kbit is not large", 512, 512, 1, 1, -1, 1, 0, ok, 1000, true, false, false, 1, 0, 512},
      {"a few bits more is large", 513, 512, 1, 1, -1, 1, 0, ok, 1000, true, true, true, 1, 0, 1},
      {"no rows per strip counts as 1", 513, 512, 1, 1, -1, -1, 0, ok, 1000, true, true, true, 1, 0, 1},
      {"sizes whose 32-bit bit count wraps are large", 65536, 65536, 1, 1, -1, 1, 0, ok, 1000, true, true, true, 1,
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    {
      // An accepted dialog sets the module's last accepted index.
      qvtest::FormatObject earlier = Writer(8, 8, 1, 1);
      ScriptedDialogs accept({{int16_t(1000 + c.lastAccepted), 1}});
      ASSERT_EQ(earlier->CONFIGURE(), 1);
    }
    qvtest::FormatObject writer = Writer(c.width, c.height, c.bits, c.samples);
    ASSERT_TRUE(writer);
    if (c.compression >= 0) {
      ASSERT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_COMPRESSION, c.compression));
    }
    if (c.rowsPerStrip >= 0) {
      ASSERT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_TILELENGTH, c.rowsPerStrip));
    }
    ScriptedDialogs dialogs({c.clicks});
    EXPECT_EQ(writer->CONFIGURE(), c.answer);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    const ScriptedDialogs::Shown& shown = dialogs.shown()[0];
    EXPECT_EQ(shown.templateId, 101);
    EXPECT_EQ(shown.caption, "TIFF Write Options");
    int16_t checked = 0;
    for (const platform::testing::DialogControl& control : shown.controls) {
      if (control.id >= 1000 && control.id <= 1007 && control.check) {
        EXPECT_EQ(checked, 0) << "one radio button checked";
        checked = control.id;
      }
      const bool ccitt = control.id == 1001 || control.id == 1002 || control.id == 1003 || control.id == 1007;
      if (ccitt) {
        EXPECT_EQ(control.enabled, c.ccittEnabled) << control.id;
      }
      if (control.id == 1008) {
        EXPECT_EQ(control.enabled, c.stripsEnabled);
        EXPECT_EQ(control.check != 0, c.stripsChecked);
      }
    }
    EXPECT_EQ(checked, c.startRadio);
    EXPECT_EQ(IndexOf(writer.get()), c.answer == 2 && c.compression < 0 ? -1 : c.index);
    if (c.answer == 1 || c.rowsPerStrip >= 0) {
      EXPECT_EQ(Integer(writer.get(), QVFIELD_TILELENGTH), c.rowsAfterward);
    }
  }
}

TEST_F(TiffWriterModule, WithoutAPresenterTheDialogIsAcceptedAsItOpens) {
  qvtest::FormatObject writer = Writer(3000, 3000, 8, 3);
  ASSERT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_COMPRESSION, 5));
  ASSERT_TRUE(qvtest::SetInteger(writer.get(), QVFIELD_TILELENGTH, 1));
  EXPECT_EQ(writer->CONFIGURE(), 1);
  EXPECT_EQ(Name(writer.get()), "TIFF LZW");
  EXPECT_EQ(Integer(writer.get(), QVFIELD_TILELENGTH), 1);
}

}  // namespace
