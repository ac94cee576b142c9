// The frame: its message table, its members' start values, its folder
// chooser, its close and its end (no engine thread outlives it).
#include "AppTestSupport.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/gui/ModalAnswers.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "model/ProductRecord.h"
#include "platform/VolumeTable.h"
#include "ui/DlgPopup.h"

namespace {

struct Seen {
  std::string handler;
  UINT message = 0;
  WPARAM w = 0;
  LPARAM l = 0;
  LRESULT result = 0;
};

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::EnsureApplication();
    frame = std::make_unique<CMainFrame>();
    frame->SetCloseAction([this] { ++closes; });
    frame->SetMessageObserver([this](const FrameMessageEntry& e, WPARAM w, LPARAM l, LRESULT r) {
      seen.push_back({e.handler, e.message, w, l, r});
    });
  }
  // Resets the frame here, after the answers are removed, so that the frame dies while `seen` and
  // `closes` still exist; members die in reverse order of declaration, which would destroy `frame`
  // last, after the vector its observer pushes into.
  void TearDown() override {
    modal_answers::Uninstall();
    frame.reset();
  }

  std::unique_ptr<CMainFrame> frame;
  std::vector<Seen> seen;
  int closes = 0;
};

// Every message of the frame's table that another thread or a page sends
// it, with the frame's handler and whether the sender waits (sent).
struct MessageCase {
  UINT message;
  const char* handler;
  bool sent;
  LRESULT result;
};
// One posted row and one sent row, so both ways another thread can reach the frame are covered;
// each row's result is what the handler returns.
const MessageCase kMessages[] = {
    {0x601, "OnDriveChange", false, 1},
    {0x904, "OnOpenServiceMenu", true, 0},
};

TEST_F(MainFrameTest, EachMessageFromAWorkerReachesItsHandler) {
  // -1 marks a slot the worker never filled; only the rows marked sent overwrite theirs.
  std::vector<LRESULT> sentResults(std::size(kMessages), -1);
  // SendMessageA from this thread blocks until the main thread dispatches the message, so the main
  // thread must pump before it joins.
  std::thread worker([&] {
    for (std::size_t i = 0; i < std::size(kMessages); ++i) {
      const MessageCase& c = kMessages[i];
      // A distinct pair per row lets each record be matched to its row; row 1, for example, sends
      // w = 0x10001 and l = 1.
      const WPARAM w = 0x10000 + i;
      const LPARAM l = static_cast<LPARAM>(i);
      if (c.sent)
        sentResults[i] = SendMessageA(frame.get(), c.message, w, l);
      else
        EXPECT_TRUE(PostMessageA(frame.get(), c.message, w, l));
    }
  });
  // Pumping comes before the join: the sent row waits on the main thread, so joining first would
  // hang both threads.
  ASSERT_TRUE(apptest::PumpUntil([&] { return seen.size() >= std::size(kMessages); }));
  worker.join();

  // An exact count also proves that no message was dispatched twice; the records are checked in
  // the order the rows were sent.
  ASSERT_EQ(seen.size(), std::size(kMessages));
  for (std::size_t i = 0; i < std::size(kMessages); ++i) {
    const MessageCase& c = kMessages[i];
    SCOPED_TRACE(c.handler);
    EXPECT_EQ(seen[i].message, c.message);
    EXPECT_EQ(seen[i].handler, c.handler);
    EXPECT_EQ(seen[i].w, 0x10000 + i);
    EXPECT_EQ(seen[i].l, static_cast<LPARAM>(i));
    EXPECT_EQ(seen[i].result, c.result);
    if (c.sent) {
      EXPECT_EQ(sentResults[i], c.result) << "the sender gets the handler's result";
    }
  }
  EXPECT_EQ(closes, 0);
}

// The pairs pin each message's number. A null FindFrameMessage means the frame's table has no row
// for it, so SendMessage returns 0 and the observer is never called, which leaves `seen` empty.
TEST_F(MainFrameTest, MessagesToOtherWindowsKeepTheirNumbersAndMissTheFrame) {
  const std::pair<UINT, UINT> numbers[] = {
      {WM_STORAGE_CHANGED, 0x903}, {WM_SERVICE_DOWNLOAD_DONE, 0x905}, {WM_LOGIN_DONE, 0x2261},
      {WM_LIST_REFRESH, 0xFB8},    {WM_EDIT_SUBMIT, 0x592},
  };
  for (const auto& [message, number] : numbers) {
    EXPECT_EQ(message, number);
    EXPECT_EQ(FindFrameMessage(message), nullptr);
    EXPECT_EQ(frame->SendMessage(message, 0, 0), 0);
  }
  EXPECT_TRUE(seen.empty());
}

