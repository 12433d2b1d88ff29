// The filter base and the constant source: row counting and the rewind past the last row, the
// filter and its adapter destroying each other exactly once, inputs connected through the
// conversion adapter, and the constant source's rows by type, space and pixel count.
#include <gtest/gtest.h>

#include <vector>

#include "../rowtable.h"
#include "platform/testing.h"
#include "qv/qvconvert.h"
#include "qv/qvfilter.h"

namespace {

using testing_rows::Log;
using testing_rows::PullRows;
using testing_rows::Row;
using testing_rows::Rows;
using testing_rows::Source;

int g_filtersDestroyed = 0;

// Copies its one input's rows and records what it sees while it makes each row.
class CopyFilter : public QVFILTER {
 public:
  CopyFilter(QVF* input, int32_t height, const HUSPACE& space = HUGRAY) : QVFILTER(1) {
    INIT(QVSIZE(4, height), QVPIXTYP(2), space);
    CONNECTINPUT(0, input, QVPIXTYP(2), space);
    output = NEWQVBUFFER(BYTESPERROW(), nullptr);
  }
  ~CopyFilter() override {
    ++g_filtersDestroyed;
    delete output;
  }
  const QVBUFFER* PROCESSROW() override {
    seenRemaining.push_back(ROWSREMAINING());
    seenInputRemaining.push_back(INPUTROWSREMAINING(0));
    const QVBUFFER* in = GETNEXTINPUTROW(0);
    if (in) output->COPYROW(*in);
    return output;
  }
  void PROCESSRESTORE() override { ++restores; }

  using QVFILTER::CONNECTINPUT;
  using QVFILTER::INPUT;
  using QVFILTER::INPUTROWSREMAINING;
  using QVFILTER::NUMINPUTS;

  QVBUFFER* output = nullptr;
  std::vector<int32_t> seenRemaining, seenInputRemaining;
  int restores = 0;
};

Rows Numbered(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) rows.push_back(Row(4, uint8_t(i)));
  return rows;
}

class Filters : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    Log() = {};
    g_filtersDestroyed = 0;
    blocks_ = platform::testing::HeapBlocksInUse();
  }
  void TearDown() override {
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks_) << "every block is given back";
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
  size_t blocks_ = 0;
};

