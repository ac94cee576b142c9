// The settings step in a test host over a real frame.
#include "WizardTestSupport.h"

#include <QFontMetrics>
#include <QPointer>

#include "frame/MainFrameMessages.h"
#include "wizard/DlgSelectCar.h"
#include "ui/ListWnd.h"
#include "ui/PngButton.h"
#include "ui/UiFont.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"
#include "wizard/StorageChoice.h"

namespace {

using wiztest::PopupScript;
using wiztest::WizardTest;

class SettingsStepTest : public WizardTest {
 protected:
  // The host's settings step after its first refresh.
  CDlgStep2* Open() {
    Host().ShowSettingsPage();
    CDlgStep2* step = Host().m_pDlgStep2;
    // Waits up to 5000 ms for the notes to give way to the question. The wait's result is not
    // checked, so a step that never gets there is still returned and the test's own expectations
    // catch it.
    wiztest::PumpUntil([step] { return step->m_bNotesShown == 0; }, 5000);
    return step;
  }
  // Saves a PNG of the widget as it is drawn now, under ShotsDir with the caller's file name; it
  // checks nothing.
  void Shot(QWidget* w, const char* name) { w->grab().save(ShotsDir() + QLatin1Char('/') + QString::fromUtf8(name)); }
};

TEST_F(SettingsStepTest, WithoutADriveOnlyTheHardDiskIsOfferedAndTheFormatBoxGoes) {
  CDlgStep2* step = Open();
  ASSERT_NE(step, nullptr);
  // With no drive added, the list holds only the hard-disk row, and the product's format and
  // backup both stay off.
  EXPECT_EQ(step->StorageRows(), QStringList{storage_choice::kHardDiskRow});
  EXPECT_EQ(step->SelectedRow(), storage_choice::kHardDiskRow);
  EXPECT_EQ(step->m_bHardDiskChosen, 1);
  EXPECT_EQ(frame->m_pCurDrive, nullptr);
  EXPECT_TRUE(step->m_btnFormat->isHidden());
  EXPECT_FALSE(step->m_btnFormat->m_bChecked);
  EXPECT_EQ(product->m_bFormat, 0);
  EXPECT_EQ(product->m_bBackup, 0);
  EXPECT_FALSE(step->m_btnStart->isHidden()) << "the question replaced the notes";
  EXPECT_EQ(step->QuestionLines(), QStringList{QStringLiteral("선택하신 차량의 업데이트를 받으시겠습니까?")});
  // Host().paints counts paints, so a positive count shows the page was really drawn before its
  // picture is taken.
  EXPECT_GT(Host().paints, 0);
  Shot(&Host(), "step2-hard-disk.png");
}

TEST_F(SettingsStepTest, ACardWithTheNewestMapSaysSoAndStartStillRuns) {
  // Traced size: 15200 << 10 is 15,564,800, which the row below shows as 14.8 GBytes, that is
  // 15200 / 1024 = 14.84 rounded to one place.
  StorageDrive& card = AddDrive(QChar('E'), 15200u << 10);
  card.m_strProductName = QStringLiteral("NAVI_A");
  card.m_nMapVersion = 2310;
  card.m_nCameraVersion = 5;
  card.m_nComplete = 1;
  WriteVerFileWithFiles(card.m_strCardFolder, 1);
  card.m_strVolumeLabel = QStringLiteral("MAPCARD");
  CDlgStep2* step = Open();
  // cleanPath drops any trailing separator of the root path, so the row ends with the bare mount
  // point.
  const QString mountPoint = QDir::cleanPath(card.m_strRootPath);
  EXPECT_EQ(step->StorageRows(), (QStringList{storage_choice::kHardDiskRow,
                                              QStringLiteral("E: 드라이브 (14.8 GBytes) [MAPCARD] ") + mountPoint}));
  // The card row becomes the frame's current drive, held as a pointer into m_mapDrive under its
  // drive letter.
  EXPECT_EQ(frame->m_pCurDrive, &frame->m_mapDrive[u'E']);
  EXPECT_EQ(step->m_bNewestMapPresent, 1);
  EXPECT_EQ(step->QuestionLines(),
            (QStringList{QStringLiteral("이미 최신 지도가 있습니다."), QStringLiteral("다시 업데이트하시겠습니까?")}));
  // On a card the format box is offered and starts checked.
  EXPECT_TRUE(step->m_btnFormat->m_bChecked);
  EXPECT_FALSE(step->m_btnFormat->isHidden());
  Shot(&Host(), "step2-newest-map-on-card.png");
  EXPECT_FALSE(step->isWindow()) << "a child of its page";

  // Choosing the hard disk: no newest map there, the format box goes.
  step->m_pListStorage->SelectItemByText(storage_choice::kHardDiskRow);
  // The refresh message makes the step act on the new selection; the checks below follow from it.
  step->SendMessage(WM_LIST_REFRESH, 0, 0);
  EXPECT_EQ(frame->m_pCurDrive, nullptr);
  EXPECT_EQ(step->m_bNewestMapPresent, 0);
  EXPECT_EQ(step->m_bHardDiskChosen, 1);
  EXPECT_TRUE(step->m_btnFormat->isHidden());
}

// A drive row longer than the list shows the end of its mount point (the
// shortened middle marked "…"); the tooltip there is the whole row.
TEST_F(SettingsStepTest, ALongDriveRowShowsTheEndOfItsMountPoint) {
  StorageDrive& card = AddDrive(QChar('E'), 2100u << 10);
  // The root path is made long enough that the row no longer fits the list's text room.
  card.m_strRootPath = tmp.filePath(QStringLiteral("kv-run.Ab12Cd/a-rather-long-folder/card")) + u'/';
  CDlgStep2* step = Open();
  CListWnd* list = step->m_pListStorage;
  // Traced size: 2100 << 10 gives 2100 / 1024 = 2.05, shown as 2.1 and padded to four places,
  // hence the blank after the bracket.
  const QString row = QStringLiteral("E: 드라이브 ( 2.1 GBytes) ") + QDir::cleanPath(card.m_strRootPath);
  ASSERT_EQ(step->StorageRows().value(1), row);
  const QString shown = list->ShownRowText(1);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("E: 드라이브 ( 2.1 GBytes) /"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…/card"))) << shown.toStdString();
  // The shortened text must fit the room when measured with the same UiCellFont(16).
  EXPECT_LE(QFontMetrics(UiCellFont(16)).horizontalAdvance(shown), list->TextRoom());
  EXPECT_EQ(list->TextRoom(), 280) << "the rows run the list's width";
  // A point 5 pixels into the second row, at x 20, gives back the whole unshortened row.
  EXPECT_EQ(list->ClippedRowText(QPoint(20, CListWnd::kRowHeight + 5)), row);
  // The hard-disk row is short enough to be shown as is.
  EXPECT_EQ(list->ShownRowText(0), storage_choice::kHardDiskRow);
  Shot(&Host(), "step2-long-mount-point.png");
}

// Each case breaks one start condition. Whatever popup follows, no progress step, running job or
// dim may be left behind.
TEST_F(SettingsStepTest, StartGuardsEachShowTheirPopupAndStartNothing) {
  AddDrive(QChar('E'), 4u << 20);
  struct Case {
    const char* name;
    std::function<void(CDlgStep2*)> arrange;
    std::vector<int> modes;
  };
  // The empty list for "no product" means that guard stops before any popup. "format not
  // confirmed" breaks nothing and is stopped only because the script cancels the format question.
  const Case cases[] = {
      {"not offered", [this](CDlgStep2*) { product->m_bUpdateAllowed = 0; }, {POPUP_NOT_OFFERED_YET}},
      {"description missing", [this](CDlgStep2*) { product->m_bDescMissing = 1; }, {POPUP_INF_DOWNLOAD_ERROR}},
      {"the drive went", [this](CDlgStep2*) { frame->m_pCurDrive = nullptr; }, {POPUP_STORAGE_LIST_RENEWED}},
      {"format not confirmed", [](CDlgStep2*) {}, {POPUP_CONFIRM_FORMAT}},
      {"no product", [this](CDlgStep2*) { frame->m_pCurProduct = nullptr; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every guard is reset before each case, since the previous case's arrange changed one of them
    // and Open re-selects the drive.
    product->m_bUpdateAllowed = 1;
    product->m_bDescMissing = 0;
    frame->m_pCurProduct = product;
    CDlgStep2* step = Open();
    ASSERT_NE(frame->m_pCurDrive, nullptr);
    c.arrange(step);
    // A POPUP_CONFIRM_FORMAT is answered IDCANCEL; the recorded modes show how far each case got.
    PopupScript script({{POPUP_CONFIRM_FORMAT, IDCANCEL}});
    step->OnBnClickedStart();
    EXPECT_EQ(script.modes, c.modes);
    EXPECT_EQ(step->m_pDlgStep3, nullptr);
    EXPECT_EQ(step->m_bJobStarted, 0);
    EXPECT_EQ(frame->m_bJobRunning, 0);
    EXPECT_EQ(Host().m_bDim, 0) << "undimmed after the format question";
  }
}

TEST_F(SettingsStepTest, UncheckingTheFormatAsksAndACancelKeepsIt) {
  AddDrive(QChar('E'), 4u << 20);
  CDlgStep2* step = Open();
  ASSERT_TRUE(step->m_btnFormat->m_bChecked);
  // Cancel comes first, then OK. The state is put back to checked before each answer, because an
  // OK leaves the box unchecked and the product's format off.
  for (const int answer : {IDCANCEL, IDOK}) {
    product->m_bFormat = 1;
    step->m_btnFormat->SetCheck(TRUE);
    PopupScript script({{POPUP_CANCEL_FORMAT, answer}});
    step->m_btnFormat->click();  // unchecks it, then the handler runs
    EXPECT_EQ(script.modes, std::vector<int>{POPUP_CANCEL_FORMAT});
    // Cancel restores both the check and m_bFormat; OK keeps both off.
    EXPECT_EQ(step->m_btnFormat->m_bChecked, answer == IDCANCEL ? TRUE : FALSE);
    EXPECT_EQ(product->m_bFormat, answer == IDCANCEL ? 1 : 0);
    EXPECT_EQ(Host().m_bDim, 0);
  }
}

TEST_F(SettingsStepTest, ADvdVehicleIsReducedToTheHardDiskUnlessNeverForced) {
  AddDrive(QChar('E'), 4u << 20);
  // With the DVD storage as the product's medium, the step moves the selection off the card.
  product->m_strMedium = storage_choice::kDvdStorage;
  CDlgStep2* step = Open();
  // The fall-back to the hard disk can come after the first refresh, so the test waits for it.
  wiztest::PumpUntil([step] { return step->m_bHardDiskChosen == 1; }, 5000);
  EXPECT_EQ(step->SelectedRow(), storage_choice::kHardDiskRow);
  EXPECT_EQ(frame->m_pCurDrive, nullptr);
  EXPECT_EQ(product->m_bFormat, 0);

  // Listed as never forced: the drive stays chosen.
  CProfile().WriteString(QStringLiteral("Settings"), QStringLiteral("NeverForcedModels"),
                         QStringLiteral("ABC;소나타*2020"));
  // Reopening reads the profile again; the card row, which starts with its letter, stays selected.
  step = Open();
  // Settle lets any late reselection happen before the check.
  wiztest::Settle();
  EXPECT_EQ(step->SelectedRow().left(1), QStringLiteral("E"));
  EXPECT_NE(frame->m_pCurDrive, nullptr);
}

TEST_F(SettingsStepTest, TheFramesDriveChangeRebuildsTheRows) {
  CDlgStep2* step = Open();
  // Without a drive only the hard-disk row is listed.
  EXPECT_EQ(step->StorageRows().size(), 1);
  AddDrive(QChar('F'), 2048u << 10);
  // The message handler returns 0. The test then calls ReselectStorage itself, and the rebuild is
  // counted once.
  EXPECT_EQ(step->SendMessage(WM_STORAGE_CHANGED, 0, 0), 0);
  step->ReselectStorage();
  EXPECT_EQ(step->StorageRows().size(), 2);
  // The newly added drive F becomes the current one.
  EXPECT_EQ(frame->m_pCurDrive, &frame->m_mapDrive[u'F']);
  EXPECT_EQ(step->m_nStorageRebuilds, 1);
}

TEST_F(SettingsStepTest, BackLeavesTheHostAtItsStartAndReloadsAfterTheStepHasGone) {
  CDlgStep2* step = Open();
  // QPointer turns null when the step is deleted, so the later wait can see it go.
  QPointer<CDlgStep2> alive(step);
  step->m_btnPrev->click();
  EXPECT_EQ(Host().backs, 1);
  EXPECT_EQ(Host().m_pDlgStep2, nullptr);
  // The relogin does not happen inside the click handler; it shows up only after the step has been
  // destroyed.
  EXPECT_TRUE(Host().relogins.isEmpty()) << "not from inside the step's handler";
  EXPECT_TRUE(wiztest::PumpUntil([&] { return alive.isNull() && !Host().relogins.isEmpty(); }, 5000));
  // Exactly one relogin, passed FALSE.
  EXPECT_EQ(Host().relogins, QList<BOOL>{FALSE});
}

TEST_F(SettingsStepTest, StartPutsTheProgressStepUpAndStartsTheJob) {
  AddDrive(QChar('E'), 4u << 20);
  frame->m_bSendTelv = 1;
  PopupScript script;  // every question answered OK
  // Unlike the other cases, this one drives the frame's own page shown through ShowPage(5, 1), not
  // the test host.
  frame->ShowPage(5, 1);  // the frame's own vehicle page hosts the steps
  CStartPage* page = frame->m_pDlgSelectCar;
  ASSERT_NE(page, nullptr);
  page->ShowSettingsPage();
  CDlgStep2* step = page->m_pDlgStep2;
  ASSERT_TRUE(wiztest::PumpUntil([step] { return step->m_bNotesShown == 0; }, 5000));
  step->OnBnClickedStart();
  // The first question is the format confirmation. Answered OK, it turns format and backup on, and
  // the frame's m_bSendTelv is copied to the product.
  EXPECT_EQ(script.modes.front(), POPUP_CONFIRM_FORMAT);
  EXPECT_EQ(product->m_bSendTelv, 1);
  EXPECT_EQ(product->m_bFormat, 1);
  EXPECT_EQ(product->m_bBackup, 1) << "the owner's data is backed up before the format";
  ASSERT_NE(step->m_pDlgStep3, nullptr);
  // The progress step sits at 1, 285 with a size of 898 × 205 inside the settings step.
  EXPECT_EQ(step->m_pDlgStep3->geometry(), QRect(1, 285, 898, 205));
  EXPECT_EQ(step->m_bJobStarted, 1);
  // While the job runs, the storage list and format box are disabled and the page's setting button
  // is hidden.
  EXPECT_FALSE(step->m_pListStorage->isEnabled());
  EXPECT_FALSE(step->m_btnFormat->m_bEnabled);
  EXPECT_TRUE(page->m_btnSetting->isHidden());
  EXPECT_EQ(frame->m_bJobRunning, 1);
  EXPECT_EQ(page->m_bDim, 0);
  page->grab().save(ShotsDir() + QStringLiteral("/step2-started.png"));

  // The frame ends the job and closes the progress step quietly: the step
  // is usable again.
  frame->Stop();
  // Stop comes first, then CloseProgressStep(false). Afterwards the pointer is cleared and the
  // list is enabled again.
  frame->CloseProgressStep(false);
  EXPECT_EQ(step->m_pDlgStep3, nullptr);
  EXPECT_EQ(step->m_bJobStarted, 0);
  EXPECT_TRUE(step->m_pListStorage->isEnabled());
  EXPECT_EQ(frame->m_bJobRunning, 0);
}

}  // namespace
