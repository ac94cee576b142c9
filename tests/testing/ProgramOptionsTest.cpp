// The demo programs' command line: text options (an empty value only where
// allowed), switches, numbers within their limits, whole numbers, help,
// and everything else refused.
#include "testing/ProgramOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct OptionValues {
  QString dir;
  QString card = QStringLiteral("unchanged");
  bool verbose = false;
  double rate = 0;
  int mib = 0;
};

// Registers the table each case is read against: --dir may take an empty value, --card may not,
// --rate-mib is a number up to 100000 and --package-mib a whole number up to 1024. The program
// name is put in front as argv[0], as Read expects.
ProgramOptions::Result ReadOptions(OptionValues& r, std::vector<const char*> args) {
  ProgramOptions options;
  options.Text("--dir", &r.dir, true);
  options.Text("--card", &r.card);
  options.Switch("--verbose", &r.verbose);
  options.Number("--rate-mib", 100000, &r.rate);
  options.WholeNumber("--package-mib", 1024, &r.mib);
  args.insert(args.begin(), "program");
  return options.Read(int(args.size()), args.data());
}

TEST(ProgramOptions, ReadsTheTableAndRefusesTheRest) {
  using R = ProgramOptions::Result;
  struct Case {
    std::vector<const char*> args;
    R result;
  };
  // Help wins wherever it appears, even with an unknown option after it. A word without dashes is
  // refused like any unknown option, and a number must be above 0 and within its limit.
  const Case cases[] = {
      {{}, R::kOk},
      {{"--help"}, R::kHelp},
      {{"--verbose", "-h", "--nonsense"}, R::kHelp},
      {{"--nonsense"}, R::kBad},
      {{"--dir"}, R::kBad},             // a value is missing
      {{"--card", ""}, R::kBad},        // may not be empty
      {{"--rate-mib", "0"}, R::kBad},   // above 0
      {{"--rate-mib", "100001"}, R::kBad},
      {{"--rate-mib", "fast"}, R::kBad},
      {{"--rate-mib", "nan"}, R::kBad},
      {{"--package-mib", "1.5"}, R::kBad},  // a whole number
      {{"--package-mib", "1025"}, R::kBad},
      {{"verbose"}, R::kBad},
  };
  for (const Case& c : cases) {
    OptionValues r;
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    EXPECT_EQ(ReadOptions(r, c.args), c.result);
  }

  // Every option in one line; a repeated option keeps its later value, and a non-ASCII path is
  // kept as given.
  OptionValues r;
  ASSERT_EQ(ReadOptions(r, {"--dir", "", "--card", "/media/카드", "--verbose", "--rate-mib", "0.5", "--package-mib",
                         "1024", "--dir", "/tmp/work"}),
            R::kOk);
  EXPECT_EQ(r.dir, QStringLiteral("/tmp/work"));  // the later one
  EXPECT_EQ(r.card, QStringLiteral("/media/카드"));
  EXPECT_TRUE(r.verbose);
  EXPECT_EQ(r.rate, 0.5);
  EXPECT_EQ(r.mib, 1024);

  // An option that is not given leaves its target at the value it held before the read.
  OptionValues empty;
  ASSERT_EQ(ReadOptions(empty, {"--dir", ""}), R::kOk);
  EXPECT_TRUE(empty.dir.isEmpty());
  EXPECT_EQ(empty.card, QStringLiteral("unchanged"));
}

}  // namespace
