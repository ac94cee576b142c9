#pragma once
// The command line of the demo programs (kv-demo, kv-launch): a table of the
// program's options, then one pass over argv.
//   text options   "--name VALUE" (an empty VALUE only where allowed)
//   switches       "--name"
//   numbers        "--name N", N a number above 0 and at most the limit
//                  (a whole number where asked)
// "--help" and "-h" ask for the usage; anything else, a missing value or a
// number out of range is a bad command line. A later option overrides an
// earlier one. Values are taken in the local 8-bit encoding.
//
// Threads: any one thread.
#include <QString>

#include <vector>

class ProgramOptions {
 public:
  enum class Result { kOk, kHelp, kBad };

  void Text(const char* name, QString* out, bool emptyAllowed = false);
  void Switch(const char* name, bool* out);
  void Number(const char* name, double limit, double* out);
  void WholeNumber(const char* name, int limit, int* out);

  // Reads argv[1..argc-1] into the outputs; stops at the first bad option
  // or at a help request (outputs read before it are set).
  Result Read(int argc, const char* const* argv) const;

 private:
  enum class Kind { kText, kSwitch, kNumber, kWholeNumber };
  struct Option {
    const char* name;
    Kind kind;
    void* out;
    double limit;
    bool emptyAllowed;
  };
  std::vector<Option> m_options;
};
