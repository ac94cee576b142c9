#include "ui/DlgPopupLoading.h"

#include <QLabel>
#include <QVBoxLayout>

CDlgPopupLoading::CDlgPopupLoading(QWidget* parent) : CDialog(parent) {
  // A wait window: no key ends it.
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Ignored);
}

bool CDlgPopupLoading::OnInitDialog() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("잠시만 기다려주세요."), this));
  return true;
}
