// The shared command line: splitting a command's arguments into flags and positionals, the typed
// values (numbers and lists of them checked against their range), the usage texts, and the
// dispatch that keeps the convention: help on standard output with status 0, a bad command line
// as one line and the usage on standard error with status 1, every other failure one line.
#include "cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <type_traits>

namespace limner::cli {

namespace {

// A word that starts with '-' is a flag, unless it is a negative number ("-5", "-0.5,2"): those
// are values, as positionals and after a flag alike.
bool IsFlag(const char* argument) {
  // A lone "-" has nothing after the dash and counts as a value. "--" does pass as a flag here,
  // and Args takes it out before it looks the word up.
  if (argument[0] != '-' || argument[1] == '\0') return false;
  return !(std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.');
}

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// What a flag's value must look like, for the messages: its placeholder, or "a value".
std::string Wanted(const Flag& flag) { return flag.value ? flag.value : "a value"; }

template <typename Number>
std::string RangeText(Number low, Number high) {
  // Whole numbers go through to_string because %g keeps six significant digits: as a real, 3600000
  // would read "3.6e+06".
  if constexpr (std::is_integral_v<Number>) {
    return std::to_string(low) + " to " + std::to_string(high);
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "%g to %g", low, high);
    return text;
  }
}

// One number filling [begin, end) exactly, in range; leading '+', spaces and hexadecimal are not
// numbers here.
template <typename Number>
bool ParseOne(const char* begin, const char* end, Number low, Number high, Number& value) {
  // Looking at the first characters beforehand keeps out words that from_chars would accept for a
  // double, such as "inf" and "nan". An empty piece, like the middle one of "1,,2", fails here
  // too, and begin[1] is read only when the piece has a second character.
  if (begin == end || !(std::isdigit(static_cast<unsigned char>(*begin)) ||
                        (*begin == '-' && end - begin > 1 &&
                         (std::isdigit(static_cast<unsigned char>(begin[1])) || begin[1] == '.')) ||
                        *begin == '.'))
    return false;
  Number parsed{};
  std::from_chars_result result;
  if constexpr (std::is_integral_v<Number>) {
    result = std::from_chars(begin, end, parsed, 10);
  } else {
    result = std::from_chars(begin, end, parsed, std::chars_format::general);
    if (result.ec == std::errc() && !std::isfinite(parsed)) return false;
  }
  // from_chars stops at the first character it cannot use, so "12px" ends before `end` and is
  // refused. A number too large for the type arrives as an error in ec. value is written only on
  // success.
  if (result.ec != std::errc() || result.ptr != end || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// Splits the text at the separator and parses the pieces in turn. For "640x480" with 'x', the
// first piece ends at the 'x' and gives 640; the second finds no separator, runs to the terminator
// and gives 480. A trailing separator leaves an empty last piece, which fails.
template <typename Number>
std::vector<Number> ParseList(const Flag& flag, const char* text, size_t count, Number low, Number high,
                              char separator) {
  std::vector<Number> values;
  const char* begin = text;
  bool good = true;
  for (;;) {
    // With '\0' as the separator, strchr finds the terminator itself, so the whole text is one
    // piece. The single-number forms rely on this.
    const char* end = std::strchr(begin, separator);
    if (!end) end = begin + std::strlen(begin);
    Number value{};
    if (!ParseOne(begin, end, low, high, value)) {
      good = false;
      break;
    }
    values.push_back(value);
    if (*end == '\0') break;
    begin = end + 1;
  }
  // A count of 0 accepts a list of whatever length, and the list holds at least one number,
  // because the loop either stores a value or fails.
  if (good && (count == 0 || values.size() == count)) return values;
  // For a flag --key with the placeholder R,G,B, three numbers from 0 to 255 and the text 1,2 this
  // gives: --key wants R,G,B (3 numbers split by ',', each 0 to 255), not "1,2". A count of 1
  // leaves the separator out, as it may be '\0'.
  std::string what = count == 0 ? "one or more numbers" : count == 1 ? "a number" : std::to_string(count) + " numbers";
  if (count != 1) what += std::string(" split by '") + separator + "'";
  throw UsageError(std::string(flag.name) + " wants " + Wanted(flag) + " (" + what + ", each " +
                   RangeText(low, high) + "), not " + Quoted(text));
}

}  // namespace

// Walks the words once, left to right. Nothing is copied: the entries point into the command's
// flag table and into argv, so both have to outlive this object.
Args::Args(const Command& command, int argc, char** argv) : command_(command) {
  bool flagsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (flagsEnded || !IsFlag(argument)) {
      positionals_.push_back(argument);
      continue;
    }
    // Only the first "--" is dropped. From then on flagsEnded sends the words straight to the
    // positionals, a second "--" included.
    if (std::strcmp(argument, "--") == 0) {
      flagsEnded = true;
      continue;
    }
    const Flag* flag = nullptr;
    for (const Flag& declared : command.flags)
      if (std::strcmp(declared.name, argument) == 0) flag = &declared;
    // Names have to match in full, so a shortened name or a joined form like `--size=4` ends here.
    if (!flag) throw UsageError("unknown flag " + Quoted(argument));
    for (const Given& given : given_)
      if (given.flag == flag && !flag->repeatable) throw UsageError(std::string(flag->name) + " given twice");
    const char* value = nullptr;
    // The next word is taken as the value whatever it looks like, so a value may begin with a
    // dash. Moving i past it keeps the loop from reading it again as a flag or positional.
    if (flag->value) {
      if (i + 1 >= argc) throw UsageError(std::string(flag->name) + " wants " + Wanted(*flag) + " after it");
      value = argv[++i];
    }
    given_.push_back(Given{flag, value});
  }
}

// Checks the declaration before searching, so a misspelt name in a command aborts even when the
// user did not give the flag. The first occurrence is returned; later ones of a repeatable flag
// are reached through InOrder.
const Args::Given* Args::Find(const char* flag) const {
  bool declared = false;
  for (const Flag& known : command_.flags) declared = declared || std::strcmp(known.name, flag) == 0;
  if (!declared) {
    std::fprintf(stderr, "limner: %s asks for flag %s, which its table does not declare\n", command_.name, flag);
    std::abort();
  }
  for (const Given& given : given_)
    if (std::strcmp(given.flag->name, flag) == 0) return &given;
  return nullptr;
}

const char* Args::Required(const char* flag) const {
  const Given* given = Find(flag);
  if (!given) throw UsageError(std::string("missing ") + flag);
  // A switch has no value, so it answers an empty string here and not null.
  return given->value ? given->value : "";
}

const char* Args::Text(const char* flag) const { return Required(flag); }

const char* Args::OptionalText(const char* flag, const char* fallback) const {
  const Given* given = Find(flag);
  // The fallback covers two cases: the flag is absent, or it is a switch and carries no value.
  return given && given->value ? given->value : fallback;
}

bool Args::Switch(const char* flag) const { return Find(flag) != nullptr; }
bool Args::Has(const char* flag) const { return Find(flag) != nullptr; }

int64_t Args::Integer(const char* flag, int64_t low, int64_t high) const {
  // Called for its throw: once it returns, the flag is known to be given, so the optional below
  // holds a value and may be dereferenced.
  Required(flag);
  return *OptionalInteger(flag, low, high);
}

std::optional<int64_t> Args::OptionalInteger(const char* flag, int64_t low, int64_t high) const {
  const Given* given = Find(flag);
  if (!given) return std::nullopt;
  // A count of 1 means ParseList returns exactly one element or throws, so [0] exists. A value
  // like "3,4" is refused, because the comma is not part of a number. The flag needs a placeholder
  // in its table entry, as its value is read as a string.
  return ParseList<int64_t>(*given->flag, given->value, 1, low, high, '\0')[0];
}

double Args::Real(const char* flag, double low, double high) const {
  Required(flag);
  return *OptionalReal(flag, low, high);
}

std::optional<double> Args::OptionalReal(const char* flag, double low, double high) const {
  const Given* given = Find(flag);
  if (!given) return std::nullopt;
  return ParseList<double>(*given->flag, given->value, 1, low, high, '\0')[0];
}

std::vector<int64_t> Args::Integers(const char* flag, size_t count, int64_t low, int64_t high,
                                    char separator) const {
  Required(flag);
  return OptionalIntegers(flag, count, low, high, separator);
}

std::vector<int64_t> Args::OptionalIntegers(const char* flag, size_t count, int64_t low, int64_t high,
                                            char separator) const {
  const Given* given = Find(flag);
  // An empty vector can only mean that the flag is absent, since ParseList does not return an
  // empty one. A caller asking for two numbers therefore gets none or exactly two, and testing
  // empty() is enough before indexing.
  if (!given) return {};
  return ParseList<int64_t>(*given->flag, given->value, count, low, high, separator);
}

std::vector<double> Args::Reals(const char* flag, size_t count, double low, double high, char separator) const {
  Required(flag);
  return OptionalReals(flag, count, low, high, separator);
}

std::vector<double> Args::OptionalReals(const char* flag, size_t count, double low, double high,
                                        char separator) const {
  const Given* given = Find(flag);
  if (!given) return {};
  return ParseList<double>(*given->flag, given->value, count, low, high, separator);
}

// given_ is filled in command-line order, so the steps come out in that order with repeats kept.
// Their pointers refer to the flag table and argv.
std::vector<Args::Step> Args::InOrder() const {
  std::vector<Step> steps;
  for (const Given& given : given_) steps.push_back(Step{given.flag->name, given.value});
  return steps;
}

std::vector<int64_t> Args::IntegersIn(const char* flag, const char* text, size_t count, int64_t low, int64_t high,
                                      char separator) const {
  Find(flag);  // aborts for an undeclared flag
  // The table entry is looked up again because ParseList needs its name and placeholder for the
  // message. The numbers come from the text passed in, so repeated steps can be parsed one by one.
  for (const Flag& known : command_.flags)
    if (std::strcmp(known.name, flag) == 0) return ParseList<int64_t>(known, text, count, low, high, separator);
  // Not reached: Find has already aborted for a flag the table lacks, so the loop above finds a
  // match.
  return {};
}

std::vector<double> Args::RealsIn(const char* flag, const char* text, size_t count, double low, double high,
                                  char separator) const {
  Find(flag);
  for (const Flag& known : command_.flags)
    if (std::strcmp(known.name, flag) == 0) return ParseList<double>(known, text, count, low, high, separator);
  return {};
}

void Args::Positionals(size_t least, size_t most) const {
  size_t count = positionals_.size();
  if (count >= least && count <= most) return;
  if (count > most) {
    // The index `most` is the first word too many: with at most 2 allowed and 3 given,
    // positionals_[2] is the third. It exists because count is larger than most.
    throw UsageError(most == 0 ? "takes no arguments, not " + Quoted(positionals_[0])
                               : "too many arguments, from " + Quoted(positionals_[most]));
  }
  // Here count is below least, so the unsigned subtraction cannot wrap.
  throw UsageError(least - count == 1 ? "missing an argument" : "missing arguments");
}

const char* Args::Positional(size_t index) const {
  return index < positionals_.size() ? positionals_[index] : nullptr;
}

int Fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The message is formatted twice, first to measure it and then to write it. The first vsnprintf
  // uses up its argument list, so the second pass needs this copy, made beforehand.
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string message(size_t(length > 0 ? length : 0), '\0');
  // The size passed includes the terminator, which lands on the string's own. A negative length, a
  // formatting error, skips this and leaves the message empty.
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  // One line whatever a path in it holds.
  for (char& c : message)
    if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
  std::fprintf(stderr, "limner: %s\n", message.c_str());
  return 1;
}

namespace {
// Set by SetGlobalOptions and read by PrintUsage and Dispatch. While the count is 0 their loops do
// not touch the pointer.
const GlobalOption* g_global_options = nullptr;
size_t g_global_count = 0;
}  // namespace

void SetGlobalOptions(const GlobalOption* options, size_t count) {
  g_global_options = options;
  // A null table forces the count to 0, whatever was passed, to keep the loops from indexing it.
  g_global_count = options ? count : 0;
}

void PrintUsage(FILE* out, const Command* const* commands, size_t count) {
  std::fprintf(out,
               "usage: limner COMMAND [ARGUMENTS...]\n"
               "       limner help [COMMAND]\n"
               "commands:\n");
  for (size_t i = 0; i < count; ++i) std::fprintf(out, "  %-10s %s\n", commands[i]->name, commands[i]->summary);
  if (g_global_count > 0) {
    std::fprintf(out, "options before the command:\n");
    for (size_t i = 0; i < g_global_count; ++i) {
      // Name and value are joined first so that the padding applies to the pair and the help texts
      // line up.
      std::string left = std::string(g_global_options[i].name) + " " + g_global_options[i].value;
      std::fprintf(out, "  %-22s %s\n", left.c_str(), g_global_options[i].help);
    }
  }
  std::fprintf(out, "`limner COMMAND --help` shows a command's flags and an example.\n");
}

void PrintCommandUsage(FILE* out, const Command& command) {
  // The space before the usage is dropped when the usage is empty. It has to be a string and not
  // null, since its first character is read.
  std::fprintf(out, "usage: limner %s%s%s\n%s\n", command.name, *command.usage ? " " : "", command.usage,
               command.summary);
  if (!command.flags.empty()) {
    std::fprintf(out, "flags:\n");
    // The column is as wide as the longest "name value" pair, with 1 added for the space between
    // them. For `chroma` that is "--alpha-out A.bmp": 11 + 1 + 5 = 17.
    size_t width = 0;
    for (const Flag& flag : command.flags)
      width = std::max(width, std::strlen(flag.name) + (flag.value ? std::strlen(flag.value) + 1 : 0));
    for (const Flag& flag : command.flags) {
      std::string left = std::string(flag.name) + (flag.value ? std::string(" ") + flag.value : "");
      std::fprintf(out, "  %-*s  %s\n", int(width), left.c_str(), flag.help);
    }
  }
  if (command.example) std::fprintf(out, "example:\n  %s\n", command.example);
}

namespace {

const Command* FindCommand(const Command* const* commands, size_t count, const char* name) {
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(commands[i]->name, name) == 0) return commands[i];
  return nullptr;
}

int UnknownCommand(const Command* const* commands, size_t count, const char* name) {
  Fail("unknown command \"%s\"", name);
  PrintUsage(stderr, commands, count);
  return 1;
}

// `limner help [COMMAND]`.
int Help(const Command* const* commands, size_t count, int argc, char** argv) {
  // `limner help` and `limner help --help` both print the table, on standard output as a success.
  if (argc == 0 || (argc == 1 && std::strcmp(argv[0], "--help") == 0)) {
    PrintUsage(stdout, commands, count);
    return 0;
  }
  if (argc > 1 || IsFlag(argv[0])) {
    Fail("help takes at most one command name");
    PrintUsage(stderr, commands, count);
    return 1;
  }
  const Command* command = FindCommand(commands, count, argv[0]);
  if (!command) return UnknownCommand(commands, count, argv[0]);
  PrintCommandUsage(stdout, *command);
  return 0;
}

}  // namespace

