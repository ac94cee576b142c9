// The frame's pages: one top-level page at a time through every page id,
// the start page's steps, the classic main window and back, and the
// closing notice (also a WM_CLOSE that comes while another popup is open).
#include "AppTestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QWindow>

#include "testing/gui/ModalAnswers.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "pages/DlgLoginNew.h"
#include "pages/DlgMain.h"
#include "wizard/DlgSelectCar.h"
#include "ui/DlgPopup.h"
#include "ui/PngButton.h"
#include "wizard/DlgEasy.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep4.h"
#include "wizard/StartPage.h"

namespace {

class FramePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::EnsureApplication();
    ASSERT_TRUE(tmp.isValid());
    // qgetenv gives a null QByteArray when the variable is unset, and TearDown relies on that to
    // choose between unsetting and restoring it.
    saved = qgetenv("KV_CONFIG_DIR");
    // The variable is set before the frame is built, so everything the frame reads from or writes
    // to its config folder lands in this test's temporary directory.
    qputenv("KV_CONFIG_DIR", QFile::encodeName(tmp.path()));
    frame = std::make_unique<CMainFrame>();
    frame->m_bannerSettings = banners::Settings::ForHost(QString());  // no content host
    // This replaces the frame's real close action with a counter, so tests can see how many times
    // the frame decided to close without the test program ending.
    frame->SetCloseAction([this] { ++closes; });
  }
  void TearDown() override {
    // The modal hook and the scripted answers are global. They are cleared before the frame goes,
    // so no dialog shown while the frame is torn down calls a lambda that holds references to a
    // finished test's locals.
    CDialog::SetModalHook({});
    modal_answers::Uninstall();
    frame.reset();
    // Pages queued with deleteLater while the frame was destroyed are removed here, while the
    // temporary config folder and the redirected variable are still in place.
    Settle();
    if (saved.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", saved);
  }
  // Lets pages that went be deleted.
  static void Settle() {
    // Posting DeferredDelete events directly destroys the objects queued with deleteLater now,
    // rather than at some later return to the event loop. processEvents then handles whatever
    // those deletions posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  // The page object of an id, as the frame holds it.
  QWidget* PageOf(int id) const {
    // This maps a page id to the frame's member pointer for that page. Ids without a page of their
    // own, such as the step ids 6 and 7, give nullptr, and so does a page whose pointer the frame
    // has cleared.
    switch (id) {
      case 1: return frame->m_pDlgEasy1;
      case 2: return frame->m_pDlgEasy2;
      case 3: return frame->m_pDlgEasy3;
      case 4: return frame->m_pDlgEasy4;
      case 5: return frame->m_pDlgSelectCar;
      case 22: return frame->m_pDlgEasy22;
      default: return nullptr;
    }
  }

  QTemporaryDir tmp;
  QByteArray saved;
  std::unique_ptr<CMainFrame> frame;
  // This is bumped only by the close action set in SetUp.
  int closes = 0;
};

TEST_F(FramePagesTest, EachPageIdReplacesTheCurrentPage) {
  // The final 1 checks that an id can be shown again after its earlier page was replaced and
  // deleted.
  const int ids[] = {1, 2, 3, 4, 5, 22, 1};
  // QPointer turns null when the old page is deleted, so the test can watch the deferred deletion
  // without ever touching a dangling pointer.
  QPointer<QWidget> previous;
  int previousId = -1;
  for (const int id : ids) {
    SCOPED_TRACE(id);
    frame->ShowPage(id, 0);
    QWidget* page = PageOf(id);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(frame->m_nCurPage, id);
    EXPECT_EQ(frame->m_pCurPageWnd, page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->isWindow()) << "a top-level page";
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Torvi Updater Plus"));
    // The first pass replaces no page, so previousId is still -1 and the checks on the old page
    // are skipped.
    if (previousId > 0) {
      EXPECT_EQ(PageOf(previousId), nullptr) << "the old page's pointer is cleared";
      // The frame hides the old page at once but deletes it later. The page must still exist here
      // and must be gone only after Settle has run.
      ASSERT_FALSE(previous.isNull()) << "the old page goes only once control is back in the loop";
      EXPECT_FALSE(previous->isVisible());
      Settle();
      EXPECT_TRUE(previous.isNull());
    }
    previous = page;
    previousId = id;
  }
}

// The start pages are normal top-level windows (not dialogs, no transient
// parent), frameless, with the program's title and icon: the desktop's
// taskbar and window list show them, and bring one back after its own
// minimise button. Their popups lie on top of them.
TEST_F(FramePagesTest, StartPagesAreNormalWindowsTheTaskbarBringsBack) {
  for (const int id : {5, 22}) {
    SCOPED_TRACE(id);
    // The second argument 1 takes the forcing path. In a later test, that path destroys a start
    // page that is already current before it shows the new one.
    frame->ShowPage(id, 1);
    // qobject_cast gives null for a page that is not a CStartPage, so the assert below catches a
    // wrong type as well as a missing page.
    auto* page = qobject_cast<CStartPage*>(PageOf(id));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowType(), Qt::Window);
    EXPECT_TRUE(page->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(page->parentWidget(), nullptr);
    ASSERT_NE(page->windowHandle(), nullptr);
    EXPECT_EQ(page->windowHandle()->type(), Qt::Window);
    EXPECT_EQ(page->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Torvi Updater Plus"));
    EXPECT_FALSE(page->windowIcon().isNull());

    CDlgPopup popup(page, POPUP_CONFIRM_EXIT);
    popup.Create();
    popup.show();
    ASSERT_NE(popup.windowHandle(), nullptr);
    EXPECT_EQ(popup.windowHandle()->transientParent(), page->windowHandle()) << "the popup stays on its page";
    // The popup is hidden again before the minimise check, so it does not stay over the page.
    popup.hide();

    ASSERT_NE(page->m_btnMinimize, nullptr);
    page->m_btnMinimize->click();
    EXPECT_TRUE(page->isMinimized());
    page->windowHandle()->showNormal();  // as the taskbar does
    // Window-state changes come back from the window system asynchronously. The loop is therefore
    // pumped, for up to 30 s, until the page no longer reports itself minimised.
    EXPECT_TRUE(apptest::PumpUntil([&] { return !page->isMinimized(); }, 30000));
    EXPECT_TRUE(page->isVisible());
  }
}

// Showing the id that is already current behaves differently by page. Easy pages 1 to 4 keep the
// same object. Page 5 keeps its object but rebuilds its member text. Page 22 keeps its object but
// is reset to its start state.
TEST_F(FramePagesTest, TheCurrentIdResetsOrRefreshesOrChangesNothing) {
  for (const int id : {1, 2, 3, 4}) {
    frame->ShowPage(id, 0);
    QWidget* page = frame->m_pCurPageWnd;
    frame->ShowPage(id, 0);
    EXPECT_EQ(frame->m_pCurPageWnd, page) << id;
  }
  frame->ShowPage(5, 0);
  CDlgSelectCar* car = frame->m_pDlgSelectCar;
  // A refresh re-reads the member.
  frame->m_strCustomerName = QStringLiteral("김갑동");
  // After the same id is shown again, the member text is rebuilt from the customer name that was
  // set just before.
  frame->ShowPage(5, 0);
  EXPECT_EQ(frame->m_pDlgSelectCar, car);
  EXPECT_EQ(car->m_strMemberText, QStringLiteral("김갑동 회원님"));

  frame->ShowPage(22, 0);
  CDlgEasy22* guest = frame->m_pDlgEasy22;
  // Step id 7 opens step 2 inside the current start page and hides its explain panel. Showing 22
  // again must undo both.
  frame->ShowPage(7, 0);
  ASSERT_NE(guest->m_pDlgStep2, nullptr);
  EXPECT_TRUE(guest->m_pExplainPanel->isHidden());
  // This sets a non-zero marker. Finding 0 afterwards proves that the second show reset the page
  // and did not simply leave it alone.
  guest->m_nSearchUsed1 = 1;
  frame->ShowPage(22, 0);
  EXPECT_EQ(frame->m_pDlgEasy22, guest);
  EXPECT_EQ(guest->m_nSearchUsed1, 0) << "reset to its start state";
  EXPECT_EQ(guest->m_pDlgStep2, nullptr);
  EXPECT_FALSE(guest->m_pExplainPanel->isHidden());
}

TEST_F(FramePagesTest, StepsOpenInTheStartPageOnly) {
  modal_answers::Install(QStringLiteral("*=1"));  // the finish step's download-done notice
  // Before any page has been shown, the current id is -1. Step ids then have no start page to open
  // in and are ignored.
  frame->ShowPage(6, 0);
  frame->ShowPage(7, 0);
  EXPECT_EQ(frame->m_nCurPage, -1) << "no start page: nothing happens";
  EXPECT_EQ(frame->m_pCurPageWnd, nullptr);

  frame->ShowPage(5, 0);
  // Id 6 opens the finish step, m_pDlgStep4, inside the select-car page. Id 7 then replaces it
  // with step 2, so only one step is open at a time.
  frame->ShowPage(6, 0);
  ASSERT_NE(frame->m_pDlgSelectCar->m_pDlgStep4, nullptr);
  EXPECT_EQ(frame->m_nCurPage, 5) << "6 creates no page";
  frame->ShowPage(7, 0);
  EXPECT_NE(frame->m_pDlgSelectCar->m_pDlgStep2, nullptr);
  EXPECT_EQ(frame->m_pDlgSelectCar->m_pDlgStep4, nullptr);
}

TEST_F(FramePagesTest, ForceDestroysTheStartPageWithItsStepsFirst) {
  modal_answers::Install(QStringLiteral("*=1"));  // the finish step's download-done notice
  frame->ShowPage(22, 0);
  frame->ShowPage(6, 0);
  QPointer<QWidget> guest = frame->m_pDlgEasy22;
  QPointer<QWidget> step = frame->m_pDlgEasy22->m_pDlgStep4;
  // The force flag on id 5, while page 22 is current with its finish step open, destroys that step
  // at once. The page itself goes through deferred deletion.
  frame->ShowPage(5, 1);
  EXPECT_EQ(frame->m_pDlgEasy22, nullptr);
  EXPECT_TRUE(step.isNull()) << "the finish step goes with its page, at once";
  EXPECT_EQ(frame->m_nCurPage, 5);
  EXPECT_EQ(frame->m_pCurPageWnd, frame->m_pDlgSelectCar);
  // The replaced start page is deleted only once posted deletions run, so its QPointer is checked
  // only after Settle.
  Settle();
  EXPECT_TRUE(guest.isNull());

  // The home button's path: the start page goes and no page is current.
  frame->DestroyMainPage();
  EXPECT_EQ(frame->m_pDlgSelectCar, nullptr);
  // After DestroyMainPage the current id is 0, not the -1 seen before any page was shown.
  EXPECT_EQ(frame->m_nCurPage, 0);
  EXPECT_EQ(frame->m_pCurPageWnd, nullptr);
  frame->ShowFirstPage();  // no call reaches the page that went
  EXPECT_EQ(frame->m_nCurPage, 5);
  ASSERT_NE(frame->m_pDlgSelectCar, nullptr);

  // Force from an easy page: that page goes too.
  frame->ShowPage(2, 0);
  QPointer<QWidget> easy = frame->m_pDlgEasy2;
  // Forcing a step id from an easy page destroys that page. Because a step needs a start page,
  // none is current afterwards.
  frame->ShowPage(6, 1);
  EXPECT_EQ(frame->m_pDlgEasy2, nullptr);
  EXPECT_EQ(frame->m_pCurPageWnd, nullptr);
  Settle();
  EXPECT_TRUE(easy.isNull());
}

// ShowFirstPage chooses the page from m_strCustomerName. The guest name set here leads to page 22,
// and the other names lead to page 5 with that name in its member text.
TEST_F(FramePagesTest, FirstPageForAGuestAndForAMember) {
  frame->m_strCustomerName = QStringLiteral("비회원");
  frame->ShowFirstPage();
  EXPECT_EQ(frame->m_nCurPage, 22);
  CDlgEasy22* guest = frame->m_pDlgEasy22;
  ASSERT_NE(guest, nullptr);
  guest->m_nSearchUsed1 = 1;
  // A second call while the guest page is current resets that page rather than building a new one,
  // as the unchanged pointer and the cleared marker show.
  frame->ShowFirstPage();
  EXPECT_EQ(frame->m_pDlgEasy22, guest);
  EXPECT_EQ(guest->m_nSearchUsed1, 0);

  frame->m_strCustomerName = QStringLiteral("홍길동");
  // A member name switches to page 5 and clears the guest page's pointer.
  frame->ShowFirstPage();
  EXPECT_EQ(frame->m_nCurPage, 5);
  EXPECT_EQ(frame->m_pDlgEasy22, nullptr);
  ASSERT_NE(frame->m_pDlgSelectCar, nullptr);
  EXPECT_EQ(frame->m_pDlgSelectCar->m_strMemberText, QStringLiteral("홍길동 회원님"));
  frame->m_strCustomerName = QStringLiteral("김갑동");
  frame->ShowFirstPage();
  EXPECT_EQ(frame->m_pDlgSelectCar->m_strMemberText, QStringLiteral("김갑동 회원님"));
}

TEST_F(FramePagesTest, TheClassicWindowAndBackToTheFittingEasyPage) {
  frame->ShowPage(5, 0);
  // SwitchPage(1) leaves the start pages for the classic main window and clears every current-page
  // field. SwitchPage(0) comes back and picks an easy page from the job, drive and product state.
  frame->SwitchPage(1);
  ASSERT_NE(frame->m_pDlgMain, nullptr);
  EXPECT_EQ(frame->m_nCurPage, 0);
  EXPECT_EQ(frame->m_pCurPageWnd, nullptr);
  EXPECT_EQ(frame->m_pDlgSelectCar, nullptr);
  // The banner URL is taken from the frame's banner settings. With no content host set, it equals
  // defaultPage.
  EXPECT_EQ(frame->m_pDlgMain->m_strBannerUrl, frame->m_bannerSettings.defaultPage) << "banners loaded";

  frame->SwitchPage(0);
  EXPECT_EQ(frame->m_pDlgMain, nullptr);
  EXPECT_EQ(frame->m_nCurPage, 1) << "no drive";

  // The product lives on the stack. The frame's pointer to it is cleared at the end of the test,
  // before TearDown destroys the frame.
  ProductRecord product;
  frame->m_pCurProduct = &product;
  struct Case {
    std::uint32_t totalKb;
    std::uint8_t kind;
    int format;
  };
  // The threshold is in KB: 16777216 = 16 × 1024 × 1024 KB, that is 16 GB. With kind 1, 33554432
  // KB lies above the threshold, so format is 0 and backup is untouched. Exactly 16777216 KB gives
  // format 1 and backup 1. Kind 2 gives format 0 whatever its size.
  const Case cases[] = {
      {32u * 1024 * 1024, 1, 0},  // above 16 GB: no format
      {16777216u, 1, 1},          // exactly 16 GB: format and backup
      {8u * 1024 * 1024, 2, 0},   // a fixed disk keeps its content
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalKb);
    frame->m_mapDrive[u'E'].m_nTotalKB = c.totalKb;
    frame->m_mapDrive[u'E'].m_nDriveKind = c.kind;
    frame->m_pCurDrive = &frame->m_mapDrive[u'E'];
    // The value 7 is a marker that the frame never writes. A field that still reads 7 afterwards
    // was left untouched, as backup is in the no-format cases.
    product.m_bFormat = 7;
    product.m_bBackup = 7;
    frame->SwitchPage(1);
    frame->SwitchPage(0);
    EXPECT_EQ(frame->m_nCurPage, 2);
    EXPECT_EQ(product.m_bFormat.load(), c.format);
    EXPECT_EQ(product.m_bBackup.load(), c.format == 1 ? 1 : 7);
    // On the way back, the product's update mode is set from GetUpdateStatus.
    EXPECT_EQ(product.m_nUpdateMode.load(), frame->GetUpdateStatus());
  }

  frame->m_pCurDrive = nullptr;  // drives, but none chosen
  product.m_bFormat = 0;
  frame->SwitchPage(1);
  frame->SwitchPage(0);
  // With drives in the map but none chosen, the way back lands on guest page 22 and sets format to
  // 1.
  EXPECT_EQ(frame->m_nCurPage, 22);
  EXPECT_EQ(product.m_bFormat.load(), 1);

  frame->m_bJobRunning = 1;  // a job runs: the progress page, even without a drive
  // The drive map is emptied so that only the running job can explain landing on page 3.
  frame->m_mapDrive.clear();
  frame->SwitchPage(1);
  frame->SwitchPage(0);
  EXPECT_EQ(frame->m_nCurPage, 3);
  frame->m_bJobRunning = 0;
  frame->m_pCurProduct = nullptr;
}

TEST_F(FramePagesTest, CloseAsksOverTheStartPageAndCancelRestoresIt) {
  modal_answers::Install(QStringLiteral("popup:0=2;popup:19=1"));
  // Records stays empty after this close, which proves that no popup was answered and the easy
  // page closed without asking.
  frame->ShowPage(3, 0);  // an easy page, no job: closes at once
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(modal_answers::Records().isEmpty());

  frame->ShowPage(22, 0);
  frame->m_driveMonitor.EnableScan(1);
  bool dimmedMeanwhile = false;
  bool pausedMeanwhile = false;
  // The hook runs in place of the popup's modal loop. It records, as the popup opens, whether the
  // guest page is dimmed and whether drive scanning is paused. It cancels the exit question and
  // gives IDOK to any other popup.
  CDialog::SetModalHook([&](CDialog& dialog) -> std::optional<int> {
    auto* popup = qobject_cast<CDlgPopup*>(&dialog);
    if (popup == nullptr) return std::nullopt;
    dimmedMeanwhile = frame->m_pDlgEasy22->m_bDim != 0;
    pausedMeanwhile = !frame->m_driveMonitor.ScanEnabled();
    return popup->Mode() == POPUP_CONFIRM_EXIT ? IDCANCEL : IDOK;
  });
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 1) << "cancelled";
  EXPECT_TRUE(dimmedMeanwhile);
  EXPECT_TRUE(pausedMeanwhile);
  EXPECT_EQ(frame->m_pDlgEasy22->m_bDim, 0) << "undimmed again";
  EXPECT_TRUE(frame->m_driveMonitor.ScanEnabled()) << "watching again";

  // The service password alone says nothing about a download: still the
  // exit question (cancelled).
  frame->m_bServiceDownloadDone = 1;
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 1);
  frame->m_bServiceRunComplete = 1;  // the download-done notice, answered OK
  // With the run-complete flag set, the popup shown is the download-done notice rather than the
  // exit question. The hook's IDOK lets the close go ahead, so closes reaches 2.
  frame->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_EQ(closes, 2);
}

