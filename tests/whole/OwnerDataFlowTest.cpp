// The owner's card data through the program's own windows, in-process
// against the reference servers and a folder-backed card E:
// - a job whose restore fails leaves its backup at risk; the unit writes a
//   newer version of an owner file onto the card; the next job puts the
//   backup back and saves the card's newer file aside first; the finish
//   popup is answered as it comes (the temporary-file delete ticked) and
//   the newer file is still where the popup says it is kept;
// - a job paused during the card format or after it leaves the card as it
//   is for the resume; cancelled then, it puts the owner's files back.
// - a close that comes while a pause's stop waits for the card's
//   preparation is carried out once the stop has ended: the owner's files
//   are back on the card when the program ends, with or without a start
//   page left to ask on.
// - an end signal (a real SIGTERM) during the copy, or while the card's
//   preparation is held after the format, closes the program without a
//   question, as the close question's yes does: the owner's files are back.
// The preparation is held at a gate the test opens (the copy manager's
// step hook), never raced against a delay.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CopyManager.h"
#include "engine/UtilManager.h"
#include "engine/VerFile.h"
#include "platform/QuitSignals.h"
#include "wizard/DlgSelectCar.h"
#include "tests/GuiTestSupport.h"
#include "testing/CardBuilder.h"
#include "testing/RefServer.h"
#include "testing/ReplyGate.h"
#include "testing/SampleCatalog.h"
#include "testing/TestFiles.h"
#include "testing/fixtures/ZipFixtures.h"
#include "testing/gui/EventPump.h"
#include "testing/gui/FlowDriver.h"
#include "testing/gui/FlowWorld.h"
#include "testing/gui/ModalAnswers.h"
#include "ui/DlgPopup.h"
#include "ui/PngButton.h"
#include "ui/PopupMode.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"
#include "wizard/StartPage.h"
#include "FlowTest.h"

namespace {

using testing_support::ReadAll;
using testing_support::WriteAll;

const QString kMember = QStringLiteral("orvane01");
const QString kProduct = QStringLiteral("OV_K7_ROLO");  // the member's first vehicle

class OwnerDataFlowTest : public wholetest::FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(CardBuilder::Write(m_world->CardRoot(), CardSpec{}));
  }
  void TearDown() override {
    if (m_gate) m_gate->Open();
    if (m_world && m_world->Frame() != nullptr) m_world->Frame()->m_copyManager.SetTestHooks({});
    FlowTest::TearDown();
  }

  // A new frame (the program started again) signed in as the member, with
  // the settings step of its first vehicle on card E.
  CMainFrame& OpenSettingsOnTheCard(const QString& extraRules = {}) {
    NewDriver({}, extraRules);
    CMainFrame* frame = m_world->Frame();
    const SampleMember* member = m_world->Catalog().Member(kMember);
    EXPECT_NE(member, nullptr);
    m_driver->SignInAs(member->brand, member->id, member->password);
    EXPECT_TRUE(m_driver->StartUp()) << m_driver->Error().toStdString();
    EXPECT_TRUE(m_driver->PickFirstVehicle()) << m_driver->Error().toStdString();
    EXPECT_EQ(frame->m_pCurProduct != nullptr ? frame->m_pCurProduct->m_strProductCode : QString(), kProduct);
    EXPECT_TRUE(m_driver->PickDrive(u'E')) << m_driver->Error().toStdString();
    return *frame;
  }

  // The program ended and the card and the PC's data folder as new, with
  // the owner's files on the card: the start of each case of a table.
  void StartAgainWithAFreshCard(QMap<QString, QByteArray>* owner) {
    m_driver.reset();
    m_world->EndFrame();
    QDir(m_world->CardRoot()).removeRecursively();
    QDir(m_world->DataPath()).removeRecursively();
    QDir().mkpath(m_world->DataPath());
    ASSERT_TRUE(CardBuilder::Write(m_world->CardRoot(), CardSpec{}));
    *owner = WriteOwnerFiles();
  }

  QString ProductFolder() const { return m_world->DataPath() + kProduct; }
  void CloseDuringTheStopsWait(bool withStartPage);

  // Holds the copy manager's preparation thread until the test opens it.
  std::unique_ptr<ReplyGate> m_gate;
  const std::atomic<bool> m_never{false};
};

