/*
 * Shows the update-finished step and offers what can follow it: closing the application, going
 * back to the start page, opening the folder that holds the new map and, when the map stayed on
 * the PC, waiting for an SD card. The step decides once, at setup, whether the SD-card button is
 * offered, and lays out the buttons from that. Two link texts beside their "›" buttons work as
 * those buttons, from a press and release over the same text. Going home and moving on to the
 * settings step both happen in deferred calls, after the click handler has returned.
 */
#include "wizard/DlgStep4.h"

#include <QDir>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "frame/MainFrame.h"
#include "engine/ProductPaths.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupNotice.h"
#include "ui/GdiPlusUtil.h"
#include "ui/PngButton.h"
#include "ui/OpenOrTell.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"
#include "wizard/StartPage.h"
#include "wizard/StorageChoice.h"
#include "wizard/WizardSettings.h"
#include "wizard/WizardShared.h"

namespace {
constexpr int kPageSettingsStep = 7;
using wizard_shared::BrandCode;
using wizard_shared::CurrentProduct;
using wizard_shared::kLight;

// The two link texts, each beside its "›" button.
const char* const kRequirementsText = "USB/DVD 권장 사양 보기";
const char* const kInstallGuideText = "설치 방법 자세히 보기";
constexpr int kLinkX = 675;
constexpr int kRequirementsY = 315;
constexpr int kInstallGuideY = 340;
constexpr int kLinkPx = 14;
}  // namespace

CDlgStep4::CDlgStep4(QWidget* parent) : CDialog(parent, Qt::Widget) {
  // A child of its page, not a window of its own (QDialog makes every
  // parentless-flagged dialog a window).
  setWindowFlags(Qt::Widget);
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Ignored);
  // The pointer over a link text shows it can be clicked.
  setMouseTracking(true);
}

CDlgStep4::~CDlgStep4() = default;

CStartPage* CDlgStep4::Host() const { return qobject_cast<CStartPage*>(parentWidget()); }

QRect CDlgStep4::LinkRect(int id) const {
  const bool requirements = id == kIdRequirements;
  const QString text = QString::fromUtf8(requirements ? kRequirementsText : kInstallGuideText);
  const QFontMetrics metrics(UiFont(kLinkPx));
  // Up to its button, so that the text and the "›" read as one link.
  const CPngButton* button = requirements ? m_btnRequirements : m_btnInstallGuide;
  // The link reaches up to its button, even if the text is shorter. For the requirements link, the
  // button at x 832 makes it at least 157 px wide.
  const int width = std::max(metrics.horizontalAdvance(text), button != nullptr ? button->x() - kLinkX : 0);
  return QRect(kLinkX, requirements ? kRequirementsY : kInstallGuideY, width, metrics.height());
}

int CDlgStep4::LinkAt(const QPoint& at) const {
  for (const int id : {kIdRequirements, kIdInstallGuide})
    if (LinkRect(id).contains(at)) return id;
  return 0;
}

// A link text answers a click as its "›" button does: on the release over
// the text it was pressed on.
void CDlgStep4::mousePressEvent(QMouseEvent* event) {
  // Only a left press on a link is remembered. It is accepted so the base dialog does not see it.
  m_nPressedLink = event->button() == Qt::LeftButton ? LinkAt(event->position().toPoint()) : 0;
  if (m_nPressedLink != 0) {
    event->accept();
    return;
  }
  CDialog::mousePressEvent(event);
}

void CDlgStep4::mouseReleaseEvent(QMouseEvent* event) {
  const int pressed = m_nPressedLink;
  // Cleared before the checks, so that a release anywhere ends the press.
  m_nPressedLink = 0;
  if (pressed != 0 && event->button() == Qt::LeftButton) {
    event->accept();
    if (LinkAt(event->position().toPoint()) != pressed) return;
    CPngButton* button = pressed == kIdRequirements ? m_btnRequirements : m_btnInstallGuide;
    // The text triggers its button's own click, so it does nothing while the button is hidden or
    // disabled.
    if (button != nullptr && !button->isHidden() && button->isEnabled()) button->click();
    return;
  }
  CDialog::mouseReleaseEvent(event);
}

void CDlgStep4::mouseMoveEvent(QMouseEvent* event) {
  // With mouse tracking on (set in the constructor), this also runs when no button is held, so the
  // hand cursor follows the pointer.
  if (LinkAt(event->position().toPoint()) != 0)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  CDialog::mouseMoveEvent(event);
}

void CDlgStep4::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) return;  // swallowed, like Enter
  CDialog::keyPressEvent(event);
}

