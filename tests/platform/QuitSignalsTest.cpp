// SIGTERM, SIGINT and SIGHUP become one quit request on the watching
// thread's event loop; a signal after the request ends the process at once
// (a forked child shows it); without the watch the default action is back.
#include "platform/QuitSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "testing/MessageRecorder.h"

namespace quitsig {

void PumpUntilOrFor(const std::function<bool()>& cond, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!cond() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool HasDefaultAction(int signo) {
  struct sigaction current {};
  return ::sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

struct SignalCase {
  int first;
  int second;
  const char* name;
};

class QuitSignalsTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    testing_support::EnsureCoreApplication();
    GTEST_FLAG_SET(death_test_style, "fast");
  }
};

TEST_P(QuitSignalsTest, FirstIsOneRequestOnTheLoopSecondEndsAtOnce) {
  const SignalCase& c = GetParam();
  std::vector<int> requests;
  std::thread::id handledOn;
  {
    QuitSignals watch([&](int signo) {
      requests.push_back(signo);
      handledOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(watch.Ok());
    ASSERT_EQ(::raise(c.first), 0);
    // The handler only noted it: nothing runs before the loop does.
    EXPECT_TRUE(requests.empty());
    PumpUntilOrFor([&] { return !requests.empty(); }, 20000);
    ASSERT_EQ(requests, std::vector<int>{c.first});
    EXPECT_EQ(handledOn, std::this_thread::get_id());

    // A further signal while the program ends: a copy of this process,
    // which has seen the request, is ended by it at once.
    EXPECT_EXIT(
        {
          ::raise(c.second);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(c.second), "");
    // This process's request is handed over once.
    PumpUntilOrFor([] { return false; }, 50);
    EXPECT_EQ(requests.size(), 1u);
  }
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) EXPECT_TRUE(HasDefaultAction(signo)) << signo;
}

INSTANTIATE_TEST_SUITE_P(EndSignals, QuitSignalsTest,
                         ::testing::Values(SignalCase{SIGTERM, SIGTERM, "TermThenTerm"},
                                           SignalCase{SIGINT, SIGTERM, "IntThenTerm"},
                                           SignalCase{SIGHUP, SIGINT, "HupThenInt"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace quitsig
