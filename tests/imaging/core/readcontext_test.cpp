// Read contexts: the states, what INIT describes, the order in which START and RESTORE reach band
// readers, the internal pipeline and inputs, the self-rewind after the last row, ownership of
// inputs and band readers, and colour-space relabelling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "qv/qvf.h"

namespace {

std::vector<std::string> g_log;
int g_readersDestroyed = 0;
int g_contextsDestroyed = 0;

// Rows of one byte each, holding the row number.
class NumberedRows : public QVBANDREADER {
 public:
  NumberedRows(QVF* owner, int32_t band, int32_t rows, std::string name)
      : QVBANDREADER(owner, band),
        rows_(rows),
        left_(rows),
        name_(std::move(name)),
        buffer_(NEWQVBUFFER(4, nullptr)) {}
  ~NumberedRows() override {
    ++g_readersDestroyed;
    delete buffer_;
  }
  void START(int16_t mode) override { g_log.push_back(name_ + " START " + std::to_string(mode)); }
  void RESTORE() override {
    g_log.push_back(name_ + " RESTORE");
    left_ = rows_;
  }
  QVBUFFER* NEXTROW() override {
    *static_cast<uint8_t*>(buffer_->ROW()) = uint8_t(rows_ - left_);
    --left_;
    return buffer_;
  }
  int32_t ROWSREMAINING() override { return left_; }
  int16_t STATE() override { return 1; }

 private:
  int32_t rows_, left_;
  std::string name_;
  QVBUFFER* buffer_;
};

// A context whose START and RESTORE leave a trace, optionally with an internal pipeline of its own.
class TracedContext : public QVREADCONTEXT {
 public:
  TracedContext(int32_t inputs, std::string name) : QVREADCONTEXT(inputs), name_(std::move(name)) {}
  ~TracedContext() override {
    ++g_contextsDestroyed;
    delete pipeline_;
  }
  void START(int16_t mode) override {
    g_log.push_back(name_ + " START " + std::to_string(mode));
    QVREADCONTEXT::START(mode);
  }
  void RESTORE() override {
    g_log.push_back(name_ + " RESTORE");
    QVREADCONTEXT::RESTORE();
  }
  int16_t HASPIPELINE() override { return pipeline_ != nullptr; }
  QVREADCONTEXT* PIPELINE() override { return pipeline_; }

  // Described as rows × 5 one-band pixels, with a numbered reader per band reader slot.
  void Describe(int32_t rows, QVPIXTYP type, int16_t banded) {
    INIT(QVSIZE(rows, 5), type, HUGRAY, banded);
    for (int32_t i = 0; i < bandReaderCount; ++i)
      SETBANDREADER(i, new NumberedRows(this, i, rows, name_ + ".r" + std::to_string(i)));
  }
  void SetPipeline(QVREADCONTEXT* pipeline) { pipeline_ = pipeline; }

 private:
  std::string name_;
  QVREADCONTEXT* pipeline_ = nullptr;
};

TracedContext* Leaf(const std::string& name, int32_t rows = 3) {
  auto* context = new TracedContext(0, name);
  context->Describe(rows, QVPIXTYP(2), 0);
  return context;
}

class ReadContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    g_log.clear();
  }
  void TearDown() override { HUEXIT(); }
};

TEST_F(ReadContexts, NewContextDefaults) {
  QVREADCONTEXT context(7);
  EXPECT_EQ(context.SIZE(), QVSIZE(0, 0));
  EXPECT_EQ(context.PIXTYP(), 0);
  EXPECT_TRUE(context.COLORSPACE()->EQUAL(HUNONE.REP()));
  EXPECT_EQ(context.state, 0);
  EXPECT_EQ(context.startMode, 2);
  EXPECT_EQ(context.inputCount, 4);  // at most four
  EXPECT_EQ(context.bandReaderCount, 0);
  EXPECT_EQ(context.ROWSREMAINING(), 0);
  EXPECT_EQ(context.GETNEXTROW(), nullptr);  // nothing to pull from yet
  EXPECT_EQ(context.CASTTOREADCONTEXT(), &context);
  EXPECT_EQ(context.READSSTORE(), 0);
  EXPECT_EQ(context.HASPIPELINE(), 0);
  EXPECT_EQ(context.PIPELINE(), nullptr);
  EXPECT_EQ(context.RECT(), QVRECT(0, 0, 0, 0));
  EXPECT_EQ(context.SPARE3(), 0);
}

