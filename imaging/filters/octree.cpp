// The adaptive palette. The first pass sorts every pixel into an octree, one bit of each band per
// level, and whenever the leaves outnumber the colours asked for it merges the deepest branch of two
// or more children with the fewest pixels; the leaves' rounded averages, in tree order, become the
// palette. NEWQVFADAPTIVEDIFFUSE runs that pass to its end while it is called, over a second read of
// the pixel store the source reads or over a copy of the source, then maps the rows onto the
// palette with the second pass.
#include "convertsteps.h"
#include "qv/qvconvert.h"
#include "qv/qvimgstore.h"
#include "qv/qvoctree.h"
#include "qv/qvpalettemap.h"

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;
constexpr int32_t kDeepest = 7;
constexpr int32_t kLargestPalette = 256;

int16_t KindOf(const HUSPACE& space) { return space.REP() ? space->KIND() : int16_t(-1); }

int32_t ClampColours(int32_t n) { return n < 1 ? 1 : (n > kLargestPalette ? kLargestPalette : n); }

}  // namespace

// One node of the octree, all fields 0 when made. A leaf keeps its pixel count and band sums; the
// sums are 64-bit so that a leaf of more than 2^24 pixels still averages right.
struct QVOCTREENODE {
  int32_t depth;  // 0 for the root, 7 for the deepest leaves
  int32_t leaf;
  QVOCTREENODE* children[8];  // child k: bit set in band 0 when k & 1, band 1 when k & 2, band 2 when k & 4
  uint32_t pixels;
  uint64_t sums[3];
};

class QVOCTREEREADER : public QVBANDREADER {
 public:
  QVOCTREEREADER(QVADAPTIVEDIFFUSE1STPASS* pass, QVREADCONTEXT* from, int32_t bandIndex, int32_t colours,
                 HUSPACE* paletteHandle)
      : QVBANDREADER(pass, bandIndex),
        source(from),
        row(nullptr),
        root(nullptr),
        leafCount(0),
        maximumLeaves(ClampColours(colours)),
        chosen(nullptr),
        chosenPixels(0),
        paletteColours(maximumLeaves),
        palette(paletteHandle),
        state(kReady) {
    for (int32_t d = 0; d < 8; ++d) masks[d] = 0x80 >> d;
  }
  // The palette is written when the reader goes.
  ~QVOCTREEREADER() override {
    BuildPalette();
    if (state != kReleased) QVOCTREEREADER::RELEASE();
    Free(root);
    root = nullptr;
  }

  void RELEASE() override {
    row = nullptr;
    state = kReleased;
  }
  QVBUFFER* NEXTROW() override {
    QVBANDREADER* reader = Reader();
    if (!reader) return nullptr;
    source->state = QVCONTEXT_READING;
    row = reader->NEXTROW();
    const int32_t width = source->width;
    if (const uint8_t* in = qv::detail::RowOf(row, int64_t(width) * 4))
      for (int32_t i = 0; i < width; ++i) Insert(in + int64_t(i) * 4);
    return row;
  }
  int32_t ROWSREMAINING() override {
    QVBANDREADER* reader = Reader();
    return reader ? reader->ROWSREMAINING() : 0;
  }
  int16_t STATE() override { return state; }

  QVBANDREADER* Reader() const {
    return source && band >= 0 && band < 4 ? source->bandReaders[band] : nullptr;
  }

  // One descent from the root; a node that cannot be made drops the pixel.
  void Insert(const uint8_t* pixel) {
    QVOCTREENODE** slot = &root;
    for (int32_t depth = 0;; ++depth) {
      if (!*slot) {
        auto* node = static_cast<QVOCTREENODE*>(qvcalloc(sizeof(QVOCTREENODE)));
        if (!node) return;
        node->depth = depth;
        if (depth == kDeepest) {
          node->leaf = 1;
          ++leafCount;
        }
        *slot = node;
      }
      QVOCTREENODE* node = *slot;
      if (node->leaf) {
        ++node->pixels;
        for (int k = 0; k < 3; ++k) node->sums[k] += pixel[k];
        if (leafCount > maximumLeaves) Reduce();
        return;
      }
      const int32_t mask = masks[depth];
      const int32_t child =
          ((pixel[0] & mask) ? 1 : 0) + ((pixel[1] & mask) ? 2 : 0) + ((pixel[2] & mask) ? 4 : 0);
      slot = &node->children[child];
    }
  }

  // Answers the pixels under node, children 0 .. 7 before the node itself, choosing on the way the
  // deepest node of two or more children, the one with fewer pixels on equal depth, the first
  // visited on equal depth and pixels.
  uint64_t Choose(QVOCTREENODE* node) {
    if (node->leaf) return node->pixels;
    uint64_t pixels = 0;
    int32_t children = 0;
    for (QVOCTREENODE* child : node->children)
      if (child) {
        pixels += Choose(child);
        ++children;
      }
    if (children >= 2 &&
        (!chosen || node->depth > chosen->depth || (node->depth == chosen->depth && pixels < chosenPixels))) {
      chosen = node;
      chosenPixels = pixels;
    }
    return pixels;
  }