TEST_F(Filters, CountsRowsDownAndRewindsAfterTheLastRow) {
  auto* filter = new CopyFilter(Source(4, QVPIXTYP(2), HUGRAY, Numbered(4)), 4);
  QVREADCONTEXT* adapter = filter->CASTTOREADCONTEXT();
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(filter->adapterContext, adapter);
  EXPECT_EQ(filter->SIZE(), QVSIZE(4, 4));
  EXPECT_EQ(filter->PIXTYP(), 2);
  EXPECT_EQ(filter->BYTESPERROW(), 4);
  EXPECT_EQ(filter->NUMINPUTS(), 1);
  EXPECT_EQ(filter->ROWSREMAINING(), 4);
  EXPECT_EQ(adapter->bandReaders[0]->STATE(), 1);

  Rows rows = PullRows(filter, 4, 4);
  EXPECT_EQ(rows, Numbered(4));
  EXPECT_EQ(adapter->bandReaders[0]->STATE(), 2);
  EXPECT_EQ(filter->seenRemaining, (std::vector<int32_t>{3, 2, 1, 0}));  // the row being made excluded
  EXPECT_EQ(filter->seenInputRemaining, (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(filter->restores, 0) << "no rewind before the first pass";
  EXPECT_EQ(filter->ROWSREMAINING(), 0);

  // The fifth pull rewinds the filter and its input and makes the first row again.
  EXPECT_EQ(PullRows(filter, 1, 4), Rows{Row(4, 1)});
  EXPECT_EQ(filter->restores, 1);
  EXPECT_EQ(Log().restores, 1);
  EXPECT_EQ(filter->ROWSREMAINING(), 3);

  filter->RESTORE();  // an explicit rewind
  EXPECT_EQ(filter->restores, 2);
  EXPECT_EQ(filter->ROWSREMAINING(), 4);
  EXPECT_EQ(PullRows(filter, 1, 4), Rows{Row(4, 1)});
  delete filter;
}

TEST_F(Filters, FilterAndAdapterDestroyEachOtherOnce) {
  enum class Deleted { filter, adapter, downstreamFilter, downstreamContext };
  for (Deleted which :
       {Deleted::filter, Deleted::adapter, Deleted::downstreamFilter, Deleted::downstreamContext}) {
    SCOPED_TRACE(int(which));
    g_filtersDestroyed = 0;
    Log() = {};
    auto* filter = new CopyFilter(Source(4, QVPIXTYP(2), HUGRAY, Numbered(2)), 2);
    switch (which) {
      case Deleted::filter:
        delete static_cast<QVF*>(filter);
        break;
      case Deleted::adapter:
        delete filter->CASTTOREADCONTEXT();
        break;
      case Deleted::downstreamFilter: {
        // The downstream filter keeps the adapter as its input; deleting it deletes ours.
        auto* downstream = new CopyFilter(filter, 2);
        EXPECT_EQ(downstream->INPUT(0), filter->CASTTOREADCONTEXT());
        EXPECT_EQ(PullRows(downstream, 2, 4), Numbered(2));
        delete downstream;
        break;
      }
      case Deleted::downstreamContext: {
        auto* downstream = new QVREADCONTEXT(1);
        downstream->inputs[0] = filter->CASTTOREADCONTEXT();
        delete downstream;
        break;
      }
    }
    int expected = which == Deleted::downstreamFilter ? 2 : 1;
    EXPECT_EQ(g_filtersDestroyed, expected);
    EXPECT_EQ(Log().destroyed, 1) << "the source goes once, with the filter";
  }
}

TEST_F(Filters, InputsAreConnectedInTheWantedForm) {
  // An input already in the wanted form is kept as it is.
  auto* gray = Source(4, QVPIXTYP(2), HUGRAY, Numbered(1));
  auto* same = new CopyFilter(gray, 1);
  EXPECT_EQ(same->INPUT(0), gray);
  delete same;

  // An RGB input wanted as gray gets a conversion stage in front of it, which owns it.
  auto* rgb = Source(4, QVPIXTYP(3), HURGB, {{255, 255, 255, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0}});
  auto* converted = new CopyFilter(rgb, 1);
  ASSERT_NE(converted->INPUT(0), nullptr);
  EXPECT_NE(converted->INPUT(0), rgb);
  EXPECT_TRUE(converted->INPUT(0)->COLORSPACE()->EQUAL(HUGRAY.REP()));
  EXPECT_EQ(PullRows(converted, 1, 4), (Rows{{255, 76, 150, 29}}));
  delete converted;
  EXPECT_EQ(Log().destroyed, 2);

  // A palette cannot be chosen for an RGB input: the slot stays empty and the input is ours.
  HUSPACE palette(HUSPACEREPCONSTRUCTOR1(HURGB, 4, 0, nullptr, "four"));
  auto* kept = Source(4, QVPIXTYP(3), HURGB, {Row(16, 0)});
  auto* failed = new CopyFilter(kept, 1, palette);
  EXPECT_EQ(failed->INPUT(0), nullptr);
  EXPECT_EQ(failed->INPUTROWSREMAINING(0), 0);
  EXPECT_NE(failed->GETNEXTROW(), nullptr) << "pulling a filter with an empty slot is safe";

  // A slot outside the input count is left alone; the input stays the caller's.
  failed->CONNECTINPUT(3, kept, QVPIXTYP(3), HURGB);
  EXPECT_EQ(failed->INPUT(3), nullptr);
  delete failed;
  EXPECT_EQ(Log().destroyed, 2);
  delete kept;
}

TEST_F(Filters, ConstantSourceByTypeSpaceAndPixel) {
  struct Case {
    const char* why;
    int16_t type;
    const HUSPACE* space;
    QVPIXEL pixel;
    bool made;
    Row row;  // the first bytes of a row of width 3
  };
  const Case cases[] = {
      {"three bands, but two values", 3, &HURGB, {2, {1, 2, 0, 0}}, false, {}},
      {"three bands leave the fourth byte",
       3,
       &HURGB,
       {3, {1, 2, 0x103, 9}},
       true,
       {1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}},
      {"four bands", 4, &HURGB, {4, {1, 2, 3, 0x1FF}}, true, {1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255}},
      {"bits set by any non-zero value", 1, &HUBITONAL, {1, {5, 0, 0, 0}}, true, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"bits clear", 1, &HUBITONAL, {1, {0, 7, 7, 7}}, true, {0, 0, 0, 0}},
      {"one byte, the low one", 2, &HUGRAY, {1, {0x1234, 0, 0, 0}}, true, {0x34, 0x34, 0x34, 0x34}},
      {"bytes in a bitonal space", 2, &HUBITONAL, {1, {1, 0, 0, 0}}, true, {1, 1, 1, 1}},
      {"four bands do not fit gray", 4, &HUGRAY, {4, {1, 2, 3, 4}}, false, {}},
      {"bits do not fit RGB", 1, &HURGB, {4, {1, 2, 3, 4}}, false, {}},
      {"no pixel for one band", 2, &HUGRAY, {0, {1, 0, 0, 0}}, false, {}},
      {"no type in a non-visual space", 0, &HUNONE, {0, {0, 0, 0, 0}}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVF* source = NEWQVFCONST(QVSIZE(3, 2), QVPIXTYP(c.type), *c.space, c.pixel);
    ASSERT_EQ(source != nullptr, c.made);
    if (!source) continue;
    EXPECT_EQ(source->SIZE(), QVSIZE(3, 2));
    EXPECT_EQ(source->PIXTYP(), c.type);
    EXPECT_TRUE(source->COLORSPACE()->EQUAL(c.space->REP()));
    EXPECT_EQ(source->BYTESPERROW(), int32_t(c.row.size()));
    EXPECT_EQ(PullRows(source, 1, c.row.size()), Rows{c.row});
    delete source;
  }
}

TEST_F(Filters, ConstantSourceNeverWritesTheFourthByteOfThreeBandPixels) {
  QVF* source = NEWQVFCONST(QVSIZE(2, 3), QVPIXTYP(3), HURGB, QVPIXEL{3, {7, 8, 9, 0}});
  ASSERT_NE(source, nullptr);
  auto* row = static_cast<uint8_t*>(const_cast<void*>(source->GETNEXTROW()));
  row[3] = 0xAA;
  row[7] = 0xBB;
  row[0] = 0;
  // Rows come back in the same buffer: the colour bytes are written again, the fourth ones not.
  EXPECT_EQ(PullRows(source, 3, 8), Rows(3, Row{7, 8, 9, 0xAA, 7, 8, 9, 0xBB}));
  delete source;
}

TEST_F(Filters, ConstantSourceAnswersNullWhenMemoryRunsOut) {
  platform::testing::ScriptedMessageBoxes boxes;  // every out-of-memory box answered Ignore
  int made = 0, refused = 0;
  for (long successes = 0; successes < 12; ++successes) {
    SCOPED_TRACE(successes);
    platform::testing::HeapFailAfter(successes, 1);
    QVF* source = NEWQVFCONST(QVSIZE(5, 2), QVPIXTYP(4), HURGB, QVPIXEL{4, {1, 2, 3, 4}});
    platform::testing::HeapResetFaults();
    if (!source) {
      ++refused;
      continue;
    }
    ++made;
    EXPECT_EQ(PullRows(source, 1, 4), (Rows{{1, 2, 3, 4}}));
    delete source;
  }
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
