#pragma once
// CDlgUpgrade: the self-update dialog that the start-up runs modally. It
// ends with IDOK and m_bRestart 1 when new program files were installed
// and the program must restart; with IDCANCEL and m_bRestart 1 when it
// started the reinstaller; with IDOK and m_bRestart 0 when nothing had to
// be done; with IDCANCEL when the user stopped it.
//
// Its outcome is a script: a function called once the dialog is up that
// gives (result, restart flag). Without one the dialog has nothing to do
// and ends with IDOK, restart 0. GUI thread only.
#include "platform/gui/Dialog.h"

#include <functional>
#include <utility>

class CDlgUpgrade : public CDialog {
  Q_OBJECT

 public:
  CDlgUpgrade();
  ~CDlgUpgrade() override;

  using Script = std::function<std::pair<int, int>(CDlgUpgrade& dialog)>;
  static void SetScript(Script script);

  int m_bRestart = 0;

 protected:
  bool OnInitDialog() override;
};
