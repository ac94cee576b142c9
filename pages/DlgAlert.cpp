/*
 * Builds the alert dialog: a square web page showing m_strUrl, with OK and Cancel centred in a
 * band below it, and keeps the modal result in m_nResult as well as returning it.
 */
#include "pages/DlgAlert.h"

#include <QPushButton>

#include "ui/GdiPlusUtil.h"
#include "ui/PopupWebPane.h"

namespace {

constexpr int kWebId = 1027;
constexpr UINT kIcon = 128;
// The band below the page that holds the two buttons.
constexpr int kButtonBand = 44;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

}  // namespace

CDlgAlert::CDlgAlert(QWidget* parent) : CDialog(parent) {}

CDlgAlert::~CDlgAlert() = default;

int CDlgAlert::DoModal() {
  m_nResult = CDialog::DoModal();
  return m_nResult;
}

bool CDlgAlert::OnInitDialog() {
  setWindowTitle(QStringLiteral("오르반 타보 TorviUpdater+ 알림"));
  setWindowIcon(LoadIconResource(kIcon));
  PopupWebPane* pane = CreatePopupWebPane(this);
  // With an empty m_strUrl the pane is created but never navigated.
  if (!m_strUrl.isEmpty()) pane->Navigate(QUrl(m_strUrl));
  m_web = pane;
  SetDlgCtrlID(m_web, kWebId);
  m_web->setGeometry(0, 0, kPageSize, kPageSize);
  // The page covers the window's width; OK and Cancel sit below it.
  m_btnOk = new QPushButton(QStringLiteral("확인"), this);
  m_btnCancel = new QPushButton(QStringLiteral("취소"), this);
  // Centres the buttons in the 44-pixel band: (44 - 26) / 2 puts them 9 pixels below the page.
  const int top = kPageSize + (kButtonBand - kButtonHeight) / 2;
  const int gap = 10;
  // Centres the pair and its 10-pixel gap across the page width: (kPageSize - 170) / 2.
  const int left = (kPageSize - 2 * kButtonWidth - gap) / 2;
  m_btnOk->setGeometry(left, top, kButtonWidth, kButtonHeight);
  m_btnCancel->setGeometry(left + kButtonWidth + gap, top, kButtonWidth, kButtonHeight);
  m_btnOk->setDefault(true);
  connect(m_btnOk, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
  setFixedSize(kPageSize, kPageSize + kButtonBand);
  return true;
}
