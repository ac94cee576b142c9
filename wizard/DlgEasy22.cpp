#include "wizard/DlgEasy22.h"

#include <QLabel>
#include <QPushButton>

CDlgEasy22::CDlgEasy22() : CStartPage(nullptr) {}

CDlgEasy22::~CDlgEasy22() = default;

bool CDlgEasy22::OnInitDialog() {
  CStartPage::OnInitDialog();
  m_pExplainPanel = new QLabel(this);
  m_btnSearch = new QPushButton(this);
  return true;
}

void CDlgEasy22::ResetPage() {
  DestroySteps();
  m_nSearchUsed1 = 0;
  m_nSearchUsed2 = 0;
  m_bHddOnly = 0;
  if (m_pExplainPanel != nullptr) m_pExplainPanel->show();
}

void CDlgEasy22::OnBnClickedFindByVehicle() {}

void CDlgEasy22::OnBnClickedSelectVehicle() {}

void CDlgEasy22::ShowProductImage() { update(); }

void CDlgEasy22::OnCbnSelchangeDrive() {}