// The engines report a job to the job control's own window, never to the
// frame: the frame's table has no row for their messages, which keep their
// numbers.
TEST_F(MainFrameTest, EngineReportsKeepTheirNumbersAndMissTheFrame) {
  // The same three checks as above, for every message an engine sends about a job.
  const std::pair<UINT, UINT> numbers[] = {
      {WM_JOB_ERROR, 0x501},         {WM_DOWNLOAD_TICK, 0x701},       {WM_DOWNLOAD_PROGRESS, 0x702},
      {WM_BACKUP_PROGRESS, 0x703},   {WM_FORMAT_PROGRESS, 0x704},     {WM_RESTORE_PROGRESS, 0x705},
      {WM_COPY_TICK, 0x706},         {WM_COPY_PROGRESS, 0x707},       {WM_TELV_BACKUP_PROGRESS, 0x709},
      {WM_DOWNLOAD_COMPLETE, 0x802}, {WM_BACKUP_DONE, 0x803},         {WM_FORMAT_DONE, 0x804},
      {WM_RESTORE_DONE, 0x805},      {WM_COPY_COMPLETE, 0x807},       {WM_MAP_COPIED, 0x901},
      {WM_DOWNLOAD_FILE_START, 0x902}, {WM_COPY_REMAINING_TIME, 0x906},
  };
  for (const auto& [message, number] : numbers) {
    EXPECT_EQ(message, number);
    EXPECT_EQ(FindFrameMessage(message), nullptr);
    EXPECT_EQ(frame->SendMessage(message, 0, 0), 0);
  }
  EXPECT_TRUE(seen.empty());
}

// The rule answers only popup 0; the frame's close action just counts, so each WM_CLOSE that goes
// through raises `closes` by one.
TEST_F(MainFrameTest, CloseAsksOnlyWhileAStartPageIsShown) {
  modal_answers::Install(QStringLiteral("popup:0=2"));
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 1) << "no page: the program ends without asking";
  EXPECT_TRUE(modal_answers::Records().isEmpty());

  QWidget page;  // an easy page: no notice either
  frame->m_pCurPageWnd = &page;
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(modal_answers::Records().isEmpty());
  frame->m_pCurPageWnd = nullptr;

  // Page 22 is the first state in this test that asks. The answer 2 keeps the program, and the
  // record "popup:0 2" shows which popup was asked and what it was answered.
  frame->ShowPage(22, 0);
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 2) << "the user said no";
  EXPECT_EQ(modal_answers::Records(), QStringList{QStringLiteral("popup:0 2")});

  modal_answers::Install(QStringLiteral("popup:0=1"));
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 3);
}

// A standalone notice answered OK must get the frame to arm its own timer; the frame then clears
// the copy manager's pending error on that timer's tick.
TEST_F(MainFrameTest, OkOfTheCopyErrorNoticeArmsTheFrameTimerOnce) {
  modal_answers::Install(QStringLiteral("popup:200=1"));
  CDlgPopup notice(nullptr, POPUP_COPY_TO_MEDIA_ERROR, QStringLiteral("map.dat"), 201);
  EXPECT_EQ(notice.DoModal(), IDOK);
  // Counts only the WM_TIMER records whose w is this timer's id, so other timers the frame runs do
  // not count.
  const auto timerTicks = [&] {
    return std::count_if(seen.begin(), seen.end(),
                         [](const Seen& s) { return s.message == WM_TIMER && s.w == kTimerCopyErrorAnswered; });
  };
  ASSERT_TRUE(apptest::PumpUntil([&] { return timerTicks() >= 1; }));
  // An always-false predicate just pumps events for 1500 ms, long enough for a timer that is still
  // armed to tick again.
  apptest::PumpUntil([] { return false; }, 1500);
  EXPECT_EQ(timerTicks(), 1) << "the handler kills its timer";
  EXPECT_FALSE(frame->m_copyManager.IsErrorPending());
}

// Constructing the frame registers it as g_pMain; the pages read the members below before any are
// set.
TEST_F(MainFrameTest, MembersStartAsThePagesExpect) {
  EXPECT_EQ(g_pMain, frame.get());
  EXPECT_EQ(frame->m_nCurPage, -1);
  EXPECT_EQ(frame->m_pCurPageWnd, nullptr);
  EXPECT_EQ(frame->m_pDlgEasy22, nullptr);
  EXPECT_EQ(frame->m_pDlgSelectCar, nullptr);
  EXPECT_EQ(frame->m_pDlgLogin, nullptr);
  EXPECT_EQ(frame->m_strCompany, QStringLiteral("CV"));
  EXPECT_EQ(frame->m_strCompanyCur, QStringLiteral("CV"));
  EXPECT_EQ(frame->m_strCustomerName, QStringLiteral("고객명: 알 수 없음"));
  EXPECT_EQ(frame->m_nTraffic, -1) << "not yet known";
  EXPECT_EQ(frame->m_bAskUser, 1);
  EXPECT_EQ(frame->m_bUpdate, 0);
  EXPECT_EQ(frame->m_pCurProduct, nullptr);
  EXPECT_EQ(frame->m_pCurDrive, nullptr);
  // The program's folder: where the running program lies.
  EXPECT_EQ(frame->m_strInstallPath, QCoreApplication::applicationDirPath() + u'/');
}

