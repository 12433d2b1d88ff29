// The operators of `limner convert`. Each step hands the chain built so far to one factory of the
// imaging library, which owns it from then on; only a crop that comes first is a read rectangle of
// the image itself. Values are checked while the command line is parsed, so a bad one fails
// before any file is read or written.
#include "operators.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qv/huspace.h"
#include "qv/qvaffine.h"
#include "qv/qvbitwise.h"
#include "qv/qvblur.h"
#include "qv/qvcomposite.h"
#include "qv/qvconvert.h"
#include "qv/qvconvolve.h"
#include "qv/qvdiffuse.h"
#include "qv/qvfilter.h"
#include "qv/qvfiledesc.h"
#include "qv/qvinverseaffine.h"
#include "qv/qvoctree.h"
#include "qv/qvperspective.h"
#include "qv/qvresample.h"
#include "qv/qvrotate.h"
#include "qv/qvwarp.h"
#include "session.h"

namespace limner {

namespace {

using cli::Fail;
using cli::UsageError;

// The largest 32-bit signed value. ParseOperators halves it to bound the --perspective corners, so
// the distance between two corners along one axis is at most 2147483647.
constexpr double kSide = 2147483647.0;
constexpr double kPi = 3.14159265358979323846;

const QVPIXEL kBlack = {4, {0, 0, 0, 0}};

// The index of text in the list, or -1.
int IndexOf(const std::string& text, std::initializer_list<const char*> names) {
  // The order of the list carries meaning: callers store the position, or the position plus one,
  // as the method number a factory is given.
  int i = 0;
  for (const char* name : names) {
    if (text == name) return i;
    ++i;
  }
  return -1;
}

// "NAME,REST": the name before the first comma and what follows it.
void SplitName(const char* text, std::string* name, std::string* rest) {
  // The first comma splits, so "box,3,4" leaves "3,4" for the number parser to judge. Without a
  // comma rest is empty.
  const char* comma = std::strchr(text, ',');
  *name = comma ? std::string(text, comma) : std::string(text);
  *rest = comma ? std::string(comma + 1) : std::string();
}

// The control points of a file: one "SX SY DX DY" line each (pixels), mesh row after mesh row;
// blank lines and lines starting with '#' are skipped. numbers holds them four by four and
// method the points of a mesh row (where SX stops increasing).
void ReadControlPoints(const std::string& path, OperatorStep* step) {
  std::ifstream file(path);
  if (!file) throw UsageError("--warp cannot read \"" + path + "\"");
  std::string line;
  int lineNumber = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    // '\r' counts as blank, so an empty line of a CRLF file is skipped as well. A comment line may
    // be indented, since the test looks at the first character that is not blank.
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream words(line);
    double v[4];
    std::string extra;
    // The read of a fifth word has to fail: trailing text makes the line an error instead of being
    // dropped without notice.
    if (!(words >> v[0] >> v[1] >> v[2] >> v[3]) || (words >> extra) || !std::isfinite(v[0]) ||
        !std::isfinite(v[1]) || !std::isfinite(v[2]) || !std::isfinite(v[3]))
      throw UsageError("--warp wants four numbers SX SY DX DY on line " + std::to_string(lineNumber) + " of \"" +
                       path + "\"");
    step->numbers.insert(step->numbers.end(), v, v + 4);
    // The limit is tested after each line, so a huge file is refused at point 65537 instead of
    // being held in memory whole.
    if (step->numbers.size() > size_t(4) * 65536) throw UsageError("--warp: too many points in \"" + path + "\"");
  }
  const size_t points = step->numbers.size() / 4;
  // The mesh width is found from the first row alone. With SX running 0 50 100 0 50 100, the
  // fourth value drops, so row stops at 3 and six points make two rows. Whether the later rows
  // grow as well is left to the factory called in Warp.
  size_t row = 1;
  while (row < points && step->numbers[4 * row] > step->numbers[4 * (row - 1)]) ++row;
  // The division by row is reached with row at 1 or more, as it starts there. Five points with a
  // row of 3 fail on the remainder, and a single long row fails on the last test.
  if (points < 4 || row < 2 || points % row != 0 || points / row < 2)
    throw UsageError("--warp wants a mesh of at least 2 rows of 2 or more points, row after row, in \"" + path +
                     "\"");
  step->method = int(row);
}

// For a factory that answered null and so left the chain with its caller: the chain is freed here,
// the one failure line is printed, and the null returned ends the loop over the steps. It must not
// be used after a factory that takes the chain even when it fails, as those of --warp and --colors
// do.
QVF* Failed(const char* flag, QVF* left) {
  delete left;
  Fail("convert: %s cannot be applied to this image", flag);
  return nullptr;
}

// The chain turned by whole quarter turns clockwise (a pure orientation) and then by the rest.
QVF* Rotate(QVF* source, double degrees) {
  // Rounding to the nearest quarter keeps rest between -45 and 45 degrees. 100 degrees gives turns
  // 1 and rest 10; -100 gives turns -1 and rest -10.
  double turns = std::nearbyint(degrees / 90.0);
  double rest = degrees - turns * 90.0;
  // fmod keeps the sign of its first operand, so 4 is added and the remainder taken again to land
  // in 0 to 3: turns -1 becomes 3, three quarters clockwise.
  int quarter = int(std::fmod(std::fmod(turns, 4.0) + 4.0, 4.0));
  if (quarter != 0) {
    // Each row is A, B, C, D as --affine takes them. Row 1 gives x' = -y and y' = x, which sends a
    // point on the right to the bottom, a clockwise turn with y growing downwards. Row 0 is the
    // identity and just keeps the index equal to the number of quarters.
    static const double kTurns[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    QVF* turned = NEWQVFAFFINE(source, kTurns[quarter], 1, kBlack);
    if (!turned) return Failed("--rotate", source);
    // From here on source is the turned chain, which owns the one passed in, so a failure further
    // down frees both with one delete.
    source = turned;
  }
  // Multiples of 90 leave exactly zero, for example 270 - 3 x 90, and so skip the second
  // resampling.
  if (rest == 0.0) return source;
  QVF* rotated = NEWQVFROTATE(source, rest * kPi / 180.0, 2, kBlack);
  return rotated ? rotated : Failed("--rotate", source);
}

QVF* Warp(QVF* source, const OperatorStep& step) {
  // The size is read before the factory call, because the chain is no longer ours afterwards.
  const QVSIZE size = source->SIZE();
  const size_t points = step.numbers.size() / 4;
  std::vector<double> sx(points), sy(points), dx(points), dy(points);
  for (size_t i = 0; i < points; ++i) {
    // Pixels become fractions of the image's size: SX 50 in an image 200 wide is 0.25. Destination
    // points are divided by the same source size, so both sets share one scale.
    sx[i] = step.numbers[4 * i] / size.first;
    sy[i] = step.numbers[4 * i + 1] / size.second;
    dx[i] = step.numbers[4 * i + 2] / size.first;
    dy[i] = step.numbers[4 * i + 3] / size.second;
  }
  // d is the number of points in a row and e the number of rows: 6 points with method 3 give 3 and
  // 2. ReadControlPoints has made sure that the division leaves no remainder.
  const int32_t d = step.method, e = int32_t(points / size_t(step.method));
  // The factory takes the chain whatever it answers.
  QVF* warped = NEWQVFCONTROLPOINTWARP(source, sx.data(), sy.data(), dx.data(), dy.data(), d, e);
  if (!warped)
    Fail("convert: --warp: the points of \"%s\" do not make a mesh whose x grows along every row and y down "
         "every column",
         step.path.c_str());
  return warped;
}

QVF* Over(QVF* source, const OperatorStep& step, std::vector<QVIMG>& held) {
  QVFILEDESC* in = OpenForReading(step.path.c_str());
  if (!in) {
    // The chain was handed to this function, so each early return has to free it; the caller gets
    // null and has nothing left to delete.
    delete source;
    return nullptr;
  }
  QVIMG below(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
  // The image keeps its own hold on the descriptor, so this reference can go whether or not the
  // image turns out valid.
  qv::ReleaseDesc(in);
  if (!below.REP() || !below->ISVALID()) {
    delete source;
    Fail("convert: cannot read the pixels of \"%s\"", step.path.c_str());
    return nullptr;
  }
  // The read reaches the image's store: the image stays until the chain is gone.
  held.push_back(below);
  QVF* b = below->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1);
  QVF* composite = b ? NEWQVFALPHACOMPOSITE(0, source, b, nullptr) : nullptr;
  if (!composite) {
    // With no composite made, both inputs still belong to this function: b goes here and source in
    // Failed. b may be null, which delete accepts.
    delete b;
    return Failed("--over", source);
  }
  return composite;
}

// Takes source over and answers the longer chain, or null with source already gone, so a caller
// must replace its pointer with the result. Images opened on the way go into held.
QVF* Apply(QVF* source, const OperatorStep& step, std::vector<QVIMG>& held) {
  const std::vector<double>& n = step.numbers;
  const std::string& flag = step.flag;
  QVF* next = nullptr;
  if (flag == "--crop") {
    const QVSIZE size = source->SIZE();
    // The bounds are those of the chain at this point, after the steps before it, so they cannot
    // be checked at parse time. The sums are made in double, where two values of up to 2147483647
    // add up without overflow.
    if (n[0] + n[2] > size.first || n[1] + n[3] > size.second) {
      delete source;
      Fail("convert: --crop %g,%g,%g,%g reaches outside the %dx%d image", n[0], n[1], n[2], n[3], size.first,
           size.second);
      return nullptr;
    }
    // An identity matrix followed by an offset, used as the map from output back to source: pixel
    // (0, 0) of the result is read from (X, Y).
    const double identity[6] = {1, 0, 0, 1, n[0], n[1]};
    next = NEWQVFINVERSEAFFINE(source, identity, QVSIZE(int32_t(n[2]), int32_t(n[3])), 1, kBlack);
  } else if (flag == "--scale") {
    next = NEWQVFSCALE(source, n[0], n[1], int16_t(step.method));
  } else if (flag == "--blur") {
    next = NEWQVFBLUR(source, n[0], 2);
  } else if (flag == "--lowpass") {
    next = NEWQVFLOWPASS(source, int16_t(step.method), uint32_t(n[0]));
  } else if (flag == "--soften") {
    next = NEWQVFEDGESOFTEN(source, int32_t(n[0]), 2, 3);
  } else if (flag == "--rotate") {
    return Rotate(source, n[0]);
  } else if (flag == "--affine") {
    next = NEWQVFAFFINE(source, n.data(), 2, kBlack);
  } else if (flag == "--perspective") {
    next = NEWQVFPERSPECTIVE(source, n.data(), 0, kBlack);
  } else if (flag == "--warp") {
    return Warp(source, step);
  } else if (flag == "--gray") {
    next = NEWQVFCONVERT(source, HUGRAY, QVPIXTYP(2));
  } else if (flag == "--bitonal") {
    // Method 0 stands for diffusion; any other value is the side of the dither matrix, 2, 4, 8 or
    // 16.
    next = step.method == 0 ? NEWQVFDIFFUSE(source, HUBITONAL)
                            : NEWQVFORDEREDDITHER(source, HUBITONAL, step.method, nullptr, nullptr);
  } else if (flag == "--colors") {
    next = NEWQVFADAPTIVEDIFFUSE(source, int32_t(n[0]), HURGB);
    if (!next) {
      // The palette may be built from a copy that took the chain over: nothing is deleted here.
      Fail("convert: --colors cannot be applied to this image");
      return nullptr;
    }
  } else if (flag == "--over") {
    return Over(source, step, held);
  } else if (flag == "--invert") {
    next = NEWQVFBITWISE(source, nullptr, 3);
  }
  // A flag that matches no branch above also ends here with next still null, so a new operator
  // without a branch is reported as one that cannot be applied.
  if (!next) return Failed(flag.c_str(), source);
  // An operator without rows (a quadrilateral too large, say) is no image to write.
  if (next->SIZE().first <= 0 || next->SIZE().second <= 0) {
    // next already owns source, so this one delete releases the whole chain.
    delete next;
    Fail("convert: %s leaves no pixels", flag.c_str());
    return nullptr;
  }
  return next;
}

}  // namespace

// A flag added here needs a branch in Apply too, and one in ParseOperators if it takes a value,
// since the parser passes a flag it has no branch for on as a bare step.
std::vector<cli::Flag> OperatorFlags() {
  return {
      {"--crop", "X,Y,W,H", "the rectangle of W x H pixels at (X, Y)", true},
      {"--scale", "SX,SY,nearest|linear|cubic", "scale the width by SX and the height by SY", true},
      {"--blur", "AMOUNT", "blur by scaling down by 10 x AMOUNT + 1 and back", true},
      {"--lowpass", "box|triangle|bspline|gaussian,SIZE", "low-pass filter with a kernel SIZE taps wide", true},
      {"--soften", "RADIUS", "soften edges: the gray form blurred over 2 x RADIUS taps", true},
      {"--rotate", "DEGREES", "turn clockwise on the display (negative: counter-clockwise)", true},
      {"--affine", "A,B,C,D", "x' = A x + C y, y' = B x + D y, placed at the origin", true},
      {"--perspective", "X0,Y0,X1,Y1,X2,Y2,X3,Y3",
       "map the corners (top-left, top-right, bottom-right, bottom-left) to these points", true},
      {"--warp", "FILE", "deform by control points: \"SX SY DX DY\" in pixels a line, mesh row after row", true},
      {"--gray", nullptr, "convert to 8-bit gray", true},
      {"--bitonal", "ordered:N|diffuse", "black and white by an N x N ordered dither or error diffusion", true},
      {"--colors", "N", "an adaptive palette of at most N colours (1 to 256), diffused", true},
      {"--over", "FILE", "composite the image (with its alpha) over the image of FILE", true},
      {"--invert", nullptr, "invert every sample", true},
  };
}

std::vector<OperatorStep> ParseOperators(const cli::Args& args) {
  std::vector<OperatorStep> steps;
  for (const cli::Args::Step& given : args.InOrder()) {
    const std::string flag = given.name;
    // These share the command line with the operators but are no steps. An option of convert's own
    // missing from this list would become a step and fail in Apply.
    if (flag == "--format" || flag == "--compression" || flag == "--frame" || flag == "--options")
      continue;  // convert's own
    OperatorStep step;
    step.flag = flag;
    const char* v = given.value;
    if (flag == "--crop") {
      for (int64_t x : args.IntegersIn(given.name, v, 4, 0, INT32_MAX)) step.numbers.push_back(double(x));
      // The four numbers share one range that starts at 0, which suits X and Y, so an empty width
      // or height has to be refused separately.
      if (step.numbers[2] < 1 || step.numbers[3] < 1) throw UsageError("--crop wants a width and height of 1 or more");
    } else if (flag == "--scale" || flag == "--lowpass") {
      std::string name, rest;
      if (flag == "--scale") {
        // The method comes last.
        const char* comma = std::strrchr(v, ',');
        // "0.5,0.5,cubic" splits into the name "cubic" and the rest "0.5,0.5". With no comma the
        // name is empty, matches nothing and is refused below.
        name = comma ? comma + 1 : "";
        rest = comma ? std::string(v, comma) : std::string(v);
        // Methods count from 1 here, so the -1 of an unknown name becomes 0, the value tested
        // next. --lowpass counts from 0 and tests for a negative number instead.
        step.method = IndexOf(name, {"nearest", "linear", "cubic"}) + 1;
        if (step.method == 0)
          throw UsageError("--scale wants SX,SY,nearest|linear|cubic, not \"" + std::string(v) + "\"");
        step.numbers = args.RealsIn(given.name, rest.c_str(), 2, 1e-6, 1e6);
      } else {
        SplitName(v, &name, &rest);
        step.method = IndexOf(name, {"box", "triangle", "bspline", "gaussian"});
        if (step.method < 0)
          throw UsageError("--lowpass wants box|triangle|bspline|gaussian,SIZE, not \"" + std::string(v) + "\"");
        for (int64_t x : args.IntegersIn(given.name, rest.c_str(), 1, 0, 4095)) step.numbers.push_back(double(x));
      }
    } else if (flag == "--blur") {
      step.numbers = args.RealsIn(given.name, v, 1, 0, 1e6);
    } else if (flag == "--soften") {
      for (int64_t x : args.IntegersIn(given.name, v, 1, 0, 2047)) step.numbers.push_back(double(x));
    } else if (flag == "--rotate") {
      // The range is a hundred full turns either way, which keeps the quarter count in Rotate
      // within 400 of zero.
      step.numbers = args.RealsIn(given.name, v, 1, -36000, 36000);
    } else if (flag == "--affine") {
      step.numbers = args.RealsIn(given.name, v, 4, -1e6, 1e6);
      // A zero determinant flattens the image to a line or a point: 1,2,2,4 gives 1 x 4 - 2 x 2 =
      // 0. The comparison is exact, so a nearly flat matrix passes.
      if (step.numbers[0] * step.numbers[3] - step.numbers[1] * step.numbers[2] == 0.0)
        throw UsageError("--affine wants a matrix with an inverse, not \"" + std::string(v) + "\"");
    } else if (flag == "--perspective") {
      step.numbers = args.RealsIn(given.name, v, 8, -kSide / 2, kSide / 2);
    } else if (flag == "--warp") {
      step.path = v;
      // The mesh is read during parsing, so a bad file stops the command early. The path stays in
      // the step for the message Warp prints.
      ReadControlPoints(step.path, &step);
    } else if (flag == "--bitonal") {
      const std::string text = v;
      if (text == "diffuse") {
        step.method = 0;
      } else if (text.rfind("ordered:", 0) == 0) {
        // The side is compared as text, so "08" or "4x" is refused along with sizes outside the
        // four.
        const std::string side = text.substr(8);
        step.method = side == "2" ? 2 : side == "4" ? 4 : side == "8" ? 8 : side == "16" ? 16 : -1;
      } else {
        step.method = -1;
      }
      if (step.method < 0) throw UsageError("--bitonal wants ordered:2, 4, 8 or 16, or diffuse, not \"" + text + "\"");
    } else if (flag == "--colors") {
      for (int64_t x : args.IntegersIn(given.name, v, 1, 1, 256)) step.numbers.push_back(double(x));
    } else if (flag == "--over") {
      // Just the path is kept; the file is opened when Over runs, so a missing one shows up while
      // the steps are applied.
      step.path = v;
    }
    // --gray and --invert reach this line with the flag alone, which is all that Apply needs for
    // them.
    steps.push_back(std::move(step));
  }
  return steps;
}

namespace {

// A rectangle of a row source that is read once from top to bottom: the rows above it are pulled
// and dropped, each row inside is copied from the rectangle's first column on. Pixels of whole
// bytes only.
class RowWindow : public QVFILTER {
 public:
  // offset_ is the rectangle's left edge in bytes: column 10 of 24-bit pixels is 10 x 3 = 30. It
  // is computed in 64 bits because a large column times the pixel size can exceed 32.
  RowWindow(QVF* source, int32_t x, int32_t y, int32_t width, int32_t height)
      : QVFILTER(1), skip_(y), offset_(int64_t(x) * (qv::PixTypInfo(source->PIXTYP()).bitsPerPixel / 8)) {
    // The window keeps the source's own type and colour space and connects its input with the same
    // pair, so the byte offset holds for the rows that arrive.
    const QVPIXTYP type = source->PIXTYP();
    const HUSPACE space = source->COLORSPACE();
    INIT(QVSIZE(width, height), type, space);
    CONNECTINPUT(0, source, type, space);
    // The row length depends on the size and type set by INIT, so it is asked for after that call.
    bytes_ = BYTESPERROW();
    row_ = NEWQVBUFFER(bytes_, nullptr);
  }
  ~RowWindow() override { delete row_; }
  // A constructor cannot answer null, so a failed buffer or input connection shows up here. Call
  // it before the first row is pulled.
  bool Ready() { return row_ && row_->ROW() && INPUT(0); }

