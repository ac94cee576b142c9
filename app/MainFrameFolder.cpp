// The frame's folder chooser, which the popups and pages use too.
#include <QFileDialog>

#include "app/MainFrame.h"

BOOL CMainFrame::BrowseForFolder(QWidget* owner, QString& folder) {
  const QString title = QStringLiteral("디렉토리를 선택하세요");
  QString chosen;
  if (m_folderChooser) {
    chosen = m_folderChooser(owner, title, m_strDataPath);
  } else {
    chosen = QFileDialog::getExistingDirectory(owner, title, m_strDataPath,
                                               QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  }
  if (chosen.isEmpty()) return FALSE;
  chosen = QDir::fromNativeSeparators(chosen);
  // A root keeps its one separator; any other folder gets one.
  if (!chosen.endsWith(u'/')) chosen += u'/';
  folder = chosen;
  m_strDataPath = chosen;
  return TRUE;
}