bool CDlgStep4::OnInitDialog() {
  m_imgBackground = CGdiPlusUtil::LoadPngFromResource(593);
  m_imgHeader = CGdiPlusUtil::LoadPngFromResource(591);
  m_imgDone = CGdiPlusUtil::LoadPngFromResource(592);
  const QString brand = BrandCode();
  m_btnClose = new CPngButton(this, kIdClose);
  m_btnClose->SetImage(ByBrand<UINT>(brand, 594, 1137, 729));
  m_btnHome = new CPngButton(this, kIdHome);
  m_btnHome->SetImage(640);
  m_btnOpenFolder = new CPngButton(this, kIdOpenFolder);
  m_btnOpenFolder->SetImage(666);
  m_btnSdInserted = new CPngButton(this, kIdSdInserted);
  m_btnSdInserted->SetImage(671);
  m_btnRequirements = new CPngButton(this, kIdRequirements);
  m_btnRequirements->SetImage(ByBrand<UINT>(brand, 620, 1151, 728));
  m_btnRequirements->MoveTo(832, 316);
  m_btnInstallGuide = new CPngButton(this, kIdInstallGuide);
  m_btnInstallGuide->SetImage(ByBrand<UINT>(brand, 620, 1151, 728));
  m_btnInstallGuide->MoveTo(808, 341);
  if (g_pMain != nullptr) g_pMain->m_nProgressPhase = 0;
  const ProductRecord* product = CurrentProduct();
  // The SD-card button is offered only when no drive is current (the map is in the PC folder) and
  // the product's medium is not DVD. Without a product, it is not offered.
  m_bCardCopyNeeded = g_pMain != nullptr && g_pMain->m_pCurDrive == nullptr && product != nullptr &&
                              product->m_strMedium.compare(storage_choice::kDvdStorage, Qt::CaseInsensitive) != 0
                          ? 1
                          : 0;
  PlaceButtons();
  if (CStartPage* host = Host()) host->ShowJobButtons(false);
  return true;
}

void CDlgStep4::PlaceButtons() {
  // With the SD-card button, four buttons sit 125 px apart from x 300. Without it, three buttons
  // start at 425, so the last one always sits at 675.
  if (m_bCardCopyNeeded != 0) {
    m_btnClose->MoveTo(300, 425);
    m_btnHome->MoveTo(425, 425);
    m_btnOpenFolder->MoveTo(550, 425);
    m_btnSdInserted->MoveTo(675, 425);
    m_btnSdInserted->show();
  } else {
    m_btnClose->MoveTo(425, 425);
    m_btnHome->MoveTo(550, 425);
    m_btnOpenFolder->MoveTo(675, 425);
    m_btnSdInserted->hide();
  }
}

LRESULT CDlgStep4::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case kIdClose:
        // The close is posted to the frame and runs after this handler.
        if (g_pMain != nullptr) g_pMain->PostMessage(WM_CLOSE, 0, 0);
        return 0;
      case kIdRequirements: OnBnClickedRequirements(); return 0;
      // The guide popup is anchored on the button, not on the step.
      case kIdInstallGuide: OnBnClickedInstallGuide(m_btnInstallGuide); return 0;
      case kIdHome: OnBnClickedHome(); return 0;
      case kIdOpenFolder: OnBnClickedOpenFolder(); return 0;
      case kIdSdInserted: OnBnClickedSdInserted(); return 0;
      default: break;
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// Gives a guide type from 3 to 8, or -1. For example, platform 11 on the SD card storage (compared
// ignoring case) gives 5. Platform 9 on SD with any brand other than OV or TV gives -1, as does
// any storage other than the SD card and USB.
int CDlgStep4::GetSystemUpdateGuideType(int platform, const QString& storage, const QString& brand) {
  const bool sd = storage.compare(QStringLiteral("SD카드"), Qt::CaseInsensitive) == 0;
  const bool usb = storage.compare(QStringLiteral("USB"), Qt::CaseInsensitive) == 0;
  const bool ovTv = brand.compare(QStringLiteral("OV"), Qt::CaseInsensitive) == 0 ||
                    brand.compare(QStringLiteral("TV"), Qt::CaseInsensitive) == 0;
  if (sd) {
    if (platform == 9) return ovTv ? 3 : -1;
    if (platform == 7) return 4;
    if (platform == 11 || platform == 12) return 5;
    if (platform == 8) return 6;
  }
  if (usb) {
    if (platform == 14) return ovTv ? 7 : -1;
    if (platform == 13) return 8;
  }
  return -1;
}

void CDlgStep4::ShowSystemUpdateGuide(QWidget* parent) {
  const ProductRecord* product = CurrentProduct();
  if (product == nullptr) return;
  const QString brand = BrandCode();
  const int type = GetSystemUpdateGuideType(product->m_nPlatformType, product->m_strMedium, brand);
  // Only types 3 to 8 have a guide, so -1 shows nothing.
  if (type < 3 || type > 8) return;
  const QString special = wizard_settings::GuideSpecialModel();
  // An empty special model never matches.
  const bool isSpecial = !special.isEmpty() && product->m_strModel.compare(special, Qt::CaseInsensitive) == 0;
  CDlgPopupNotice guide(parent, brand, type, isSpecial);
  guide.DoModal();
}