  // Merges the chosen branch into one leaf; nothing happens when no node has two children.
  void Reduce() {
    chosen = nullptr;
    chosenPixels = 0;
    if (root) Choose(root);
    if (!chosen) return;
    uint64_t pixels = 0, sums[3] = {0, 0, 0};
    int32_t gathered = 0;
    for (QVOCTREENODE*& child : chosen->children) {
      Gather(child, pixels, sums, gathered);
      child = nullptr;
    }
    chosen->leaf = 1;
    chosen->pixels = uint32_t(pixels);
    for (int k = 0; k < 3; ++k) chosen->sums[k] = sums[k];
    leafCount += 1 - gathered;
    chosen = nullptr;
  }

  // Adds up the leaves under node and frees the nodes.
  static void Gather(QVOCTREENODE* node, uint64_t& pixels, uint64_t sums[3], int32_t& leaves) {
    if (!node) return;
    if (node->leaf) {
      pixels += node->pixels;
      for (int k = 0; k < 3; ++k) sums[k] += node->sums[k];
      ++leaves;
    } else {
      for (QVOCTREENODE* child : node->children) Gather(child, pixels, sums, leaves);
    }
    qvfree(node);
  }

  static void Free(QVOCTREENODE* node) {
    if (!node) return;
    if (!node->leaf)
      for (QVOCTREENODE* child : node->children) Free(child);
    qvfree(node);
  }

  // The leaves' rounded averages in tree order, at most the number of colours asked for.
  static void Collect(const QVOCTREENODE* node, uint32_t* colours, int32_t limit, int32_t& count) {
    if (!node || count >= limit) return;
    if (node->leaf) {
      uint32_t colour = 0xFF000000u;
      if (const uint64_t n = node->pixels)
        for (int k = 0; k < 3; ++k) colour |= uint32_t((node->sums[k] + n / 2) / n) << (8 * k);
      colours[count++] = colour;
      return;
    }
    for (const QVOCTREENODE* child : node->children) Collect(child, colours, limit, count);
  }

  void BuildPalette() {
    if (!palette) return;
    uint32_t colours[kLargestPalette];
    int32_t count = 0;
    Collect(root, colours, paletteColours, count);
    HUSPACEREP* space = HUSPACEREPCONSTRUCTOR1(HURGB, count, 0, nullptr, nullptr);
    if (!space) return;  // the handle keeps what it had
    *palette = HUSPACE(space);
    for (int32_t e = 0; e < count; ++e) palette->SETENTRY(e, HURGB8(colours[e]));
  }

  QVREADCONTEXT* source;
  QVBUFFER* row;  // the source's current row
  int32_t masks[8];
  QVOCTREENODE* root;
  int32_t leafCount;
  int32_t maximumLeaves;
  QVOCTREENODE* chosen;  // working fields of a reduction
  uint64_t chosenPixels;
  int32_t paletteColours;
  HUSPACE* palette;  // the caller's handle
  int16_t state;
};

QVADAPTIVEDIFFUSE1STPASS::QVADAPTIVEDIFFUSE1STPASS(QVREADCONTEXT* from, int32_t colours, HUSPACE* palette)
    : QVREADCONTEXT(1), source(from), maximumColours(ClampColours(colours)) {
  if (!source) return;
  INIT(source->DIMENSIONS(), source->PIXTYP(), source->COLORSPACE(), int16_t(source->bandReaderCount > 1));
  inputs[0] = source;
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVOCTREEREADER(this, source, i, maximumColours, palette));
}

QVADAPTIVEDIFFUSE1STPASS::~QVADAPTIVEDIFFUSE1STPASS() {}

void QVADAPTIVEDIFFUSE1STPASS::RUN() {
  START(0);
  const int32_t rows = source ? source->height : 0;
  for (int32_t y = 0; y < rows && bandReaders[0]; ++y) {
    state = QVCONTEXT_READING;
    bandReaders[0]->NEXTROW();
  }
}

// ---- the factory ----

namespace {

bool RgbReady(QVREADCONTEXT* context) {
  return KindOf(context->COLORSPACE()) == HUKIND_RGB && context->bandReaderCount <= 1;
}

// Lets go of what a stage was given and destroys the stage.
void DiscardKeepingInput(QVREADCONTEXT* stage) {
  stage->inputs[0] = nullptr;
  if (auto* converter = dynamic_cast<QVIMAGECOLORCONVERT*>(stage)) converter->input = nullptr;
  if (auto* pass = dynamic_cast<QVADAPTIVEDIFFUSE1STPASS*>(stage)) pass->source = nullptr;
  delete stage;
}

// The context as unbanded RGB pixels: itself when it is so already, else a new converter over it;
// null (the context still the caller's) when that cannot be made.
QVREADCONTEXT* AsRgb(QVREADCONTEXT* context) {
  if (RgbReady(context)) return context;
  auto* converter = new QVIMAGECOLORCONVERT(context, QVPIXTYP(3), HURGB, 0);
  if (converter && !qv::detail::HasEveryBandReader(*converter)) {
    DiscardKeepingInput(converter);
    return nullptr;
  }
  return converter;
}

// Undoes AsRgb: the caller's context comes back out of a converter made over it.
void GiveBack(QVREADCONTEXT* made, QVREADCONTEXT* original) {
  if (made && made != original) DiscardKeepingInput(made);
}

bool Mapped(const HUSPACE& space) { return space.REP() && space->ISMAPPED(); }

// A second pass over rgb, or null when it, its reader or the reader's caches cannot be had; rgb
// then goes back to the caller through GiveBack, or is destroyed when original is null (a copy).
QVF* SecondPass(QVREADCONTEXT* rgb, QVREADCONTEXT* original, const HUSPACE& palette) {
  auto* pass = new QVADAPTIVEDIFFUSE2NDPASS(rgb, palette);
  if (pass) {
    auto* reader = static_cast<QVPALETTEMAPREADER*>(pass->bandReaders[0]);
    bool complete = reader && reader->output && reader->bandValues[0] && reader->bandValues[1] &&
                    reader->bandValues[2] && (reader->width < 1 || (reader->cache && reader->filled));
    if (complete) return pass;
    DiscardKeepingInput(pass);
  }
  if (original) {
    GiveBack(rgb, original);
  } else {
    delete rgb;
  }
  return nullptr;
}

}  // namespace

