// limner: the host application stand-in and the project's main program. `limner COMMAND ...` runs
// one command from the table below, each starting the libraries the way the host does and
// leaving them again; a bad command line prints the usage and exits with status 1.
#include <cstdio>
#include <cstring>

#include "qv/huspace.h"

namespace {

struct Command {
  const char* name;
  const char* arguments;  // shown in the usage
  const char* summary;
  int (*run)(int argc, char** argv);  // the arguments after the command's name
};

int RunSpaces(int argc, char** argv);

const Command kCommands[] = {
    {"spaces", "", "print the standard colour spaces", RunSpaces},
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: limner COMMAND [ARGUMENTS...]\ncommands:\n");
  for (const Command& command : kCommands)
    std::fprintf(out, "  %-8s %-20s %s\n", command.name, command.arguments, command.summary);
}

const char* KindName(int16_t kind) {
  switch (kind) {
    case HUKIND_NONVISUAL:
      return "non-visual";
    case HUKIND_BITONAL:
      return "bitonal";
    case HUKIND_PALETTE:
      return "palette";
    case HUKIND_GRAY:
      return "gray";
    case HUKIND_RGB:
      return "RGB";
    default:
      return "unknown";
  }
}

void PrintSpace(const char* label, const HUSPACE& space) {
  HUSPACEREP* rep = space.REP();
  if (!rep) {
    std::printf("%-10s (not made)\n", label);
    return;
  }
  std::printf("%-10s \"%s\"  kind %d (%s)  bands %d  %s  entries %d\n", label, rep->NAME() ? rep->NAME() : "",
              rep->KIND(), KindName(rep->KIND()), int(rep->BANDS()),
              rep->ISMAPPED() ? "mapped" : "not mapped", int(rep->ENTRYCOUNT()));
  if (!rep->ISMAPPED()) return;
  int32_t first = rep->FIRSTINDEX();
  for (int32_t i = 0; i < rep->ENTRYCOUNT(); ++i)
    std::printf("           entry %d: 0x%08X\n", int(first + i), unsigned(rep->ENTRY(first + i)));
}

void PrintSpaces() {
  PrintSpace("HUNONE", HUNONE);
  PrintSpace("HURGB", HURGB);
  PrintSpace("HUGRAY", HUGRAY);
  PrintSpace("HUBITONAL", HUBITONAL);
}

int RunSpaces(int argc, char**) {
  if (argc != 0) {
    PrintUsage(stderr);
    return 1;
  }
  HUINIT();
  PrintSpaces();
  HUEXIT();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stdout);
    std::printf("\n");
    return RunSpaces(0, nullptr);
  }
  for (const Command& command : kCommands)
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
  std::fprintf(stderr, "limner: unknown command \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return 1;
}