void CDlgStep4::OnBnClickedRequirements() {
  CDlgPopup popup(this, POPUP_HELP_USB_DVD);
  popup.DoModal();
}

void CDlgStep4::OnBnClickedInstallGuide(QWidget* clicked) {
  CDlgPopup popup(clicked != nullptr ? clicked : this, POPUP_HELP_INSTALL_GUIDE);
  popup.DoModal();
}

QString CDlgStep4::MapFolder() const {
  if (g_pMain == nullptr) return {};
  // With a current drive, the map's folder on the card. Otherwise, the product's folder under the
  // PC data path. The result is empty when there is no frame or no product, and then the
  // open-folder button does nothing.
  if (g_pMain->m_pCurDrive != nullptr) return g_pMain->m_pCurDrive->m_strCardFolder;
  const ProductRecord* product = CurrentProduct();
  if (product == nullptr) return {};
  return ProductPaths::Folder(g_pMain->m_strDataPath, product->m_strProductCode);
}

void CDlgStep4::OnBnClickedOpenFolder() {
  const QString folder = MapFolder();
  if (!folder.isEmpty()) OpenFolderOrTell(this, folder);
}

void CDlgStep4::OnBnClickedHome() {
  const QPointer<CStartPage> host(Host());
  // Without a host, page 5 is shown. The id is read now because the host is gone by the time the
  // deferred call runs.
  const int pageId = host ? host->PageId() : 5;
  if (host) host->ClearChoices();
  hide();
  // The start page (with this step) goes and comes back once the handler
  // has returned.
  QTimer::singleShot(0, QCoreApplication::instance(), [pageId] {
    if (g_pMain == nullptr) return;
    // Destroying the main page also destroys this step. That is why it runs in the deferred call,
    // and why the call captures only the page id.
    g_pMain->DestroyMainPage();
    g_pMain->ShowPage(pageId, 0);
  });
}

void CDlgStep4::OnBnClickedSdInserted() { WaitForSdCard(); }

void CDlgStep4::WaitForSdCard() {
  if (g_pMain == nullptr) return;
  const QPointer<CDlgStep4> self(this);
  // The frame's wait flag stays set while the popups are open. It is cleared on every way out.
  g_pMain->m_bWaitSdCard = 1;
  {
    CDlgPopup confirm(this, POPUP_SD_INSERTED_CONFIRM);
    if (confirm.DoModal() != IDOK || self.isNull()) {
      g_pMain->m_bWaitSdCard = 0;
      return;
    }
  }
  // The insert popup comes back after each OK until the frame's drive map holds an entry. A
  // refusal ends the wait.
  while (g_pMain->m_mapDrive.empty()) {
    CDlgPopup insert(this, POPUP_INSERT_SD_CARD);
    if (insert.DoModal() != IDOK || self.isNull()) {
      g_pMain->m_bWaitSdCard = 0;
      return;
    }
  }
  g_pMain->m_bWaitSdCard = 0;
  // The settings step replaces this one once the handler has returned.
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    // The settings step is shown only when either of the two frame pointers is set.
    if (g_pMain != nullptr && (g_pMain->m_pDlgEasy22 != nullptr || g_pMain->m_pDlgSelectCar != nullptr))
      g_pMain->ShowPage(kPageSettingsStep, 0);
  });
}

void CDlgStep4::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.drawImage(0, 0, m_imgBackground);
  p.drawImage(0, 0, m_imgHeader);
  p.drawImage(450, 115, m_imgDone);
  const int near = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
  p.setPen(Qt::black);
  p.setFont(UiFont(26));
  p.drawText(QRect(40, 140, 410, 100), near, QStringLiteral("업데이트 완료!"));
  p.setFont(UiFont(14));
  p.drawText(QRect(40, 180, 410, 100), near, QStringLiteral("이제 새 지도를 내비게이션에 옮기기만 하면 됩니다."));
  p.drawText(QRect(40, 205, 410, 100), near, QStringLiteral("최신 지도와 함께 즐거운 운전길 되세요."));
  p.setPen(kLight);
  // The link texts are drawn at the same origins that LinkRect uses for hit-testing.
  p.drawText(QRect(kLinkX, kRequirementsY, 410, 100), near, QString::fromUtf8(kRequirementsText));
  p.drawText(QRect(kLinkX, kInstallGuideY, 410, 100), near, QString::fromUtf8(kInstallGuideText));
}
