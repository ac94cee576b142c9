// The finish step over a real frame.
#include "WizardTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include "wizard/DlgSelectCar.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep4.h"

namespace {

using wiztest::PopupScript;
using wiztest::WizardTest;

// The frame's own answers, on a desktop without a file manager or browser:
// the shell refuses and records.
class NoShellFrame : public IPopupFrame {
 public:
  // Installs itself as the popup frame for its lifetime. It forwards every call to the real frame
  // except the two shell calls.
  explicit NoShellFrame(IPopupFrame& real) : m_real(real) { SetPopupFrame(this); }
  // Clears the global popup frame when the test's object goes.
  ~NoShellFrame() override { SetPopupFrame(nullptr); }
  QString CustomerName() const override { return m_real.CustomerName(); }
  QString LoginMessage() const override { return m_real.LoginMessage(); }
  QString DataPath() const override { return m_real.DataPath(); }
  void SetDataPath(const QString& folder) override { m_real.SetDataPath(folder); }
  QString OldDataPath() const override { return m_real.OldDataPath(); }
  bool HasCurrentProduct() const override { return m_real.HasCurrentProduct(); }
  QString CurrentProductCode() const override { return m_real.CurrentProductCode(); }
  QString CurrentModelName() const override { return m_real.CurrentModelName(); }
  QString CurrentDriveRoot() const override { return m_real.CurrentDriveRoot(); }
  QString CurrentDriveFolder() const override { return m_real.CurrentDriveFolder(); }
  bool ServiceDownloadDone() const override { return m_real.ServiceDownloadDone(); }
  void SetProgressPhase(int phase) override { m_real.SetProgressPhase(phase); }
  void SetSendTelv(int send) override { m_real.SetSendTelv(send); }
  void SetRetryUpgrade(int retry) override { m_real.SetRetryUpgrade(retry); }
  void RegSave() override { m_real.RegSave(); }
  void ReloadVersionFiles() override { m_real.ReloadVersionFiles(); }
  bool BrowseForFolder(QWidget* owner, QString& folder) override { return m_real.BrowseForFolder(owner, folder); }
  void SetFrameTimer(UINT id, UINT elapseMs) override { m_real.SetFrameTimer(id, elapseMs); }
  CProfile& Profile() override { return m_real.Profile(); }
  // Records each folder it is asked to open and reports failure, as on a desktop without a file
  // manager.
  bool OpenFolder(const QString& folder) override {
    folders << folder;
    return false;
  }
  // Every URL fails to open.
  bool OpenUrl(const QUrl&) override { return false; }
  UINT DriveTypeOfFolder(const QString& folder, bool* mountRoot) override {
    return m_real.DriveTypeOfFolder(folder, mountRoot);
  }
  // The folders OpenFolder was asked to open, in order.
  QStringList folders;

 private:
  IPopupFrame& m_real;
};

// A press and release at a point of a widget (offscreen has no pointer).
void ClickAt(QWidget* w, QPoint at) {
  // A press and then a release at the same point; sendEvent delivers each one at once.
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // The press reports the left button held and the release reports none, as a real click does.
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  }
}

class FinishStepTest : public WizardTest {
 protected:
  // Records the popups shown while the finish page comes up into finishModes, before the script
  // goes out of scope.
  CDlgStep4* Finish() {
    PopupScript script;
    Host().ShowFinishPage();
    finishModes = script.modes;
    return Host().m_pDlgStep4;
  }
  std::vector<int> finishModes;
};