// Peels off the global options, settles the help forms, then finds and runs the command. argv[0]
// is the program and argv[1] the first word, so the command's own arguments start at argv[2].
int Dispatch(const Command* const* commands, size_t count, int argc, char** argv) {
  // The global options in front of the command, each with its value.
  int taken = 0;
  while (argc - taken >= 2) {
    const char* word = argv[1 + taken];
    const GlobalOption* option = nullptr;
    for (size_t i = 0; i < g_global_count && !option; ++i)
      if (std::strcmp(word, g_global_options[i].name) == 0) option = &g_global_options[i];
    if (!option) break;
    try {
      // Three words have to remain: the program, the option and its value.
      if (argc - taken < 3) throw UsageError(std::string(option->name) + " needs a value");
      // Takes effect at once, before the command is looked up. A repeated option is applied again
      // in the order given.
      option->apply(argv[2 + taken]);
    } catch (const UsageError& error) {
      Fail("%s", error.what());
      PrintUsage(stderr, commands, count);
      return 1;
    }
    taken += 2;
  }
  argc -= taken;
  // After `limner --set A.B=1 chroma`, taken is 2 and argv[1] becomes "chroma". argv[0] is then
  // the option's value and not the program name; nothing below reads it.
  argv += taken;
  if (argc < 2) {
    Fail("no command given");
    PrintUsage(stderr, commands, count);
    return 1;
  }
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    if (argc > 2) {
      Fail("--help takes nothing after it");
      PrintUsage(stderr, commands, count);
      return 1;
    }
    PrintUsage(stdout, commands, count);
    return 0;
  }
  if (std::strcmp(name, "help") == 0) return Help(commands, count, argc - 2, argv + 2);
  const Command* command = FindCommand(commands, count, name);
  if (!command) return UnknownCommand(commands, count, name);
  // `--help` anywhere among the flags wins over whatever else the line holds.
  for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // The search comes before Args is built, so help is shown even when the flags are malformed. A
    // `--help` standing where a flag's value would be counts as well; one after "--" does not.
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintCommandUsage(stdout, *command);
      return 0;
    }
  }
  try {
    // Built inside the try because the constructor itself throws UsageError.
    Args args(*command, argc - 2, argv + 2);
    // Whatever nonzero status the command answers, the program's becomes 1.
    return command->run(args) == 0 ? 0 : 1;
  } catch (const UsageError& error) {
    Fail("%s: %s", command->name, error.what());
    PrintCommandUsage(stderr, *command);
    return 1;
  } catch (const std::bad_alloc&) {
    return Fail("%s: out of memory", command->name);
  } catch (const std::exception& error) {
    // Has to stay the last handler: UsageError and bad_alloc both derive from std::exception and
    // would be caught here first.
    return Fail("%s: %s", command->name, error.what());
  }
}

}  // namespace limner::cli