TEST_F(ReadContexts, InitDescribesTheOutput) {
  struct Case {
    const char* why;
    int16_t type, banded;
    int32_t readers, bitsPerElement, bytesPerRow;
  };
  const Case cases[] = {
      {"three bands in one reader", 3, 0, 1, 32, 20},
      {"four bands, one reader each", 4, 1, 4, 8, 20},
      {"one 8-bit band", 2, 1, 1, 8, 8},
      {"packed bits", 1, 1, 1, 1, 4},
      {"no valid type, banded", 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVREADCONTEXT context(0);
    context.INIT(QVSIZE(3, 5), QVPIXTYP(c.type), HURGB, c.banded);
    EXPECT_EQ(context.state, 1);
    EXPECT_EQ(context.SIZE(), QVSIZE(5, 3));
    EXPECT_EQ(context.DIMENSIONS(), QVSIZE(3, 5));
    EXPECT_EQ(context.bandReaderCount, c.readers);
    EXPECT_EQ(context.bitsPerElement, c.bitsPerElement);
    EXPECT_EQ(context.BYTESPERROW(), c.bytesPerRow);
    EXPECT_TRUE(context.COLORSPACE()->EQUAL(HURGB.REP()));
  }
  QVREADCONTEXT context(0);
  context.SETDIMENSIONS(QVSIZE(7, 9));
  EXPECT_EQ(context.SIZE(), QVSIZE(9, 7));
}

TEST_F(ReadContexts, FirstPullStartsReadersPipelineAndInputsInOrder) {
  auto* top = new TracedContext(3, "top");
  top->inputs[0] = Leaf("a");
  top->inputs[2] = Leaf("b");  // slot 1 stays empty (a connection that failed)
  top->SetPipeline(Leaf("pipe"));
  top->INIT(QVSIZE(3, 5), QVPIXTYP(4), HURGB, 1);
  top->SETBANDREADER(0, new NumberedRows(top, 0, 3, "top.r0"));
  top->SETBANDREADER(1, new NumberedRows(top, 1, 3, "top.r1"));  // slots 2 and 3 stay empty

  EXPECT_NE(top->GETNEXTROW(), nullptr);
  const std::vector<std::string> expected = {
      "top START 1", "top.r0 START 1", "top.r1 START 1", "pipe START 1", "pipe.r0 START 1",
      "a START 1",   "a.r0 START 1",   "b START 1",      "b.r0 START 1",
  };
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(top->state, 3);
  EXPECT_EQ(top->startMode, 1);
  EXPECT_EQ(top->inputs[0]->state, 2);

  g_log.clear();
  top->START(5);  // an explicit start: state 2, nothing rewound
  EXPECT_EQ(top->state, 2);
  EXPECT_EQ(top->startMode, 5);
  EXPECT_EQ(g_log.size(), 9u);
  delete top;
}

TEST_F(ReadContexts, PullingPastTheLastRowStartsOver) {
  auto* context = new TracedContext(2, "c");
  context->inputs[1] = Leaf("in");
  context->SetPipeline(Leaf("pipe"));
  context->Describe(3, QVPIXTYP(2), 0);

  std::vector<int> rows;
  for (int i = 0; i < 4; ++i) {
    auto* row = static_cast<const uint8_t*>(context->GETNEXTROW());
    ASSERT_NE(row, nullptr);
    rows.push_back(*row);
    if (i == 2) {
      EXPECT_EQ(context->ROWSREMAINING(), 0);
      g_log.clear();
    }
  }
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 0}));
  // The rewind reaches the band reader and the input, not the pipeline or the empty slot.
  EXPECT_EQ(g_log, (std::vector<std::string>{"c RESTORE", "c.r0 RESTORE", "in RESTORE", "in.r0 RESTORE"}));
  EXPECT_EQ(context->state, 3);
  EXPECT_EQ(context->ROWSREMAINING(), 2);

  g_log.clear();
  context->RESTORE();
  EXPECT_EQ(context->state, 2);
  EXPECT_EQ(context->ROWSREMAINING(), 3);
  delete context;
}

TEST_F(ReadContexts, DestroyingTheLastStageDestroysTheChainOnce) {
  g_readersDestroyed = 0;
  g_contextsDestroyed = 0;
  auto* middle = new TracedContext(1, "middle");
  middle->inputs[0] = Leaf("leaf");
  middle->Describe(3, QVPIXTYP(2), 0);
  auto* top = new TracedContext(4, "top");
  top->inputs[0] = middle;
  top->inputs[3] = Leaf("other");
  top->Describe(3, QVPIXTYP(4), 1);
  top->SETBANDREADER(9, new NumberedRows(top, 9, 3, "stray"));  // no such slot: destroyed at once
  EXPECT_EQ(g_readersDestroyed, 1);

  // A later INIT with fewer band readers still leaves the context owning all four it was given.
  top->INIT(QVSIZE(3, 5), QVPIXTYP(2), HUGRAY, 0);
  delete top;
  EXPECT_EQ(g_contextsDestroyed, 4);         // top, middle, leaf, other
  EXPECT_EQ(g_readersDestroyed, 1 + 4 + 3);  // the stray one, top's four, one each below
}

TEST_F(ReadContexts, SetColorSpaceWithAnEqualSpaceChangesNoCounts) {
  QVREADCONTEXT context(0);
  context.INIT(QVSIZE(1, 1), QVPIXTYP(3), HURGB, 0);
  HUSPACE same = HURGB;
  uint32_t rgb = *HURGB->REFCOUNT(), none = *HUNONE->REFCOUNT();
  context.SETCOLORSPACE(same);
  EXPECT_EQ(*HURGB->REFCOUNT(), rgb);
  context.INIT(QVSIZE(1, 1), QVPIXTYP(3), same, 0);
  EXPECT_EQ(*HURGB->REFCOUNT(), rgb);

  context.SETCOLORSPACE(HUNONE);  // no compatibility test
  EXPECT_EQ(*HURGB->REFCOUNT(), rgb - 1);
  EXPECT_EQ(*HUNONE->REFCOUNT(), none + 1);
  EXPECT_TRUE(context.COLORSPACE()->EQUAL(HUNONE.REP()));
}

TEST_F(ReadContexts, DestructorReleasesTheColourSpace) {
  uint32_t gray = *HUGRAY->REFCOUNT();
  {
    QVREADCONTEXT context(0);
    context.INIT(QVSIZE(1, 1), QVPIXTYP(2), HUGRAY, 0);
    EXPECT_EQ(*HUGRAY->REFCOUNT(), gray + 1);
  }
  EXPECT_EQ(*HUGRAY->REFCOUNT(), gray);
}

}  // namespace
