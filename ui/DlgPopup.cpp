#include "ui/DlgPopup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MainFrame.h"
#include "app/MainFrameMessages.h"

namespace {
constexpr int kCopyErrorTimerMs = 500;
}

CDlgPopup::CDlgPopup(QWidget* parent, int mode, const QString& text1, int value, const QString& text2)
    : CDialog(parent), m_nMode(mode), m_strText1(text1), m_nValue(value), m_strText2(text2) {
  if (g_pMain != nullptr) g_pMain->m_bRetryUpgrade = 0;
}

CDlgPopup::~CDlgPopup() = default;

QStringList CDlgPopup::Lines() const {
  switch (m_nMode) {
    case POPUP_EXIT_CONFIRM:
      return {QStringLiteral("프로그램을 종료하시겠습니까?")};
    case POPUP_ALREADY_RUNNING:
      return {QStringLiteral("토르비 업데이터 플러스가"), QStringLiteral("이미 실행 중입니다.")};
    case POPUP_DOWNLOAD_DONE_EXIT:
      return {QStringLiteral("다운로드가 완료되었습니다."), QStringLiteral("프로그램을 종료하겠습니다.")};
    default:
      return m_strText1.isEmpty() ? QStringList() : QStringList{m_strText1};
  }
}

bool CDlgPopup::OnInitDialog() {
  if (m_nMode == POPUP_ALREADY_RUNNING) {
    // Another copy looks for this title; without a parent the notice is a
    // window of its own.
    setWindowTitle(QStringLiteral("QRD_ALREADY_RUNNING"));
    setWindowFlag(Qt::Window, true);
  }
  auto* layout = new QVBoxLayout(this);
  for (const QString& line : Lines()) layout->addWidget(new QLabel(line, this));
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("확인"), this);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  buttons->addWidget(ok);
  if (m_nMode == POPUP_EXIT_CONFIRM) {
    auto* no = new QPushButton(QStringLiteral("취소"), this);
    connect(no, &QPushButton::clicked, this, [this] { OnCancel(); });
    buttons->addWidget(no);
  }
  layout->addLayout(buttons);
  return true;
}

void CDlgPopup::OnOK() {
  if (m_nMode == POPUP_COPY_ERROR && g_pMain != nullptr) g_pMain->SetTimer(kTimerCopyErrorAnswered, kCopyErrorTimerMs);
  CDialog::OnOK();
}
