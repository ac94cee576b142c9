#include "pages/DlgUpgrade.h"

namespace {
CDlgUpgrade::Script& TheScript() {
  static CDlgUpgrade::Script script;
  return script;
}
}  // namespace

void CDlgUpgrade::SetScript(Script script) { TheScript() = std::move(script); }

CDlgUpgrade::CDlgUpgrade() : CDialog(nullptr) {}

CDlgUpgrade::~CDlgUpgrade() = default;

bool CDlgUpgrade::OnInitDialog() {
  std::pair<int, int> outcome{IDOK, 0};
  if (const Script script = TheScript()) outcome = script(*this);
  m_bRestart = outcome.second;
  EndDialog(outcome.first);
  return true;
}