TEST_F(OwnerDataFlowTest, NewerCardFileSetAsideByAPendingRestoreOutlivesTheFinishPopupsDefault) {
  const QMap<QString, QByteArray> owner = WriteOwnerFiles();

  // The first job: every copy out of a backup fails, so neither its restore
  // nor the put-back at its end brings the owner's files back.
  {
    CMainFrame& frame = OpenSettingsOnTheCard();
    CopyTestHooks hooks;
    hooks.beforeCopy = [](const QString& source, const QString&) {
      return source.contains(QStringLiteral("/Backup_")) ? EIO : 0;
    };
    frame.m_copyManager.SetTestHooks(hooks);
    EXPECT_FALSE(m_driver->StartAndWaitFinish());
    frame.m_copyManager.SetTestHooks({});
    EXPECT_TRUE(m_driver->Error().startsWith(QStringLiteral("the job ended without the finish step")))
        << m_driver->Error().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_world->CardRoot() + QStringLiteral("/notes.txt")));
    bool atRisk = false;
    for (const BackupSet::Entry& e : BackupSet::List(ProductFolder()))
      atRisk = atRisk || (e.manifest && e.manifest->state == BackupState::kAtRisk);
    ASSERT_TRUE(atRisk) << "the failed job left no backup at risk";
  }
  // The unit writes a newer version of the notes onto the card meanwhile.
  const QByteArray newer = "newer notes written by the unit\r\n";
  ASSERT_TRUE(WriteAll(m_world->CardRoot() + QStringLiteral("/notes.txt"), newer));

  // The next job, with the finish popup answered OK as it comes: its box
  // "delete the downloaded temporary files" is ticked.
  CMainFrame& frame = OpenSettingsOnTheCard();
  QStringList finishLines;
  modal_answers::SetObserver([&](CDialog& dialog, const QString&) {
    auto* popup = qobject_cast<CDlgPopup*>(&dialog);
    if (popup == nullptr || popup->Mode() != POPUP_DOWNLOAD_DONE_HELP) return;
    finishLines = popup->Lines();
  });
  ASSERT_TRUE(m_driver->StartAndWaitFinish()) << m_driver->Error().toStdString();
  ASSERT_FALSE(finishLines.isEmpty()) << "no finish popup";

  // The backup came back over the card, and the popup names the folder
  // that keeps the card's newer notes.
  ExpectOwnerFilesOnTheCard(owner);
  const QString text = finishLines.join(QString());
  const QRegularExpressionMatch said =
      QRegularExpression(QStringLiteral("카드의 최신 파일은 '(.+)'에 보관되어 삭제되지 않습니다\\.")).match(text);
  ASSERT_TRUE(said.hasMatch()) << finishLines.join(u'|').toStdString();
  const QString kept = said.captured(1);
  EXPECT_TRUE(kept.startsWith(ProductFolder())) << kept.toStdString();
  EXPECT_EQ(ReadAll(kept + QStringLiteral("/notes.txt")), newer) << kept.toStdString();
  EXPECT_EQ(BackupSet::SetAsideFolders(ProductFolder()), QStringList{kept});
  // The default answer deleted everything else the job downloaded or kept.
  const QString keptName = QFileInfo(kept).fileName();
  const QStringList left = QDir(ProductFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  EXPECT_EQ(left, QStringList({keptName, keptName + QStringLiteral(".manifest")})) << left.join(u',').toStdString();
  EXPECT_EQ(frame.m_bJobRunning, 0);
}

