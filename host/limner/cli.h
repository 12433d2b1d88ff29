// The command line every limner command shares: a command is a table entry (its name, usage, flags
// and an example) and a run function that takes its values from Args, a parse of `--name VALUE`
// flags, bare switches and positional arguments. A malformed value throws UsageError naming the
// flag; the dispatch prints it as one line and the command's usage on standard error, status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace limner::cli {

// A flag a command takes. A flag with a value placeholder is given as `--name VALUE`; one without
// is a bare switch.
struct Flag {
  const char* name;         // "--size"
  const char* value;        // "WxH" in the usage, or null for a switch
  const char* help;         // one line
  bool repeatable = false;  // may be given more than once (steps taken in the order given)
};

class Args;

// One command of the table in main.cpp. run answers 0 on success and 1 after printing its one
// failure line (see Fail).
struct Command {
  const char* name;
  const char* usage;    // the arguments after the name: "--size WxH [--type N] OUT.png"
  const char* summary;  // one line, for `limner help`
  std::vector<Flag> flags;
  const char* example;  // a whole command line, or null
  int (*run)(const Args& args);
};

// A bad command line: what is wrong, in a few words that name the flag or the argument.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the command's name, split into flags (each at most once unless repeatable)
// and positionals.
// `--` ends the flags; everything after it is positional. (`--help`, which every command takes, is
// seen by the dispatch before the command runs.) Asking for a flag the command's table
// does not declare is a fault of the command and aborts.
class Args {
 public:
  // Throws UsageError for an unknown flag, a flag given twice or a value missing.
  Args(const Command& command, int argc, char** argv);

  // A flag's value as given. The required forms throw UsageError when the flag is absent; the
  // optional ones answer the fallback or nullopt.
  const char* Text(const char* flag) const;
  const char* OptionalText(const char* flag, const char* fallback = nullptr) const;
  bool Switch(const char* flag) const;
  bool Has(const char* flag) const;

  // Whole decimal numbers in [low, high].
  int64_t Integer(const char* flag, int64_t low, int64_t high) const;
  std::optional<int64_t> OptionalInteger(const char* flag, int64_t low, int64_t high) const;
  // Finite decimal numbers in [low, high] ("0.5", "-2", "1e-3").
  double Real(const char* flag, double low, double high) const;
  std::optional<double> OptionalReal(const char* flag, double low, double high) const;
  // A list of numbers split by the separator, "X,Y,W,H" or "WxH": exactly count of them, or one
  // or more when count is 0. An absent optional list answers an empty vector.
  std::vector<int64_t> Integers(const char* flag, size_t count, int64_t low, int64_t high,
                                char separator = ',') const;
  std::vector<int64_t> OptionalIntegers(const char* flag, size_t count, int64_t low, int64_t high,
                                        char separator = ',') const;
  std::vector<double> Reals(const char* flag, size_t count, double low, double high, char separator = ',') const;
  std::vector<double> OptionalReals(const char* flag, size_t count, double low, double high,
                                    char separator = ',') const;

  // Every flag as given, in order: for commands whose flags are steps. value is null for a switch.
  struct Step {
    const char* name;
    const char* value;
  };
  std::vector<Step> InOrder() const;
  // The lists above, of a value given with the flag (one of the steps of InOrder).
  std::vector<int64_t> IntegersIn(const char* flag, const char* text, size_t count, int64_t low, int64_t high,
                                  char separator = ',') const;
  std::vector<double> RealsIn(const char* flag, const char* text, size_t count, double low, double high,
                              char separator = ',') const;

  // The positional arguments; Positionals throws UsageError unless there are least to most.
  void Positionals(size_t least, size_t most) const;
  size_t Count() const { return positionals_.size(); }
  const char* Positional(size_t index) const;  // null past the end

 private:
  struct Given {
    const Flag* flag;
    const char* value;
  };
  const Given* Find(const char* flag) const;  // aborts for an undeclared flag
  const char* Required(const char* flag) const;

  const Command& command_;
  std::vector<Given> given_;
  std::vector<const char*> positionals_;
};

// An option of the whole program, given before the command (`limner --set A.B=1 COMMAND ...`),
// as often as wanted. apply takes the value and throws UsageError for a bad one.
struct GlobalOption {
  const char* name;   // "--set"
  const char* value;  // "SECTION.KEY=VALUE" in the usage
  const char* help;   // one line
  void (*apply)(const char* value);
};

// The program's global options (kept by pointer, for the program's life): Dispatch takes them off
// the front of the line before it looks for the command, and PrintUsage lists them.
void SetGlobalOptions(const GlobalOption* options, size_t count);

// Prints "limner: MESSAGE" as one line on standard error (control characters in it shown as '?')
// and answers 1, the status of every failure.
int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `limner help` (the table) or a command's usage, flags and example.
void PrintUsage(FILE* out, const Command* const* commands, size_t count);
void PrintCommandUsage(FILE* out, const Command& command);

// Runs the command line against the table: the help forms, the command, the usage errors and the
// failures, answering the exit status (0 or 1).
int Dispatch(const Command* const* commands, size_t count, int argc, char** argv);

}  // namespace limner::cli
