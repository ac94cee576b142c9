#include "pages/DlgLoginNew.h"

#include "app/MainFrame.h"
#include "app/MainFrameMessages.h"

namespace {
CDlgLogin_new::RefreshScript& Script() {
  static CDlgLogin_new::RefreshScript script;
  return script;
}
}  // namespace

void CDlgLogin_new::SetRefreshScript(RefreshScript script) { Script() = std::move(script); }

CDlgLogin_new::CDlgLogin_new(QWidget* parent, BOOL changeMember) : CDialog(parent), m_bChangeMember(changeMember) {}

CDlgLogin_new::~CDlgLogin_new() = default;

bool CDlgLogin_new::OnInitDialog() {
  if (const RefreshScript script = Script()) {
    if (script(*this)) PostMessage(WM_LOGIN_DONE, 0, 0);
  }
  return true;
}

LRESULT CDlgLogin_new::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LOGIN_DONE) {
    if (g_pMain != nullptr) g_pMain->m_bLoginDone = 1;
    EndDialog(IDOK);
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}