QVF* NEWQVFADAPTIVEDIFFUSE(QVF* input, int32_t colours, const HUSPACE& target) {
  QVREADCONTEXT* r = input ? input->CASTTOREADCONTEXT() : nullptr;
  if (!r) return nullptr;
  const HUSPACE sourceSpace = r->COLORSPACE();
  HUSPACE palette = HUNONE;

  if (Mapped(target)) {
    QVREADCONTEXT* rgb = AsRgb(r);
    return rgb ? SecondPass(rgb, r, target) : nullptr;
  }
  if (KindOf(sourceSpace) == HUKIND_PALETTE) return r;
  if (colours < 1 || colours > kLargestPalette) return nullptr;

  if (r->height <= 0 || r->width <= 0) {
    // No pixels: an empty palette, and nothing to copy.
    QVREADCONTEXT* rgb = AsRgb(r);
    if (!rgb) return nullptr;
    palette = HUSPACE(HUSPACEREPCONSTRUCTOR1(HURGB, 0, 0, nullptr, nullptr));
    if (!Mapped(palette)) {
      GiveBack(rgb, r);
      return nullptr;
    }
    return SecondPass(rgb, r, palette);
  }

  auto* reading = dynamic_cast<QVPIXARRAYREADCXT*>(r);
  if (r->READSSTORE() && reading && reading->store && reading->store->pixTyp && reading->store->colorSpace) {
    // A second read of the same store for the first pass, in the same order.
    QVIMGSTORE* store = reading->store;
    const QVRECT& asked = reading->requested;
    const QVRECT rectangle(asked.a0 - store->extent.a0, asked.b0 - store->extent.b0,
                           asked.a1 - store->extent.a0, asked.b1 - store->extent.b0);
    QVREADCONTEXT* f = store->NEWREADCONTEXT(rectangle, *store->pixTyp, *store->colorSpace,
                                             reading->scanDir.axis, int16_t(reading->scanDir.firstStep > 0),
                                             int16_t(reading->scanDir.secondStep > 0), -1);
    if (!f) return nullptr;
    QVREADCONTEXT* rgb = r;
    if (!RgbReady(r)) {
      QVREADCONTEXT* fRgb = AsRgb(f);
      rgb = fRgb ? AsRgb(r) : nullptr;
      if (!rgb) {
        delete (fRgb ? fRgb : f);
        return nullptr;
      }
      f = fRgb;
    }
    auto* first = new QVADAPTIVEDIFFUSE1STPASS(f, colours, &palette);
    if (!first) {
      delete f;
      GiveBack(rgb, r);
      return nullptr;
    }
    first->RUN();
    delete first;  // builds the palette
    if (!Mapped(palette)) {
      GiveBack(rgb, r);
      return nullptr;
    }
    return SecondPass(rgb, r, palette);
  }

  QVREADCONTEXT* rgb = AsRgb(r);
  if (!rgb) return nullptr;
  auto* first = new QVADAPTIVEDIFFUSE1STPASS(rgb, colours, &palette);
  if (first && !qv::detail::HasEveryBandReader(*first)) {
    DiscardKeepingInput(first);
    first = nullptr;
  }
  if (!first) {
    GiveBack(rgb, r);
    return nullptr;
  }
  auto* copy = new QVCONTEXTSTORE(first);
  if (!copy) {
    DiscardKeepingInput(first);
    GiveBack(rgb, r);
    return nullptr;
  }
  // The copy has pulled every row, destroyed the first pass with the source, and so built the
  // palette; from here a failure cannot give the source back.
  QVPIXARRAYREADCXT* c = copy->NEWREADCONTEXT(copy->bounds, *copy->pixTyp, *copy->colorSpace, 1, 1, 1, -1);
  if (!c) {
    delete copy;
    return nullptr;
  }
  c->ADOPTSTORE();
  if (!Mapped(palette)) {
    delete c;
    return nullptr;
  }
  return SecondPass(c, nullptr, palette);
}
