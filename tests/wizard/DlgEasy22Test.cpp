// The guest start page over a real frame: its panels, the search by vehicle
// and by software version, the settings step it hosts, the service-menu key
// and its look per brand (screenshots to the shots folder).
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

#include "frame/MainFrameMessages.h"
#include "pages/NoticeBoard.h"
#include "server/NoticeList.h"
#include "tests/wizard/WizardTestSupport.h"
#include "ui/EditCtrl.h"
#include "ui/ListWnd.h"
#include "ui/NoFlickerWnd.h"
#include "ui/PngButton.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"

namespace {

using wiztest::PopupScript;

// Fixture for the guest page. It uses frame, product and tmp from wiztest::WizardTest. It adds a
// second vehicle and helpers to show the page, send pointer and key events, recognise the start
// panel and save screenshots.
class GuestPageTest : public wiztest::WizardTest {
 protected:
  // Seeds two products. The base product gets car code 001 and two unit codes joined by '|'. A
  // second record, not yet offered for update, is appended. The current product and the customer
  // are reset so the page starts with no vehicle chosen.
  void SetUp() override {
    WizardTest::SetUp();
    // A fatal failure in the base set-up can leave frame or product unusable, so the seeding is
    // skipped.
    if (HasFatalFailure()) return;
    product->m_strCarCode = QStringLiteral("001");
    product->m_strUnitCode = QStringLiteral("PD.KOR.1100|SOP_CP.KOR.2000");
    ProductRecord avante;
    avante.m_strProductCode = QStringLiteral("NAVI_B");
    avante.m_strCarName = QStringLiteral("아반떼");
    avante.m_strModel = QStringLiteral("AVANTE");
    avante.m_strCarCode = QStringLiteral("002");
    avante.m_strMedium = QStringLiteral("DVD(하드디스크)");
    avante.m_strUnitCode = QStringLiteral("PX.KOR.3000");
    // With 0 here, selecting this vehicle raises POPUP_NOT_OFFERED_YET instead of opening the
    // settings step.
    avante.m_bUpdateAllowed = 0;  // not offered yet
    frame->m_listProduct.push_back(avante);
    // Non-owning pointer into m_listProduct. Tests compare frame->m_pCurProduct against it, so a
    // later change to the list that moves its elements would leave it dangling.
    this->avante = &frame->m_listProduct.back();
    // With no current product, the vehicle search proposes the first vehicle itself instead of
    // keeping a matched one.
    frame->m_pCurProduct = nullptr;
    frame->m_strCustomerName = QStringLiteral("비회원");
  }

  // Shows page 22 and returns whatever guest page the frame now holds, which may be null. Tests
  // call this rather than ShowPage directly, so the notice redirect below applies to the page
  // instance the test then uses.
  CDlgEasy22* Page() {
    frame->ShowPage(22, 0);
    CDlgEasy22* page = frame->m_pDlgEasy22;
    if (page != nullptr && page->m_pNotice != nullptr) {
      // The notice line asks a closed local port and keeps its file here.
      const QString closed = QStringLiteral("127.0.0.1;80=9");
      NoticeSites sites;
      sites.brand1 = sites.brand2 = sites.brand3 = closed;
      page->m_pNotice->SetSites(sites);
      page->m_pNotice->SetNoticeFile(tmp.filePath(QStringLiteral("notice.xml")));
    }
    return page;
  }
  // Sends an enter event at local point (5,5) straight to the widget, which is how the page sees
  // the pointer arriving over a search button; the hint button follows it.
  static void Hover(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(w, &enter);
  }
  // Sends the press and its release through sendEvent, so both are handled before this returns and
  // the caller can check the result at once.
  static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(w, &release);
  }
  // The first panel: both search buttons visible and neither checked, with the model list and the
  // version edit both hidden.
  static bool StartPanel(CDlgEasy22* page) {
    return !page->m_btnFindByVehicle->m_bChecked && !page->m_btnFindByVersion->m_bChecked &&
           page->m_btnFindByVehicle->isVisible() && page->m_btnFindByVersion->isVisible() &&
           page->m_pListModel->isHidden() && page->m_pEditVersion->isHidden();
  }
  // Settle runs pending events first so the grab shows queued repaints and posted refreshes; the
  // file is saved as guest_<name>.png in ShotsDir().
  void Shot(CDlgEasy22* page, const QString& name) {
    wiztest::Settle();
    page->grab().save(ShotsDir() + QStringLiteral("/guest_") + name + QStringLiteral(".png"));
  }

