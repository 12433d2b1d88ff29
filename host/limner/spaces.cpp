// limner spaces: prints the library's standard colour spaces (name, kind, bands, and the entries
// of the mapped ones), as the library makes them when it starts.
#include <cstdio>

#include "cli.h"
#include "qv/huspace.h"
#include "session.h"

namespace {

void PrintSpace(const char* label, const HUSPACE& space) {
  HUSPACEREP* rep = space.REP();
  if (!rep) {
    std::printf("%-10s (not made)\n", label);
    return;
  }
  std::printf("%-10s \"%s\"  kind %d (%s)  bands %d  %s  entries %d\n", label, rep->NAME() ? rep->NAME() : "",
              rep->KIND(), limner::KindName(rep->KIND()), int(rep->BANDS()),
              rep->ISMAPPED() ? "mapped" : "not mapped", int(rep->ENTRYCOUNT()));
  if (!rep->ISMAPPED()) return;
  int32_t first = rep->FIRSTINDEX();
  for (int32_t i = 0; i < rep->ENTRYCOUNT(); ++i)
    std::printf("           entry %d: 0x%08X\n", int(first + i), unsigned(rep->ENTRY(first + i)));
}

int Run(const limner::cli::Args& args) {
  args.Positionals(0, 0);
  limner::Library library;
  PrintSpace("HUNONE", HUNONE);
  PrintSpace("HURGB", HURGB);
  PrintSpace("HUGRAY", HUGRAY);
  PrintSpace("HUBITONAL", HUBITONAL);
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command spaces = {
    "spaces", "", "print the standard colour spaces", {}, "limner spaces", Run,
};
}  // namespace limner::commands