TEST_F(FinishStepTest, ButtonsDependOnWhetherTheMapStillHasToGoToACard) {
  struct Case {
    const char* name;
    bool drive;
    const char* medium;
    int cardCopy;
    int closeX;
  };
  // Only a hard-disk target with an SD vehicle needs the copy to a card; the other two cases do
  // not.
  const Case cases[] = {
      {"card target", true, "SD카드", 0, 425},
      {"hard disk, SD vehicle", false, "SD카드", 1, 300},
      {"hard disk, DVD vehicle", false, "dvd(하드디스크)", 0, 425},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null drive means the hard disk is the target.
    frame->m_pCurDrive = c.drive ? &AddDrive(QChar('E'), 4u << 20) : nullptr;
    product->m_strMedium = QString::fromUtf8(c.medium);
    CDlgStep4* step = Finish();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->geometry(), QRect(0, 40, 900, 490));
    EXPECT_EQ(step->m_bCardCopyNeeded, c.cardCopy);
    // The buttons are 125 apart. With the SD button shown, the row starts at 300 instead of 425.
    EXPECT_EQ(step->m_btnClose->pos().x(), c.closeX);
    EXPECT_EQ(step->m_btnHome->pos().x(), c.closeX + 125);
    EXPECT_EQ(step->m_btnOpenFolder->pos().x(), c.closeX + 250);
    EXPECT_EQ(step->m_btnSdInserted->isHidden(), c.cardCopy == 0);
    // Each finish asks only the done-help popup for this product.
    EXPECT_EQ(finishModes, std::vector<int>{POPUP_DOWNLOAD_DONE_HELP}) << "no guide for platform 1";
    const QString folder = step->MapFolder();
    // A card target uses the card's folder; otherwise it is the cleaned data path plus the product
    // folder NAVI_A.
    EXPECT_EQ(folder, c.drive ? frame->m_pCurDrive->m_strCardFolder
                              : QDir::cleanPath(frame->m_strDataPath) + QStringLiteral("/NAVI_A"));
    if (c.cardCopy) Host().grab().save(ShotsDir() + QStringLiteral("/step4-sd-card.png"));
  }
  // The settings step waits behind, hidden.
  ASSERT_NE(Host().m_pDlgStep4, nullptr);
}

// Each link text opens what its "›" button opens; the space beside the
// text does not.
TEST_F(FinishStepTest, LinkTextsAreAsClickableAsTheirButtons) {
  CDlgStep4* step = Finish();
  ASSERT_NE(step, nullptr);
  struct Case {
    const char* name;
    int link;        // 0: beside the texts
    int mode;        // the help popup, -1 none
  } const cases[] = {
      {"requirements", CDlgStep4::kIdRequirements, POPUP_HELP_USB_DVD},
      {"install guide", CDlgStep4::kIdInstallGuide, POPUP_HELP_INSTALL_GUIDE},
      {"beside them", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clicks the link rectangle's centre, or a point beside the texts in the third case.
    const QPoint at = c.link != 0 ? step->LinkRect(c.link).center() : QPoint(650, 320);
    if (c.link != 0) {
      // The rectangle is at least 100 wide, so the whole text takes clicks, not only the button.
      EXPECT_GE(step->LinkRect(c.link).width(), 100) << "the whole text";
    }
    PopupScript script;
    ClickAt(step, at);
    // A fresh script for each click means only that click's popups are compared.
    EXPECT_EQ(script.modes, c.mode < 0 ? std::vector<int>{} : std::vector<int>{c.mode});
  }
}

// "폴더 열기" on a desktop without a file manager: the program's popup says
// so and names the folder.
TEST_F(FinishStepTest, FolderThatCannotBeOpenedIsNamedInAPopup) {
  CDlgStep4* step = Finish();
  ASSERT_NE(step, nullptr);
  // This is installed after the finish page is up; from here on OpenFolder fails and records the
  // folder.
  NoShellFrame shell(PopupFrame());
  QStringList lines;
  PopupScript script;
  // onAsk sees each popup before it is answered; only the server message's lines are kept.
  script.onAsk = [&](int mode, CDialog& d) {
    if (mode != POPUP_SERVER_MESSAGE) return;
    lines = static_cast<CDlgPopup&>(d).Lines();
    d.grab().save(ShotsDir() + QStringLiteral("/step4-no-file-manager.png"));
  };
  step->m_btnOpenFolder->click();
  ASSERT_EQ(shell.folders, QStringList{step->MapFolder()});
  EXPECT_EQ(script.modes, std::vector<int>{POPUP_SERVER_MESSAGE});
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), QStringLiteral("폴더를 열 수 없습니다."));
  // The lines are joined and their line breaks removed, since a long folder may be wrapped over
  // several lines.
  EXPECT_TRUE(lines.join(QString()).remove(u'\n').contains(step->MapFolder())) << lines.join(u'|').toStdString();
}

TEST_F(FinishStepTest, TheUnitsGuideComesBeforeTheDoneNotice) {
  // With platform type 11, a guide is shown first and recorded as mode -1.
  product->m_nPlatformType = 11;
  Finish();
  EXPECT_EQ(finishModes, (std::vector<int>{-1, POPUP_DOWNLOAD_DONE_HELP})) << "the guide, then 0x11";
}