  // Set in SetUp to the appended record; it is never owned here.
  ProductRecord* avante = nullptr;
};

// The brand code picks the lists' skin number, OV 0, TV 1 and CV 2, and the hint button follows
// the pointer between the two search buttons.
TEST_F(GuestPageTest, StartPanelPerBrandWithTheHintFollowingThePointer) {
  const std::pair<const char*, int> brands[] = {{"OV", 0}, {"TV", 1}, {"CV", 2}};
  for (const auto& [brand, scheme] : brands) {
    SCOPED_TRACE(brand);
    frame->m_strCompanyCur = QString::fromLatin1(brand);
    frame->ShowPage(5, 1);  // a fresh guest page below
    CDlgEasy22* page = Page();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(StartPanel(page));
    EXPECT_EQ(page->size(), QSize(900, 600));
    EXPECT_EQ(page->m_pListModel->m_nSkin, scheme);
    EXPECT_EQ(page->m_pListVehicle->m_nSkin, scheme);
    // The hint starts under the vehicle search button at x 40, moves to x 370 when the pointer
    // enters the version search button, and returns to 40 when it enters the vehicle button again.
    EXPECT_EQ(page->m_btnHint->pos(), QPoint(40, 350));
    EXPECT_TRUE(page->m_btnHint->isVisible());
    Hover(page->m_btnFindByVersion);
    EXPECT_EQ(page->m_btnHint->pos(), QPoint(370, 350));
    Shot(page, QStringLiteral("start_") + QString::fromLatin1(brand));
    Hover(page->m_btnFindByVehicle);
    EXPECT_EQ(page->m_btnHint->pos(), QPoint(40, 350));
    EXPECT_EQ(page->PageId(), 22);
  }
}