  const QVBUFFER* PROCESSROW() override {
    // The rows above the window are pulled on the first call: with Y = 10 that call pulls 11 rows
    // and later calls one each. The count is a member, so rows already dropped are not dropped
    // twice.
    for (; skipped_ < skip_; ++skipped_)
      if (!GETNEXTINPUTROW(0)) return nullptr;
    const QVBUFFER* in = GETNEXTINPUTROW(0);
    const auto* from = in ? static_cast<const uint8_t*>(in->CONSTROW()) : nullptr;
    if (!from) return nullptr;
    auto* to = static_cast<uint8_t*>(row_->ROW());
    // The bytes that hold pixels, without the padding a row may end in: 5 pixels of 24 bits use
    // 15. The copy stays inside the input row because ApplyOperatorsToRows has checked X + W
    // against its width.
    const int64_t used = int64_t(SIZE().first) * (qv::PixTypInfo(PIXTYP()).bitsPerPixel / 8);
    std::memcpy(to, from + offset_, size_t(used));
    // The padding is cleared so that no leftover memory travels along with the row.
    if (bytes_ > used) std::memset(to + used, 0, size_t(bytes_ - used));
    // The same buffer is returned for each row, so its contents last until the next call.
    return row_;
  }
  // Starting the count again makes the next PROCESSROW drop the rows above the window anew.
  void PROCESSRESTORE() override { skipped_ = 0; }