TEST_F(FramePagesTest, ACloseDuringAnotherPopupWaitsForItsHandler) {
  frame->ShowPage(5, 0);
  int closesDuringPopup = -1;
  bool insideCopyPopup = false;
  bool noticeDuringPopup = false;
  std::vector<int> modes;
  CDialog::SetModalHook([&](CDialog& dialog) -> std::optional<int> {
    auto* popup = qobject_cast<CDlgPopup*>(&dialog);
    // Any dialog other than a CDlgPopup is cancelled.
    if (popup == nullptr) return IDCANCEL;
    modes.push_back(popup->Mode());
    if (popup->Mode() == POPUP_CONFIRM_EXIT) {
      if (insideCopyPopup) noticeDuringPopup = true;
      return IDOK;
    }
    // The copy-error notice is open: a close request comes in meanwhile and
    // the event loop runs, as it does under a modal popup.
    insideCopyPopup = true;
    // PostMessage only queues the close, unlike the SendMessage calls in the previous test.
    // Pumping the loop gives the frame a chance to act on the close while the copy-error popup is
    // still open.
    frame->PostMessage(WM_CLOSE, 0, 0);
    // The predicate is never true, so PumpUntil just runs the event loop for the full 300 ms.
    apptest::PumpUntil([] { return false; }, 300);
    closesDuringPopup = closes;
    insideCopyPopup = false;
    return IDOK;
  });
  JobErrorReport error;
  // Code 401 with a file name makes AnswerJobError open the copy-to-media error popup, as the
  // recorded modes confirm.
  error.code = 401;
  error.text = QStringLiteral("map.dat");
  frame->AnswerJobError(error);
  EXPECT_EQ(closesDuringPopup, 0) << "nothing closed under the open popup";
  EXPECT_FALSE(noticeDuringPopup);
  // Once AnswerJobError returns, the held close runs: the exit question is asked, answered IDOK by
  // the hook, and closes becomes 1.
  ASSERT_TRUE(apptest::PumpUntil([&] { return closes == 1; }, 30000)) << "the close is acted on afterwards";
  EXPECT_EQ(modes, (std::vector<int>{POPUP_COPY_TO_MEDIA_ERROR, POPUP_CONFIRM_EXIT}));
}

TEST_F(FramePagesTest, SignInDialogRunsModallyWhileTheFrameKnowsIt) {
  CDlgLogin_new* seen = nullptr;
  CDialog::SetModalHook([&](CDialog&) -> std::optional<int> {
    seen = frame->m_pDlgLoginNew;
    return IDOK;
  });
  EXPECT_EQ(frame->ShowLoginDialog(), TRUE);
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(frame->m_pDlgLoginNew, nullptr);
  CDialog::SetModalHook([](CDialog&) -> std::optional<int> { return IDCANCEL; });
  EXPECT_EQ(frame->ShowLoginDialog(), FALSE);
}

}  // namespace