TEST_F(GuestPageTest, FindByVehicleProposesTheFirstVehicleAndSelectOpensTheSettingsStep) {
  PopupScript script;
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  page->m_btnFindByVehicle->click();
  // The lists are filled through posted messages, so the test pumps events for up to 5 seconds
  // until the page reports a vehicle shown.
  ASSERT_TRUE(wiztest::PumpUntil([page] { return page->m_bVehicleShown == 1; }, 5000));
  // The model rows are both products' models, with AVANTE first. The first vehicle of that group,
  // the record added in SetUp, becomes the frame's current product.
  EXPECT_EQ(*page->m_pRowsModel, (QStringList{"AVANTE", "SONATA"}));
  EXPECT_EQ(page->m_pListVehicle->GetSelectedText(), QStringLiteral("아반떼"));
  EXPECT_EQ(frame->m_pCurProduct, avante);
  // 1 because that record's medium is the DVD hard-disk storage; after switching to the SONATA
  // group it drops to 0.
  EXPECT_EQ(page->m_bHddOnly, 1) << "DVD storage";
  EXPECT_TRUE(page->m_wndPicture->isVisible());
  EXPECT_TRUE(page->m_btnSelectVehicle->isVisible());
  // While a vehicle is shown the vehicle search button is disabled, so the search cannot be
  // restarted over the chosen vehicle.
  EXPECT_FALSE(page->m_btnFindByVehicle->m_bEnabled);
  Shot(page, QStringLiteral("vehicle_chosen"));

  // Not offered yet: its popup, and the page stays on the lists.
  page->m_btnSelectVehicle->click();
  EXPECT_EQ(script.modes, std::vector<int>{POPUP_NOT_OFFERED_YET});
  EXPECT_EQ(page->m_pDlgStep2, nullptr);
  EXPECT_TRUE(page->m_pListVehicle->isVisible());

  // Another group: its vehicles, the first proposed.
  page->m_pListModel->SelectItemByText(QStringLiteral("SONATA"));
  // PostMessage only queues the refresh, hence the pump. The SendMessage calls in the version test
  // handle it before returning.
  page->PostMessage(WM_LIST_REFRESH, 0, 0);
  // The SONATA group holds one vehicle, the base product, which becomes current without a separate
  // vehicle click.
  ASSERT_TRUE(wiztest::PumpUntil([&] { return frame->m_pCurProduct == product; }, 5000));
  EXPECT_EQ(*page->m_pRowsVehicle, QStringList{QStringLiteral("소나타2020")});
  EXPECT_EQ(page->m_bHddOnly, 0);
  page->m_btnSelectVehicle->click();
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  // The step sits below a 40-pixel top band: y 40 and height 490 inside the 900 by 600 page.
  EXPECT_EQ(page->m_pDlgStep2->geometry(), QRect(0, 40, 900, 490));
  EXPECT_TRUE(page->m_pListModel->isHidden());
  EXPECT_TRUE(page->m_btnFindByVehicle->isHidden());
  EXPECT_TRUE(page->m_btnHint->isHidden());
  // Beside the step the picture moves to (56,139); on the start panel after Back it is back at
  // (701,150).
  EXPECT_EQ(page->m_wndPicture->geometry(), QRect(56, 139, 198, 135));
  Shot(page, QStringLiteral("settings_step"));

  // Reset of the search on the lists: no vehicle chosen, lists emptied.
  frame->ShowPage(22, 0);
  page->m_btnFindByVehicle->click();
  ASSERT_TRUE(wiztest::PumpUntil([page] { return page->m_bVehicleShown == 1; }, 5000));
  page->m_btnResetSearch->click();
  EXPECT_EQ(page->m_bVehicleShown, 0);
  EXPECT_TRUE(page->m_pRowsVehicle->isEmpty());
  EXPECT_TRUE(page->m_wndPicture->isHidden());
}

TEST_F(GuestPageTest, SoftwareVersionSearchFindsOrSaysSo) {
  PopupScript script;
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  page->m_btnFindByVersion->click();
  ASSERT_TRUE(page->m_pEditVersion->isVisible());
  EXPECT_TRUE(page->m_btnSearch->isVisible());
  EXPECT_TRUE(page->m_pListModel->isHidden());
  Shot(page, QStringLiteral("version_panel"));

  // Not found (one character, no retry): the popup with the page dimmed.
  int dimDuringPopup = -1;
  // onAsk runs while the popup is open. Reading m_bDim there and again after the click shows the
  // page is dimmed only for the popup's lifetime.
  script.onAsk = [&](int, CDialog&) { dimDuringPopup = page->m_bDim; };
  page->m_pEditVersion->m_edit->setText(QStringLiteral("Z"));
  page->m_btnSearch->click();
  EXPECT_EQ(script.modes, std::vector<int>{POPUP_WRONG_SOFTWARE_VERSION});
  EXPECT_EQ(dimDuringPopup, 1);
  EXPECT_EQ(page->m_bDim, 0);
  // Nothing was found, so the lists panel does not open.
  EXPECT_EQ(page->m_bListMode, 0);

  // Found by the second code after a back-off, lower case, through Enter.
  page->m_pEditVersion->m_edit->setText(QStringLiteral("sop.kor.2x"));
  // The inner edit gets focus so the Return key reaches it; the page treats Return there like a
  // click on Search.
  page->m_pEditVersion->m_edit->setFocus();
  Key(page->m_pEditVersion->m_edit, Qt::Key_Return);
  ASSERT_TRUE(wiztest::PumpUntil([page] { return page->m_bListMode == 1 && page->m_pListModel->isVisible(); }, 5000));
  // Still only the earlier not-found popup, so a successful search adds none.
  EXPECT_EQ(script.modes.size(), 1u);
  EXPECT_EQ(*page->m_pRowsModel, QStringList{QStringLiteral("SONATA")});
  // A version search preselects no group; the vehicle list fills only once a group is chosen and
  // the refresh is sent.
  EXPECT_EQ(page->m_pListModel->GetSelectedText(), QString()) << "no group chosen yet";
  ASSERT_EQ(page->m_listFound.size(), 1u);
  // m_listFound keeps the matching product records; here one, with product code NAVI_A.
  EXPECT_EQ(page->m_listFound.front().m_strProductCode, QStringLiteral("NAVI_A"));
  // The group shows only the found vehicles; choosing one proposes it.
  page->m_pListModel->SelectItemByText(QStringLiteral("SONATA"));
  // wParam 0 refills the vehicle list for the chosen group without proposing a vehicle. wParam 1,
  // below, reports the chosen vehicle and makes it current.
  page->SendMessage(WM_LIST_REFRESH, 0, 0);
  EXPECT_EQ(*page->m_pRowsVehicle, QStringList{QStringLiteral("소나타2020")});
  EXPECT_EQ(page->m_bVehicleShown, 0);
  page->m_pListVehicle->SelectItemByText(QStringLiteral("소나타2020"));
  page->SendMessage(WM_LIST_REFRESH, 1, 0);
  EXPECT_EQ(frame->m_pCurProduct, product);
  EXPECT_EQ(page->m_bVehicleShown, 1);
  Shot(page, QStringLiteral("version_found"));

  // The handler is called directly with the button hidden, so the help popup must come from the
  // handler alone.
  page->m_btnVersionHelp->hide();
  page->OnBnClickedHelpPopup();
  EXPECT_EQ(script.modes.back(), POPUP_HELP_MODEL_SOFTWARE);
}

