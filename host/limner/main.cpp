// limner: the host application stand-in and the project's main program. `limner COMMAND ...` runs
// one command of the table below, each starting the libraries the way the host does (HUINIT, then
// QVENTER for its task; QVEXIT and HUEXIT at the end). `limner --help`, `limner help [COMMAND]`
// and `limner COMMAND --help` print the usage; cli.cpp keeps the rest of the convention.
#include <cstdio>
#include <iterator>
#include <string>

#include "cli.h"
#include "player/blpplay.h"

// The commands, in the order `limner help` lists them. A command NAME is the object
// `extern const cli::Command NAME` in namespace limner::commands, defined in NAME.cpp; adding one
// is that file and one line here.
#define LIMNER_COMMANDS(COMMAND) \
  COMMAND(spaces) \
  COMMAND(paint) \
  COMMAND(info) \
  COMMAND(convert) \
  COMMAND(fonts) \
  COMMAND(models) \
  COMMAND(pixel) \
  COMMAND(picture) \
  COMMAND(avi) \
  COMMAND(splash) \
  COMMAND(thumbs) \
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

const limner::cli::GlobalOption kGlobalOptions[] = {
    {"--set", "SECTION.KEY=VALUE", "a player setting, such as AVI.UndoCount=3", ApplySetting},
};

}  // namespace

int main(int argc, char** argv) {
  limner::cli::SetGlobalOptions(kGlobalOptions, std::size(kGlobalOptions));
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
