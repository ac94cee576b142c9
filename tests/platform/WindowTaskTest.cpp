// A blocking call run for a window: its answer comes back by a message and
// is taken on the window's thread; ending the task either stops and joins
// the work or abandons it without waiting. Works are held at gates the test
// opens, so nothing races a delay.
#include "platform/WindowTask.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr UINT WM_TASK_DONE = WM_USER + 7;

struct Window : CMessageWindow {
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_TASK_DONE) serials.push_back(wParam);
    return 0;
  }
  std::vector<WPARAM> serials;
};

// Holds a work until opened, or until its stop flag rises when that counts.
struct Gate {
  void Open() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Waits for Open, or for the stop flag when honourStop. Returns how it ended.
  const char* Pass(const std::atomic<int>& stop, bool honourStop) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    while (!open) {
      if (honourStop && stop.load() != 0) return "stopped";
      changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return "opened";
  }
  void WaitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool entered = false;
};

void Pump(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(30000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

class WindowTaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("platform_tests"), nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }
};

TEST_F(WindowTaskTest, AnswerComesByMessageAndIsTakenOnce) {
  Window window;
  auto gate = std::make_shared<Gate>();
  WindowTask<QString> task([gate](std::atomic<int>& stop) { return QString::fromLatin1(gate->Pass(stop, false)); },
                           &window, WM_TASK_DONE, 42);
  gate->WaitEntered();
  EXPECT_FALSE(task.Done());
  EXPECT_FALSE(task.Take().has_value()) << "no answer before the end";
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.serials.empty());
  gate->Open();
  Pump([&] { return !window.serials.empty(); });
  EXPECT_EQ(window.serials, std::vector<WPARAM>{42});
  ASSERT_TRUE(task.Done());
  EXPECT_EQ(task.Take().value_or(QString()), QStringLiteral("opened"));
  EXPECT_FALSE(task.Take().has_value()) << "taken once";
}

// How a task ends while its work still runs.
TEST_F(WindowTaskTest, EndingWhileTheWorkRuns) {
  struct Case {
    const char* name;
    bool abandon;
    bool honourStop;     // the work ends when asked
    const char* ending;  // how the work ended
  };
  const Case cases[] = {
      {"destroyed: stops and joins", false, true, "stopped"},
      {"abandoned: returns at once, the work ends later", true, false, "opened"},
      {"abandoned: the stop flag reaches the work", true, true, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_unique<Window>();
    auto gate = std::make_shared<Gate>();
    auto ending = std::make_shared<std::atomic<const char*>>(nullptr);
    {
      WindowTask<int> task(
          [gate, ending, honour = c.honourStop](std::atomic<int>& stop) {
            ending->store(gate->Pass(stop, honour));
            return 1;
          },
          window.get(), WM_TASK_DONE);
      gate->WaitEntered();
      if (c.abandon) task.Abandon();
      EXPECT_FALSE(task.Take().has_value());
    }  // a work that does not honour the stop would hang a join here
    if (!c.abandon) {
      EXPECT_STREQ(ending->load(), c.ending) << "joined before the end of the scope";
    }
    window.reset();  // the window goes first: the late answer must not reach it
    // A work that honours the stop ends with the gate still shut.
    if (c.honourStop) {
      ASSERT_TRUE(WaitForAbandonedTasks(30000));
    }
    gate->Open();
    ASSERT_TRUE(WaitForAbandonedTasks(30000));
    EXPECT_STREQ(ending->load(), c.ending);
    QCoreApplication::processEvents();
  }
}

TEST_F(WindowTaskTest, AbandonedAnswerIsNeverPosted) {
  Window window;
  auto gate = std::make_shared<Gate>();
  {
    WindowTask<int> task([gate](std::atomic<int>& stop) { return gate->Pass(stop, false) != nullptr ? 1 : 0; },
                         &window, WM_TASK_DONE);
    gate->WaitEntered();
    task.Abandon();
  }
  gate->Open();
  ASSERT_TRUE(WaitForAbandonedTasks(30000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.serials.empty());
}

// An abandoned task is counted until what its work holds and its answer are
// gone: their destructors are held at a gate while the program's end asks.
TEST_F(WindowTaskTest, AbandonedTaskCountsUntilItsWorkAndAnswerAreGone) {
  // Holds its destructor at the gate it shares.
  struct Held {
    explicit Held(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (gate) gate->Pass(never, false);
    }
    std::shared_ptr<Gate> gate;
    std::atomic<int> never{0};
  };
  struct Case {
    const char* name;
    bool inAnswer;  // the answer holds it (else the work does)
  };
  const Case cases[] = {{"the work's own", false}, {"the answer", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = std::make_shared<Gate>();
    auto last = std::make_shared<Gate>();
    {
      Window window;
      auto held = std::make_shared<Held>(c.inAnswer ? nullptr : last);
      WindowTask<std::shared_ptr<Held>> task(
          [body, held, last, inAnswer = c.inAnswer](std::atomic<int>& stop) {
            body->Pass(stop, false);
            return inAnswer ? std::make_shared<Held>(last) : std::shared_ptr<Held>();
          },
          &window, WM_TASK_DONE);
      held.reset();  // only the work holds it now
      body->WaitEntered();
      task.Abandon();
    }
    body->Open();
    last->WaitEntered();  // the work's end has begun: it is going
    EXPECT_FALSE(WaitForAbandonedTasks(0)) << "no longer counted while its work or answer is being destroyed";
    last->Open();
    ASSERT_TRUE(WaitForAbandonedTasks(30000));
    QCoreApplication::processEvents();
  }
}

}  // namespace
