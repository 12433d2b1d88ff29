// limner: the host application stand-in and the project's main program. `limner COMMAND ...` runs
// one command of the table below, each starting the libraries the way the host does (HUINIT, then
// QVENTER for its task; QVEXIT and HUEXIT at the end). `limner --help`, `limner help [COMMAND]`
// and `limner COMMAND --help` print the usage; cli.cpp keeps the rest of the convention.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "cli.h"
#include "player/blpplay.h"
#include "session.h"

// The commands, in the order `limner help` lists them. A command NAME is the object
// `extern const cli::Command NAME` in namespace limner::commands, defined in NAME.cpp; adding one
// is that file and one line here.
#define LIMNER_COMMANDS(COMMAND) \
  COMMAND(spaces) \
  COMMAND(paint) \
  COMMAND(info) \
  COMMAND(convert) \
  COMMAND(fonts) \
  COMMAND(glyph) \
  COMMAND(models) \
  COMMAND(pixel) \
  COMMAND(picture) \
  COMMAND(mask) \
  COMMAND(chroma) \
  COMMAND(drag) \
  COMMAND(avi) \
  COMMAND(splash) \
  COMMAND(thumbs) \
  COMMAND(text) \
  COMMAND(controls) \
  /* the end of the list */

namespace limner::commands {
#define LIMNER_DECLARE_COMMAND(NAME) extern const cli::Command NAME;
LIMNER_COMMANDS(LIMNER_DECLARE_COMMAND)
#undef LIMNER_DECLARE_COMMAND
}  // namespace limner::commands

namespace {

#define LIMNER_LIST_COMMAND(NAME) &limner::commands::NAME,
const limner::cli::Command* const kCommands[] = {LIMNER_COMMANDS(LIMNER_LIST_COMMAND)};
#undef LIMNER_LIST_COMMAND

// `--set SECTION.KEY=VALUE`: a setting of the player library ("AVI.UndoCount=3").
void ApplySetting(const char* text) {
  std::string s(text);
  size_t equals = s.find('=');
  size_t dot = s.find('.');
  if (equals == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 >= equals)
    throw limner::cli::UsageError("--set takes SECTION.KEY=VALUE, not \"" + s + "\"");
  player::SetSetting(s.substr(0, equals), s.substr(equals + 1));
}

// `--memory MB`: the task's tile budget in whole megabytes.
void ApplyBudget(const char* text) {
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || *end || value < 1 || value > limner::kLargestBudgetMegabytes)
    throw limner::cli::UsageError("--memory takes a whole number of megabytes from 1 to " +
                                  std::to_string(limner::kLargestBudgetMegabytes));
  limner::SetBudgetMegabytes(value);
}

const limner::cli::GlobalOption kGlobalOptions[] = {
    {"--set", "SECTION.KEY=VALUE", "a player setting, such as AVI.UndoCount=3", ApplySetting},
    {"--memory", "MB", "the tile budget in megabytes (default 256; also LIMNER_MEMORY)", ApplyBudget},
};

}  // namespace

int main(int argc, char** argv) {
  limner::cli::SetGlobalOptions(kGlobalOptions, std::size(kGlobalOptions));
  // LIMNER_MEMORY gives the budget unless --memory does (among the options before the command).
  bool budgetGiven = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    bool global = false;
    for (const limner::cli::GlobalOption& option : kGlobalOptions) global = global || std::strcmp(argv[i], option.name) == 0;
    if (!global) break;
    budgetGiven = budgetGiven || std::strcmp(argv[i], "--memory") == 0;
  }
  const int64_t fromEnvironment = budgetGiven ? -1 : limner::BudgetFromEnvironment();
  if (fromEnvironment == 0)
    return limner::cli::Fail("LIMNER_MEMORY must be a whole number of megabytes from 1 to %lld",
                             static_cast<long long>(limner::kLargestBudgetMegabytes));
  if (fromEnvironment > 0) limner::SetBudgetMegabytes(fromEnvironment);
  // Without a command, the usage and the standard colour spaces.
  if (argc < 2) {
    limner::cli::PrintUsage(stdout, kCommands, std::size(kCommands));
    std::printf("\n");
    char program[] = "limner", spaces[] = "spaces";
    char* line[] = {program, spaces, nullptr};
    return limner::cli::Dispatch(kCommands, std::size(kCommands), 2, line);
  }
  return limner::cli::Dispatch(kCommands, std::size(kCommands), argc, argv);
}