// A job paused while the card is formatted, or after the format before the
// owner's files are back: the card stays as it is; the resume goes on from
// there and the cancel puts the owner's files back.
TEST_F(OwnerDataFlowTest, PauseDuringOrAfterTheFormatThenCancelOrResumeBringsTheOwnersFilesBack) {
  struct Case {
    const char* name;
    CopyTestHooks::Step held;  // the preparation step held while the job pauses
    bool formatFirst;          // the held step formats the card before it holds
    bool resume;               // Resume after the pause instead of Cancel
  };
  const Case cases[] = {
      {"cancel during the format", CopyTestHooks::Step::kFormat, true, false},
      {"cancel after the format", CopyTestHooks::Step::kRestore, false, false},
      {"resume after the format", CopyTestHooks::Step::kRestore, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMap<QString, QByteArray> owner;
    ASSERT_NO_FATAL_FAILURE(StartAgainWithAFreshCard(&owner));

    CMainFrame& frame = OpenSettingsOnTheCard();
    CopyTimings timings;
    timings.stopWaitMs = 50;  // the pause does not wait long for the held step
    frame.m_copyManager.SetTimings(timings);
    m_gate = std::make_unique<ReplyGate>();
    ReplyGate* gate = m_gate.get();
    const std::atomic<bool>* never = &m_never;
    CopyManager* copier = &frame.m_copyManager;
    CopyTestHooks hooks;
    hooks.prepareStep = [gate, never, copier, c](CopyTestHooks::Step step) {
      if (step != c.held) return CopyResult::kDone;
      CopyResult r = CopyResult::kDone;
      if (c.formatFirst) r = copier->doFormat(copier->m_strDriveRoot, 0);
      gate->Pass(*never);
      return r;
    };
    copier->SetTestHooks(hooks);

    QPointer<CStartPage> host(m_driver->Host());
    ASSERT_NE(host, nullptr);
    CDlgStep2* step = m_driver->SettingsStep();
    ASSERT_NE(step, nullptr);
    step->m_btnStart->click();
    QPointer<CDlgStep3> progress(step->m_pDlgStep3);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(flow::PumpUntil([&] { return gate->Reached() > 0; }, 120000)) << "the held step was not reached";
    EXPECT_FALSE(QFileInfo::exists(m_world->CardRoot() + QStringLiteral("/notes.txt"))) << "the card is formatted";

    progress->OnBnClickedPause();
    EXPECT_EQ(progress->m_bPausedView, 1);
    EXPECT_EQ(frame.m_bJobRunning, 0);
    gate->Open();
    ASSERT_TRUE(copier->WaitUntilEnded(60000));
    // The pause leaves the card as it is for the resume.
    flow::PumpUntil([] { return false; }, 100);
    EXPECT_FALSE(QFileInfo::exists(m_world->CardRoot() + QStringLiteral("/notes.txt")));
    copier->SetTestHooks({});

    if (c.resume) {
      // The resumed job goes on from the formatted card and finishes with
      // the owner's files back.
      progress->OnBnClickedResume();
      EXPECT_EQ(frame.m_bJobRunning, 1);
      ASSERT_TRUE(flow::PumpUntil([&] { return host && host->m_pDlgStep4 != nullptr; }, 200000)) << "no finish step";
      ExpectOwnerFilesOnTheCard(owner);
      m_gate.reset();
      continue;
    }
    // Cancel, and both questions answered OK: the job ends for good.
    progress->OnBnClickedCancel();
    EXPECT_TRUE(flow::PumpUntil([&] { return progress.isNull(); }, 10000));
    EXPECT_EQ(step->m_pDlgStep3, nullptr);
    EXPECT_FALSE(frame.m_jobControl.IsRunning());
    EXPECT_TRUE(frame.m_jobControl.Outcome().ownerDataFolder.isEmpty())
        << frame.m_jobControl.Outcome().ownerDataFolder.toStdString();
    const QStringList answered = m_driver->Answered();
    EXPECT_TRUE(answered.contains(QStringLiteral("popup:%1 1").arg(POPUP_UPDATE_STOPPED))) << answered.join(u',').toStdString();
    ExpectOwnerFilesOnTheCard(owner);
    for (const BackupSet::Entry& e : BackupSet::List(ProductFolder())) {
      ASSERT_TRUE(e.manifest.has_value());
      EXPECT_NE(e.manifest->state, BackupState::kAtRisk) << e.stamp.toStdString();
    }
    m_gate.reset();
  }
}

// The user pauses while the card's preparation is held after the format;
// the pause's stop waits for the preparation (the gate), and a close (here
// another program's close request) comes inside that wait. It is carried
// out once the stop has ended, with the close question and the put-back: the
// owner's files are back on the card when the program ends.
// The close comes while the pause's stop waits for the held preparation and
// is carried out once the stop has ended; withStartPage false: the start
// page is gone by then (the close asks nothing and ends the program).
void OwnerDataFlowTest::CloseDuringTheStopsWait(bool withStartPage) {
  const QMap<QString, QByteArray> owner = WriteOwnerFiles();
  CMainFrame& frame = OpenSettingsOnTheCard();
  CopyTimings timings;
  timings.stopWaitMs = 600000;  // the stop waits for the held preparation
  frame.m_copyManager.SetTimings(timings);
  m_gate = std::make_unique<ReplyGate>();
  ReplyGate* gate = m_gate.get();
  const std::atomic<bool>* never = &m_never;
  CopyTestHooks hooks;
  hooks.prepareStep = [gate, never](CopyTestHooks::Step step) {
    if (step == CopyTestHooks::Step::kRestore) gate->Pass(*never);
    return CopyResult::kDone;
  };
  frame.m_copyManager.SetTestHooks(hooks);

  // The close has been handled (carried out or put off): the preparation,
  // and with it the stop, may end.
  bool closeWhileStopping = false;
  frame.SetMessageObserver([&](const FrameMessageEntry& entry, WPARAM, LPARAM, LRESULT) {
    if (entry.message != WM_CLOSE) return;
    closeWhileStopping = closeWhileStopping || frame.m_jobControl.IsBusy();
    gate->Open();
  });
  // Where the job stood when the close question was asked.
  int asked = 0;
  bool askedWhileRunning = false;
  modal_answers::SetObserver([&](CDialog& dialog, const QString&) {
    auto* popup = qobject_cast<CDlgPopup*>(&dialog);
    if (popup == nullptr || popup->Mode() != POPUP_CONFIRM_EXIT) return;
    ++asked;
    askedWhileRunning = askedWhileRunning || frame.m_jobControl.IsRunning();
  });

  CDlgStep2* step = m_driver->SettingsStep();
  ASSERT_NE(step, nullptr);
  step->m_btnStart->click();
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  ASSERT_TRUE(progress);
  ASSERT_TRUE(flow::PumpUntil([&] { return gate->Reached() > 0; }, 120000)) << "the preparation was not held";
  ASSERT_FALSE(QFileInfo::exists(m_world->CardRoot() + QStringLiteral("/notes.txt"))) << "the card is formatted";

  // The close request is on its way when the pause's stop begins to wait:
  // it is delivered inside that wait.
  ASSERT_TRUE(PostMessageA(&frame, WM_CLOSE, 0, 0));
  progress->OnBnClickedPause();
  EXPECT_TRUE(closeWhileStopping) << "the close did not come inside the stop's wait";
  EXPECT_FALSE(frame.m_jobControl.IsRunning());
  if (!withStartPage) {
    // The close waits for the frame's next look at the job.
    ASSERT_EQ(m_world->Closes(), 0);
    frame.DestroyMainPage();
    ASSERT_TRUE(frame.m_pDlgSelectCar == nullptr && frame.m_pDlgEasy22 == nullptr);
  }

  ASSERT_TRUE(flow::PumpUntil([&] { return m_world->Closes() > 0; }, 120000)) << "the program did not end";
  // What was already on its way is handled: no second end follows.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(m_world->Closes(), 1);
  EXPECT_EQ(asked, withStartPage ? 1 : 0);
  EXPECT_FALSE(askedWhileRunning) << "the close question came while the job still ran";
  ExpectOwnerFilesOnTheCard(owner);
  EXPECT_TRUE(frame.m_jobControl.Outcome().ownerDataFolder.isEmpty())
      << frame.m_jobControl.Outcome().ownerDataFolder.toStdString();
  for (const BackupSet::Entry& e : BackupSet::List(ProductFolder())) {
    ASSERT_TRUE(e.manifest.has_value());
    EXPECT_NE(e.manifest->state, BackupState::kAtRisk) << e.stamp.toStdString();
  }
  frame.SetMessageObserver({});
  modal_answers::SetObserver({});
}

TEST_F(OwnerDataFlowTest, CloseDuringTheStopsWaitPutsTheOwnersFilesBackBeforeTheProgramEnds) {
  CloseDuringTheStopsWait(true);
}

TEST_F(OwnerDataFlowTest, CloseDuringTheStopsWaitWithNoStartPageStillPutsTheOwnersFilesBack) {
  CloseDuringTheStopsWait(false);
}

// SIGTERM while the job copies the package to the card, or while the card's
// preparation is held after the format (the owner's files are then only in
// the backup). The signal is a close without the question: the job stops,
// the owner's files are back on the card byte for byte, the card's version
// file is not marked complete, and the program ends once.
TEST_F(OwnerDataFlowTest, EndSignalDuringTheCopyOrAfterTheFormatStopsPutsBackAndEnds) {
  struct Case {
    const char* name;
    bool duringCopy;  // else: held before the restore, after the format
  };
  const Case cases[] = {{"during the copy", true}, {"after the format", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMap<QString, QByteArray> owner;
    ASSERT_NO_FATAL_FAILURE(StartAgainWithAFreshCard(&owner));

    CMainFrame& frame = OpenSettingsOnTheCard();
    m_gate = std::make_unique<ReplyGate>();
    ReplyGate* gate = m_gate.get();
    CopyManager* copier = &frame.m_copyManager;
    // Held until the stop cancels the copy manager.
    CopyTestHooks hooks;
    if (c.duringCopy) {
      const QString packages = ProductFolder();
      hooks.beforeCopy = [gate, copier, packages](const QString& source, const QString&) {
        if (source.startsWith(packages) && !source.contains(QStringLiteral("/Backup_"))) gate->Pass(copier->m_bCancel);
        return 0;
      };
    } else {
      hooks.prepareStep = [gate, copier](CopyTestHooks::Step step) {
        if (step != CopyTestHooks::Step::kRestore) return CopyResult::kDone;
        return gate->Pass(copier->m_bCancel) ? CopyResult::kDone : CopyResult::kCancelled;
      };
    }
    copier->SetTestHooks(hooks);
    int asked = 0;
    modal_answers::SetObserver([&](CDialog& dialog, const QString&) {
      auto* popup = qobject_cast<CDlgPopup*>(&dialog);
      if (popup != nullptr && popup->Mode() == POPUP_CONFIRM_EXIT) ++asked;
    });
    // The program's hand-over: the signal closes the frame without asking.
    QuitSignals endSignals([&frame](int) { frame.CloseWithoutQuestion(); });
    ASSERT_TRUE(endSignals.Ok());

    CDlgStep2* step = m_driver->SettingsStep();
    ASSERT_NE(step, nullptr);
    step->m_btnStart->click();
    ASSERT_TRUE(flow::PumpUntil([&] { return gate->Reached() > 0; }, 120000)) << "the job was not held";
    if (!c.duringCopy) {
      ASSERT_FALSE(QFileInfo::exists(m_world->CardRoot() + QStringLiteral("/notes.txt"))) << "the card is formatted";
    }
    ASSERT_TRUE(frame.m_jobControl.IsRunning());

    const int closes = m_world->Closes();
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(flow::PumpUntil([&] { return m_world->Closes() > closes; }, 120000)) << "the program did not end";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_world->Closes(), closes + 1);
    EXPECT_EQ(asked, 0) << "a question was asked";
    EXPECT_FALSE(frame.m_jobControl.IsRunning());
    ExpectOwnerFilesOnTheCard(owner);
    EXPECT_TRUE(frame.m_jobControl.Outcome().ownerDataFolder.isEmpty())
        << frame.m_jobControl.Outcome().ownerDataFolder.toStdString();
    for (const BackupSet::Entry& e : BackupSet::List(ProductFolder())) {
      ASSERT_TRUE(e.manifest.has_value());
      EXPECT_NE(e.manifest->state, BackupState::kAtRisk) << e.stamp.toStdString();
    }
    ASSERT_NE(frame.m_pCurDrive, nullptr);
    ASSERT_NE(frame.m_pCurProduct, nullptr);
    const QString verPath = CUtilManager::FindCardVerFile(frame.m_pCurDrive, frame.m_pCurProduct);
    VerFile ver;
    if (!verPath.isEmpty() && VerFile::Read(verPath, ver) == VerFile::Status::kOk) {
      EXPECT_NE(ver.HeaderField(7), QStringLiteral("1")) << "the stopped job's version file is marked complete";
    }
    modal_answers::SetObserver({});
    copier->SetTestHooks({});
    m_gate.reset();
  }
}

}  // namespace