// Ctrl+Shift+F5 opens the service menu as a modal dialog, recorded with mode -1. Ctrl+F5 alone
// does nothing, and with a settings step open the key is ignored.
TEST_F(GuestPageTest, ServiceMenuKeyOnlyWhileNoSettingsStepIsShown) {
  PopupScript script;  // the service menu is a modal dialog (no popup mode)
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  Key(page, Qt::Key_F5, Qt::ControlModifier);
  EXPECT_TRUE(script.modes.empty()) << "Ctrl alone";
  Key(page, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(script.modes, std::vector<int>{-1});
  // The dim set for the modal dialog is lifted once it returns.
  EXPECT_EQ(page->m_bDim, 0);

  frame->m_pCurProduct = product;
  page->SelectCurrentAndNext();
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  Key(page, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
  // Still one entry: with the step shown, the second Ctrl+Shift+F5 opened nothing.
  EXPECT_EQ(script.modes.size(), 1u);
}

TEST_F(GuestPageTest, MatchedProductGoesStraightToTheSettingsStepAndBackReturnsToTheStart) {
  PopupScript script;
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  // A card matched the second vehicle of the lists: it stays the current one.
  frame->m_pCurProduct = product;
  // With m_bAutoMatched set, the selection keeps the frame's current product instead of proposing
  // the lists' first vehicle.
  frame->m_bAutoMatched = 1;
  page->SelectCurrentAndNext();
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  EXPECT_EQ(frame->m_pCurProduct, product);
  EXPECT_TRUE(page->m_btnFindByVehicle->m_bChecked);
  // The posted list refreshes do not change the matched product either,
  // and its picture stays beside the step.
  wiztest::Settle();
  EXPECT_EQ(frame->m_pCurProduct, product);
  EXPECT_TRUE(page->m_wndPicture->isVisible());
  EXPECT_EQ(page->m_wndPicture->geometry(), QRect(56, 139, 198, 135));

  // QPointer becomes null when the step is deleted, so the pump can wait for the deletion without
  // reading a dangling pointer.
  QPointer<CDlgStep2> step(page->m_pDlgStep2);
  step->m_btnPrev->click();
  ASSERT_TRUE(wiztest::PumpUntil([&] { return step.isNull() && StartPanel(page); }, 5000));
  EXPECT_EQ(page->m_pDlgStep2, nullptr);
  // Back clears the auto-match flag, so a later search proposes vehicles from the lists again.
  EXPECT_EQ(frame->m_bAutoMatched, 0);
  EXPECT_EQ(page->m_bDim, 0);
  EXPECT_EQ(*page->m_pRowsModel, (QStringList{"AVANTE", "SONATA"}));
  EXPECT_TRUE(page->m_wndPicture->isHidden());
  EXPECT_EQ(page->m_wndPicture->geometry(), QRect(701, 150, 198, 135));
  Shot(page, QStringLiteral("after_back"));
}

TEST_F(GuestPageTest, ResetPageAndTheNoticeTimer) {
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  // The first tick that finds the lists starts the notice download.
  ASSERT_TRUE(wiztest::PumpUntil([page] { return page->m_pNotice->Info().m_nState != NOTICE_UNREADABLE ||
                                                 !page->m_pNotice->Info().m_strText.isEmpty(); },
                                 30000));
  page->m_btnFindByVersion->click();
  // ResetPage leaves the version panel for the start panel and removes any settings step.
  page->ResetPage();
  EXPECT_TRUE(StartPanel(page));
  EXPECT_EQ(page->m_pDlgStep2, nullptr);
}

TEST_F(GuestPageTest, CardComparisonWithTheProduct) {
  StorageDrive card;
  card.m_strProductName = QStringLiteral("NAVI_A");
  card.m_nMapVersion = 2310;
  card.m_nCameraVersion = 5;
  card.m_nComplete = 1;
  // The card as built matches the product. Each case below changes exactly one field and must make
  // the comparison fail.
  EXPECT_TRUE(CDlgEasy22::CardHoldsProduct(card, *product));
  struct Case {
    const char* what;
    std::function<void(StorageDrive&)> change;
  };
  const Case cases[] = {
      {"other product", [](StorageDrive& d) { d.m_strProductName = QStringLiteral("NAVI_B"); }},
      {"no version file", [](StorageDrive& d) { d.m_strProductName.clear(); }},
      {"older map", [](StorageDrive& d) { d.m_nMapVersion = 2300; }},
      {"other camera", [](StorageDrive& d) { d.m_nCameraVersion = 4; }},
      {"incomplete", [](StorageDrive& d) { d.m_nComplete = 0; }},
  };
  for (const Case& c : cases) {
    StorageDrive d = card;
    c.change(d);
    EXPECT_FALSE(CDlgEasy22::CardHoldsProduct(d, *product)) << c.what;
  }
  // Through the frame's current drive: a folder-backed card written complete.
  StorageDrive& drive = AddDrive(QChar('E'), 4u << 20);
  WriteVerFileWithFiles(drive.m_strCardFolder, 1);
  drive.m_strProductName = QStringLiteral("NAVI_A");
  drive.m_nMapVersion = 2310;
  drive.m_nCameraVersion = 5;
  drive.m_nComplete = 1;
  frame->m_pCurDrive = &drive;
  frame->m_pCurProduct = product;
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  // TRUE while the frame's current drive holds the current product; FALSE once there is no current
  // drive.
  EXPECT_EQ(page->OnCbnSelchangeDrive(), TRUE);
  frame->m_pCurDrive = nullptr;
  EXPECT_EQ(page->OnCbnSelchangeDrive(), FALSE);
}

// Both the cancelled sign-in and the settings dialog must leave the page undimmed, with its rows,
// its shown vehicle and its checked search button unchanged.
TEST_F(GuestPageTest, CancelledChangeOfMemberAndTheSettingsDialogLeaveThePageAsItWas) {
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  page->m_btnFindByVehicle->click();
  ASSERT_TRUE(wiztest::PumpUntil([page] { return page->m_bVehicleShown == 1; }, 5000));
  const QStringList rows = *page->m_pRowsModel;
  {
    // -1 is the mode recorded for dialogs that are not popups, so mapping it to IDCANCEL cancels
    // the sign-in dialog.
    PopupScript script(std::map<int, int>{{-1, IDCANCEL}});  // the sign-in dialog is cancelled
    int dimDuring = -1;
    script.onAsk = [&](int, CDialog&) { dimDuring = page->m_bDim; };
    page->m_btnRelogin->click();
    EXPECT_EQ(script.modes, std::vector<int>{-1});
    EXPECT_EQ(dimDuring, 1);
  }
  EXPECT_EQ(page->m_bDim, 0);
  EXPECT_EQ(frame->m_pDlgLoginNew, nullptr);
  EXPECT_EQ(frame->m_pDlgEasy22, page);
  EXPECT_EQ(*page->m_pRowsModel, rows) << "no reset";
  EXPECT_EQ(page->m_bVehicleShown, 1);
  EXPECT_TRUE(page->m_btnFindByVehicle->m_bChecked);

  // Settings: the page is dimmed while the dialog is up, and undimmed after.
  PopupScript script;
  int dimDuring = -1;
  script.onAsk = [&](int, CDialog&) { dimDuring = page->m_bDim; };
  page->m_btnSettings->click();
  EXPECT_EQ(script.modes, std::vector<int>{-1});
  EXPECT_EQ(dimDuring, 1);
  EXPECT_EQ(page->m_bDim, 0);
}

TEST_F(GuestPageTest, StartUpMatchLandsOnThePageWithTheMatchedProductInTheSettingsStep) {
  PopupScript script;
  // What the start-up sequence does after a card matched the second vehicle:
  // the first page, then the search buttons' handlers and the picture.
  frame->m_pCurProduct = product;
  frame->m_bAutoMatched = 1;
  frame->ShowFirstPage();
  CDlgEasy22* page = frame->m_pDlgEasy22;
  ASSERT_NE(page, nullptr);
  // Calls the same handlers, in the same order, that the start-up sequence runs after a card
  // match.
  page->OnBnClickedFindByVehicle();
  page->OnBnClickedSelectVehicle();
  page->ShowProductImage();
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  wiztest::Settle();  // the lists' posted refreshes
  EXPECT_EQ(frame->m_pCurProduct, product);
  // The step belongs to the guest page the frame holds, not to a second page.
  EXPECT_EQ(page->m_pDlgStep2, frame->m_pDlgEasy22->m_pDlgStep2);
  // No popup is raised on this path.
  EXPECT_TRUE(script.modes.empty());
  // The matched product's picture shows beside the step although the list
  // refreshes that would show it came after the step had opened.
  EXPECT_TRUE(page->m_wndPicture->isVisible());
  EXPECT_EQ(page->m_wndPicture->geometry(), QRect(56, 139, 198, 135));
  Shot(page, QStringLiteral("startup_match"));
}

TEST_F(GuestPageTest, ChangeOfMemberTakesTheNewBrandsSkinAndUndims) {
  CDlgEasy22* page = Page();
  ASSERT_NE(page, nullptr);
  QPointer<CDlgEasy22> alive(page);
  PopupScript script;  // the sign-in dialog answers OK: its member is brand 2
  // When the sign-in dialog is up (mode -1 while m_pDlgLoginNew is set), the brand switches to TV,
  // as a brand 2 member's sign-in would leave it.
  script.onAsk = [&](int mode, CDialog&) {
    if (mode == -1 && frame->m_pDlgLoginNew != nullptr) frame->m_strCompanyCur = QStringLiteral("TV");
  };
  page->m_btnRelogin->click();
  ASSERT_FALSE(script.modes.empty());
  EXPECT_EQ(script.modes.front(), -1);
  EXPECT_EQ(frame->m_pDlgLoginNew, nullptr);
  // The checks below read this same instance, so the change of member must not have replaced or
  // deleted it.
  ASSERT_FALSE(alive.isNull());
  EXPECT_EQ(page->m_bDim, 0);
  // TV gives skin 1 on both lists, and the logo path changes to that brand's.
  EXPECT_EQ(page->m_pListModel->m_nSkin, 1);
  EXPECT_EQ(page->m_pListVehicle->m_nSkin, 1);
  EXPECT_EQ(page->m_strBrandLogo, QStringLiteral("Info/ci_tavo.jpg"));
}

}  // namespace