 private:
  int32_t skip_;
  int32_t skipped_ = 0;
  int64_t offset_;
  int32_t bytes_ = 0;
  QVBUFFER* row_ = nullptr;
};

}  // namespace

// Looks at the first step alone, since later crops run through Apply. A first crop of 1-bit pixels
// answers false, because RowWindow cuts at byte borders and could not start at column 3.
bool StreamsFromRows(const QVSIZE& size, const QVPIXTYP& type, const std::vector<OperatorStep>& steps) {
  (void)size;
  // With no operator the file's rows go straight to the writer.
  if (steps.empty()) return true;
  // A first crop is a window of the rows when pixels are whole bytes; another crop stands for an
  // operator of its own.
  return steps[0].flag != "--crop" || qv::PixTypInfo(type).bitsPerPixel % 8 == 0;
}

QVF* ApplyOperatorsToRows(QVF* rows, const std::vector<OperatorStep>& steps, std::vector<QVIMG>& held) {
  if (!rows) return nullptr;
  const QVSIZE size = rows->SIZE();
  size_t first = 0;
  QVF* chain = rows;
  if (!steps.empty() && steps[0].flag == "--crop") {
    const std::vector<double>& n = steps[0].numbers;
    // RowWindow does not check its rectangle, so this test is what keeps its copy within the rows.
    if (n[0] + n[2] > size.first || n[1] + n[3] > size.second) {
      delete rows;
      cli::Fail("convert: --crop %g,%g,%g,%g reaches outside the %dx%d image", n[0], n[1], n[2], n[3], size.first,
                size.second);
      return nullptr;
    }
    auto* window = new RowWindow(rows, int32_t(n[0]), int32_t(n[1]), int32_t(n[2]), int32_t(n[3]));
    if (!window->Ready()) {
      // The window has taken rows over, so deleting rows as well would free it twice.
      delete window;
      cli::Fail("convert: out of memory");
      return nullptr;
    }
    chain = window;
    first = 1;
  }
  // Apply answers null after freeing the chain and reporting, so the loop stops there and the null
  // goes to the caller as it is.
  for (size_t i = first; i < steps.size() && chain; ++i) chain = Apply(chain, steps[i], held);
  return chain;
}

QVF* ApplyOperators(QVIMG& image, const std::vector<OperatorStep>& steps, std::vector<QVIMG>& held) {
  const QVSIZE size = image->SIZE();
  size_t first = 0;
  QVF* chain = nullptr;
  if (!steps.empty() && steps[0].flag == "--crop") {
    const std::vector<double>& n = steps[0].numbers;
    // No chain exists yet, so unlike the same test in ApplyOperatorsToRows there is nothing to
    // free.
    if (n[0] + n[2] > size.first || n[1] + n[3] > size.second) {
      cli::Fail("convert: --crop %g,%g,%g,%g reaches outside the %dx%d image", n[0], n[1], n[2], n[3], size.first,
                size.second);
      return nullptr;
    }
    // The size comes first and the corner second, the reverse of the X,Y,W,H order in numbers.
    // Cropping in the read itself means that the steps after it see just the rectangle.
    chain = image->NEWREADCONTEXT(QVSIZE(int32_t(n[2]), int32_t(n[3])), QVSIZE(int32_t(n[0]), int32_t(n[1])), 0, -1);
    first = 1;
  } else {
    chain = image->NEWREADCONTEXT(QVSIZE(0, 0), QVOFFSETORIGIN, 0, -1);
  }
  if (!chain) {
    cli::Fail("convert: out of memory");
    return nullptr;
  }
  for (size_t i = first; i < steps.size() && chain; ++i) chain = Apply(chain, steps[i], held);
  return chain;
}

}  // namespace limner
