#include "ui/OpenOrTell.h"

#include <QFontMetrics>

#include "ui/DlgPopup.h"
#include "ui/PopupFrame.h"
#include "ui/UiFont.h"

namespace {

// The cause line's font and width in the small popup.
constexpr int kTellCausePx = 11;
constexpr int kCauseWidth = 280;

QString BrokenToWidth(const QString& text) {
  const QFontMetrics metrics(UiFont(kTellCausePx));
  QStringList lines;
  QString line;
  for (const QChar c : text) {
    if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > kCauseWidth) {
      lines << line;
      line.clear();
    }
    line += c;
  }
  if (!line.isEmpty()) lines << line;
  return lines.join(u'\n');
}

}  // namespace

void TellOpenFailed(QWidget* parent, bool folder, const QString& target) {
  CDlgPopup popup(parent, POPUP_SERVER_MESSAGE);
  popup.SetMessage(folder ? QStringLiteral("폴더를 열 수 없습니다.")
                          : QStringLiteral("웹 브라우저를 열 수 없습니다."));
  const QString how = folder ? QStringLiteral("아래 폴더를 파일 관리자에서 직접 열어 주세요.")
                             : QStringLiteral("아래 주소를 웹 브라우저에서 직접 열어 주세요.");
  popup.SetCauseLine(how + u'\n' + BrokenToWidth(target));
  popup.DoModal();
}

bool OpenUrlOrTell(QWidget* parent, const QUrl& url) {
  if (PopupFrame().OpenUrl(url)) return true;
  TellOpenFailed(parent, false, url.toString());
  return false;
}

bool OpenFolderOrTell(QWidget* parent, const QString& folder) {
  if (PopupFrame().OpenFolder(folder)) return true;
  TellOpenFailed(parent, true, folder);
  return false;
}