TEST_F(FinishStepTest, SdPromptsRepeatUntilADriveIsThereThenTheSettingsStepReturns) {
  CStartPage* page = nullptr;
  {
    // Popups during setup go to a separate script, so they stay out of the counted modes.
    PopupScript quiet;
    frame->ShowPage(5, 1);
    page = frame->m_pDlgSelectCar;
    ASSERT_NE(page, nullptr);
    page->ShowSettingsPage();
    page->ShowFinishPage();
  }
  CDlgStep4* step = page->m_pDlgStep4;
  ASSERT_EQ(step->m_bCardCopyNeeded, 1);
  int inserts = 0;
  PopupScript script;
  // The wait flag must be set while each prompt is up. On the third insert prompt a drive appears,
  // so the loop ends after that answer.
  script.onAsk = [&](int mode, CDialog&) {
    EXPECT_EQ(frame->m_bWaitSdCard, 1);
    if (mode == POPUP_INSERT_SD_CARD && ++inserts == 3) AddDrive(QChar('E'), 4u << 20);
  };
  QPointer<CDlgStep4> alive(step);
  step->m_btnSdInserted->click();
  // One confirmation, then three insert prompts, because the first two found no drive.
  EXPECT_EQ(script.modes, (std::vector<int>{POPUP_SD_INSERTED_CONFIRM, POPUP_INSERT_SD_CARD, POPUP_INSERT_SD_CARD,
                                             POPUP_INSERT_SD_CARD}));
  EXPECT_EQ(frame->m_bWaitSdCard, 0);
  // The finish step is deleted later, and the settings step is rebuilt on the page.
  ASSERT_TRUE(wiztest::PumpUntil([&] { return alive.isNull(); }, 5000)) << "the settings step replaced it";
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  EXPECT_EQ(page->m_pDlgStep4, nullptr);
}

TEST_F(FinishStepTest, RefusingEitherSdPromptLeavesTheStep) {
  for (const int refused : {POPUP_SD_INSERTED_CONFIRM, POPUP_INSERT_SD_CARD}) {
    SCOPED_TRACE(refused);
    CDlgStep4* step = Finish();
    // Only the refused mode is cancelled; the other prompt is answered OK.
    PopupScript script(std::map<int, int>{{refused, IDCANCEL}});
    step->WaitForSdCard();
    // The refused prompt is the last one asked. The wait then ends, and the finish step stays in
    // place.
    EXPECT_EQ(script.modes.back(), refused);
    EXPECT_EQ(frame->m_bWaitSdCard, 0);
    wiztest::Settle();
    EXPECT_EQ(Host().m_pDlgStep4, step);
  }
}

TEST_F(FinishStepTest, HomeBuildsTheStartPageAnewAfterTheStepHasGone) {
  // Both start pages, ids 5 and 22, go through the same flow.
  for (const int id : {5, 22}) {
    SCOPED_TRACE(id);
    PopupScript script;
    frame->ShowPage(id, 1);
    // Id 5 is held in m_pDlgSelectCar and id 22 in m_pDlgEasy22.
    CStartPage* page = id == 5 ? static_cast<CStartPage*>(frame->m_pDlgSelectCar) : frame->m_pDlgEasy22;
    ASSERT_NE(page, nullptr);
    page->ShowSettingsPage();
    page->ShowFinishPage();
    QPointer<CStartPage> old(page);
    QPointer<CDlgStep4> step(page->m_pDlgStep4);
    step->m_btnHome->click();
    // Home does not delete anything while its handler runs; the step is still alive afterwards.
    EXPECT_FALSE(step.isNull()) << "nothing goes inside the handler";
    // Both the old page and its finish step are deleted later.
    ASSERT_TRUE(wiztest::PumpUntil([&] { return old.isNull() && step.isNull(); }, 5000));
    EXPECT_EQ(frame->m_nCurPage, id);
    CStartPage* fresh = id == 5 ? static_cast<CStartPage*>(frame->m_pDlgSelectCar) : frame->m_pDlgEasy22;
    ASSERT_NE(fresh, nullptr);
    // The frame's current page is a new page of the same id, with no finish step.
    EXPECT_EQ(frame->m_pCurPageWnd, fresh);
    EXPECT_EQ(fresh->m_pDlgStep4, nullptr);
  }
}

}  // namespace
