// The frame's folder chooser, which the popups and pages use too.
#include <QDir>

#include "frame/MainFrame.h"
#include "common/PathText.h"
#include "platform/gui/FolderDialog.h"

BOOL CMainFrame::BrowseForFolder(QWidget* owner, QString& folder) {
  const QString title = QStringLiteral("디렉토리를 선택하세요");
  QString chosen;
  if (m_folderChooser) {
    chosen = m_folderChooser(owner, title, m_strDataPath);
  } else {
    chosen = ChooseFolder(owner, title, m_strDataPath);
  }
  if (chosen.isEmpty()) return FALSE;
  chosen = QDir::fromNativeSeparators(chosen);
  // A root keeps its one separator; any other folder gets one.
  chosen = PathText::WithSlash(chosen);
  folder = chosen;
  m_strDataPath = chosen;
  return TRUE;
}