// A chosen folder gets its separator; a cancel changes nothing.
TEST_F(MainFrameTest, BrowseForFolderEndsTheChoiceInASeparator) {
  struct Case {
    const char* chosen;
    BOOL result;
    const char* folder;
  };
  // A path without a final separator gets one ("/media/card" becomes "/media/card/"); one that has
  // it and the root stay as they are; an empty answer counts as a cancel: FALSE, the data folder
  // stays "/before/" and the out value is not touched.
  const Case cases[] = {
      {"/media/card", TRUE, "/media/card/"},
      {"/home/u/maps/", TRUE, "/home/u/maps/"},
      {"/", TRUE, "/"},
      {"", FALSE, "/before/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    frame->m_strDataPath = QStringLiteral("/before/");
    QString asked;
    QString start;
    // The chooser is replaced, so no real dialog opens; it records the title and the start folder
    // it was given.
    frame->SetFolderChooser([&](QWidget*, const QString& title, const QString& from) {
      asked = title;
      start = from;
      return QString::fromUtf8(c.chosen);
    });
    QString folder = QStringLiteral("untouched");
    EXPECT_EQ(frame->BrowseForFolder(nullptr, folder), c.result);
    EXPECT_EQ(asked, QStringLiteral("디렉토리를 선택하세요"));
    EXPECT_EQ(start, QStringLiteral("/before/")) << "opens on the data folder";
    EXPECT_EQ(frame->m_strDataPath, QString::fromUtf8(c.folder));
    EXPECT_EQ(folder, c.result ? QString::fromUtf8(c.folder) : QStringLiteral("untouched"));
  }
}

// On Linux each entry under /proc/self/task is one thread of this process, named by its id.
QSet<QString> ThreadIds() {
  const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  return QSet<QString>(ids.begin(), ids.end());
}

// The frame's end with its engines running: the drive watcher, and a
// download job whose extraction never finishes on its own.
TEST(MainFrameEndTest, DestructorWithRunningEnginesLeavesNoThread) {
  apptest::EnsureApplication();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The mount and sysfs sources point at paths that do not exist, so the table lists only the
  // single folder-backed drive E, whose folder is created below.
  VolumeTable::Sources src;
  src.mountInfo = dir.filePath(QStringLiteral("no-mountinfo"));
  src.sysfs = dir.filePath(QStringLiteral("no-sys"));
  src.home = dir.path();
  src.folderDrives = QStringLiteral("E=%1:removable:total=2G:free=1G").arg(dir.filePath(QStringLiteral("E")));
  QDir().mkpath(dir.filePath(QStringLiteral("E")));
  VolumeTable volumes(src);

  const QSet<QString> before = ThreadIds();
  {
    // Declared before the frame so it is destroyed after it; the extraction pass below reads it by
    // reference from an engine thread.
    std::atomic<bool> extracting{false};  // outlives the frame, whose threads read it
    CMainFrame frame(&volumes);
    ASSERT_EQ(frame.m_driveMonitor.Start(&frame, QString::fromLatin1(kMarkerFolderList)), 1);

    frame.m_listProduct.emplace_back();
    ProductRecord& product = frame.m_listProduct.back();
    product.m_strProductCode = QStringLiteral("OV_TEST");
    product.m_bUpdateAllowed = 1;
    CDownloadManager& downloads = frame.m_downloadManager;
    // Reports 1 << 40 free bytes, so the download is never refused for lack of room.
    downloads.SetFreeSpaceQuery([](const QString&, std::uint64_t* bytes) {
      *bytes = std::uint64_t{1} << 40;
      return true;
    });
    // Loops until the job is cancelled; nothing in the test cancels it, so only the frame's
    // destructor can end this thread.
    downloads.SetUnzipPass([&extracting](CDownloadManager& manager) {
      extracting = true;
      while (!manager.IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 0;
    });
    downloads.Init(&product, &frame, dir.filePath(QStringLiteral("data/OV_TEST/")), QString());
    ASSERT_GE(downloads.Start(), 1);
    // Waits until the engine thread is inside the blocking pass, so the frame is destroyed while
    // that thread is running.
    ASSERT_TRUE(apptest::PumpUntil([&] { return extracting.load(); }));
    EXPECT_GT(ThreadIds().size(), before.size()) << "the engines run";
  }
  // A thread the engines stopped may still be on its way out of the kernel's
  // list for a moment on a loaded machine; one that never stops (the
  // extraction above runs until it is cancelled) stays and fails the test.
  QSet<QString> left;
  // Polls for up to 10000 ms until every thread started since `before` has left the list.
  apptest::PumpUntil([&] {
    left = ThreadIds() - before;
    return left.isEmpty();
  }, 10000);
  EXPECT_TRUE(left.isEmpty()) << "threads left: " << left.size();
}

}  // namespace
