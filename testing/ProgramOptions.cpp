/*
 * Records option definitions, then turns argv into typed values for them in one pass. The four
 * registration methods only append a table entry that holds a type-erased output pointer. Read
 * walks argv left to right, finds each token's entry, and writes through that pointer cast back to
 * the entry's kind. Registration must come before Read, and each output pointer must stay valid
 * until then.
 */
#include "testing/ProgramOptions.h"

#include <cstring>

// The output is written only when Read meets the option, so a default stored there beforehand
// survives when the option is absent.
void ProgramOptions::Text(const char* name, QString* out, bool emptyAllowed) {
  m_options.push_back({name, Kind::kText, out, 0, emptyAllowed});
}

void ProgramOptions::Switch(const char* name, bool* out) { m_options.push_back({name, Kind::kSwitch, out, 0, false}); }

// Limit is inclusive. A limit of 100 accepts "100" and rejects "100.5".
void ProgramOptions::Number(const char* name, double limit, double* out) {
  m_options.push_back({name, Kind::kNumber, out, limit, false});
}

// The int limit is stored as a double so Read checks every numeric kind in one place.
void ProgramOptions::WholeNumber(const char* name, int limit, int* out) {
  m_options.push_back({name, Kind::kWholeNumber, out, double(limit), false});
}

ProgramOptions::Result ProgramOptions::Read(int argc, const char* const* argv) const {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Result::kHelp;
    const Option* option = nullptr;
    for (const Option& o : m_options) {
      // The loop does not stop at a match, so when a name is registered twice, the later entry
      // wins.
      if (std::strcmp(argv[i], o.name) == 0) option = &o;
    }
    if (option == nullptr) return Result::kBad;
    if (option->kind == Kind::kSwitch) {
      *static_cast<bool*>(option->out) = true;
      continue;
    }
    // Catches a non-switch option as the last token, such as "--name" with nothing after it.
    if (i + 1 >= argc) return Result::kBad;
    const QString value = QString::fromLocal8Bit(argv[++i]);
    if (option->kind == Kind::kText) {
      if (value.isEmpty() && !option->emptyAllowed) return Result::kBad;
      *static_cast<QString*>(option->out) = value;
      continue;
    }
    bool ok = false;
    const double n = value.toDouble(&ok);
    // Written as !(n > 0) so NaN fails along with zero and negatives. For example, "0", "-3" and
    // "nan" are all bad.
    if (!ok || !(n > 0) || n > option->limit) return Result::kBad;
    if (option->kind == Kind::kNumber) {
      *static_cast<double*>(option->out) = n;
    } else {
      // Rejects fractions after the range check. With limit 10, "7.0" yields 7 and "7.5" is bad.
      if (n != double(int(n))) return Result::kBad;
      *static_cast<int*>(option->out) = int(n);
    }
  }
  return Result::kOk;
}
