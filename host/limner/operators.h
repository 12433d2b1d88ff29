// The image operators `limner convert` applies between its read and write roads: their flags, a
// parse of the flags as given into steps (every value checked before anything is read or
// written), and the steps applied in order over an image as one pulled chain of row sources.
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "qv/qvf.h"
#include "qv/qvimg.h"

namespace limner {

// The operator flags, in the order `limner help convert` lists them.
std::vector<cli::Flag> OperatorFlags();

struct OperatorStep {
  std::string flag;             // "--scale"
  std::vector<double> numbers;  // the flag's numbers
  int method = 0;               // a kernel, a sampling method or a dither
  std::string path;             // --over, --warp
};

// The operator flags of args in the order given. Throws cli::UsageError for a bad value; a
// control-point file that cannot be read or holds no mesh is a bad value too.
std::vector<OperatorStep> ParseOperators(const cli::Args& args);

// The image's rows through every step, the first crop a read rectangle of the image; null after
// the one failure line when a step cannot be applied (nothing is then left to the caller). Images
// the steps read (--over) are added to held, which must outlive the chain.
QVF* ApplyOperators(QVIMG& image, const std::vector<OperatorStep>& steps, std::vector<QVIMG>& held);

// Whether the steps can run straight over the file's rows (a first crop being a window of them)
// rather than over an image of the file.
bool StreamsFromRows(const QVSIZE& size, const QVPIXTYP& type, const std::vector<OperatorStep>& steps);
// The same chain as ApplyOperators over a row source read once from the top, which the chain
// takes (and destroys on failure); the same rows come out.
QVF* ApplyOperatorsToRows(QVF* rows, const std::vector<OperatorStep>& steps, std::vector<QVIMG>& held);

}  // namespace limner
