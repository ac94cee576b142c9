// The message popup's texts: the table's lines, with what the frame, the
// caller and the mode add to them.
#include "DlgPopup.h"

#include "platform/NativeName.h"
#include "platform/TextCodec.h"
#include "ui/PopupFrame.h"
#include "ui/PopupLinks.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <QTextLayout>
#include <algorithm>

namespace {

constexpr int kCentre = Qt::AlignHCenter | Qt::AlignTop;
constexpr int kLeft = Qt::AlignLeft | Qt::AlignTop;

// Line ends as the drawing knows them.
QString Unix(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

// The first "%s", "%c" or "%d" of a table text replaced by value (the value
// is inserted as it is: a "%" in it stays a "%").
QString Fill(const char* utf8, const QString& value) {
  QString text = QString::fromUtf8(utf8);
  static const QRegularExpression placeholder(QStringLiteral("%[scd]"));
  const QRegularExpressionMatch m = placeholder.match(text);
  if (m.hasMatch()) text.replace(m.capturedStart(), m.capturedLength(), value);
  return text;
}

struct DetailText {
  int detail;
  std::array<const char*, 8> lines;
};

constexpr const char* kDownloadFailed = "다운로드 중 오류가 발생했습니다.";
constexpr const char* kTryLater = "잠시 후 다시 시도해 주십시오.";
constexpr const char* kSameError = "동일한 오류가 지속적으로 발생되면";
constexpr const char* kRestart = "프로그램을 종료 후 다시 업데이트를 진행해 주십시오.";
constexpr const char* kAskCentre = "동일한 현상이 지속적으로 발생되면 고객센터로 문의하시기 바랍니다.";
constexpr const char* kUnzipFailed = "압축 해제 중 오류가 발생했습니다.";
constexpr const char* kUnzipDamaged = "다운로드 과정에서 파일이 손상 되어 압축 해제를 실패 하였습니다.";

// Mode 0x2f's texts in layout G by detail code (6 has its own layout).
constexpr DetailText kDownloadErrors[] = {
    {1, {kDownloadFailed, "다운로드 과정에서 파일이 손상되었습니다.", kTryLater, kSameError, kRestart,
         "오류코드 1 : ERR_FILE_SIZE"}},
    {3, {kUnzipFailed, kUnzipDamaged, kTryLater, kSameError, kRestart, "오류코드 3 : ERR_UNZIP_FAIL_MODULE"}},
    {4, {kUnzipFailed, kUnzipDamaged, kTryLater, kSameError, kRestart, "오류코드 4 : ERR_UNZIP_FAIL_RENAME"}},
    {5, {kDownloadFailed, "다운로드 과정에서 파일이 손상 되었습니다.", kTryLater, kAskCentre,
         "오류코드 5 : ERR_AG_NUMSPAN", nullptr}},
};

}  // namespace

void CDlgPopup::FillLines() {
  m_lines.clear();
  if (m_spec.size == PopupSize::None) return;
  const int w = width();
  const int h = height();
  IPopupFrame& frame = PopupFrame();
  const QString member = UiFrame().Company();

  // The row's lines; a line without a table text keeps what the caller set.
  std::array<PopupLine, 8> rows = m_spec.lines;
  // The last line, under the mode's own (see SetCauseLine).
  QString cause = m_strCause;
  auto setTable = [&](int i, const char* text) {
    if (text) m_strLine[i] = QString::fromUtf8(text);
  };
  switch (m_nMode) {
    case POPUP_VEHICLE_NOT_REGISTERED:
      if (member == QLatin1String("TV")) {
        rows = PopupLayoutLines(PopupLayout::D, {"", "고객님의 차량이 아직 등록되지 않았습니다.",
                                                 "타보밀로스에서 차량을 등록하면 보다 쉽게",
                                                 "내비게이션을 업데이트 할 수 있습니다."});
        rows[0].text = nullptr;
        m_strLine[0] = frame.CustomerName() + QStringLiteral(" 고객님 반갑습니다.");
      } else if (member == QLatin1String("OV") || member == QLatin1String("CV")) {
        rows = PopupLayoutLines(PopupLayout::C, {"인증된 차량이 없습니다.", "가까운 서비스센터 또는 벨로닉를 방문하시어",
                                                 "차량 인증을 받으시기 바랍니다."});
      }
      break;
    case POPUP_JOIN_SUGGEST:
      rows[1].text = member == QLatin1String("TV")   ? "타보밀로스에서 회원가입 후 차량을 등록하면"
                     : member == QLatin1String("OV") ? "오르반자동차에서 회원가입 후 차량을 등록하면"
                                                     : "코르발레에서 회원가입을 하시면";
      break;
    case POPUP_DOWNLOAD_DONE_HELP:
      if (!frame.CurrentDriveRoot().isEmpty()) {
        rows = {};
        rows[0] = PopupLine{"최신 지도로 다운로드 완료하였습니다.", 0, 80, 0, 18, false, false};
        rows[1] = PopupLine{"하드디스크에 다운로드 된", 187, 130, 0, 12, true, false};
        rows[2] = PopupLine{nullptr, 5, 150, 0, 12, false, false};
        QString model = frame.CurrentModelName();
        model.remove(QLatin1Char('*'));
        m_strLine[2] = Fill("'%s'의 임시파일을 모두 삭제합니다.", model);
        // Newer card files a restore saved aside are kept; say where.
        const QStringList kept = frame.HasCurrentProduct() ? frame.SetAsideFolders(frame.DataPath() + frame.CurrentProductCode())
                                                           : QStringList();
        if (!kept.isEmpty()) cause = Fill("카드의 최신 파일은 '%s'에 보관되어 삭제되지 않습니다.", kept.last());
        // What stood where the update writes stays on the card under a new name.
        QStringList moved;
        for (const QString& rel : frame.CardEntriesMovedAside()) moved.append(NativeName::Display(rel));
        if (!moved.isEmpty()) {
          const QString said = Fill("업데이트 파일 자리에 있던 카드의 항목은 '%s'(으)로 옮겨 두었습니다.",
                                    moved.join(QStringLiteral("', '")));
          cause = cause.isEmpty() ? said : cause + u' ' + said;
        }
        // Of two copies of the owner's data for one place, the older went beside it.
        QStringList beside;
        for (const QString& rel : frame.CardCopiesKeptBeside()) beside.append(NativeName::Display(rel));
        if (!beside.isEmpty()) {
          const QString said = Fill("카드의 같은 자리에 있던 이전 사본은 '%s'(으)로 옮겨 두었습니다.",
                                    beside.join(QStringLiteral("', '")));
          cause = cause.isEmpty() ? said : cause + u' ' + said;
        }
      }
      break;
    case POPUP_DOWNLOAD_ERROR: {
      const DetailText* found = nullptr;
      for (const DetailText& d : kDownloadErrors)
        if (d.detail == m_nDetail) found = &d;
      if (found) {
        rows = PopupLayoutLines(PopupLayout::G, found->lines);
      } else if (m_nDetail == 6) {
        rows = {};
        rows[0] = PopupLine{kDownloadFailed, 0, 50, 0, 18, false, false};
        rows[1] = PopupLine{"방화벽 또는 PC 내 보안 프로그램의 차단 해제 후 다시 시도해 주십시오.", 0, 90, 0, 12, false, false};
        rows[2] = PopupLine{kAskCentre, 0, 110, 0, 12, false, false};
        rows[3] = PopupLine{"오류코드 6 : ERR_DOWNLOAD", 0, 130, 0, 12, false, false};
      } else {
        rows = PopupLayoutLines(PopupLayout::B, {kDownloadFailed, nullptr});
        m_strLine[1] = QStringLiteral("(오류코드: %1)").arg(m_nDetail);
      }
      break;
    }
    case POPUP_COPY_TO_MEDIA_ERROR: {
      static constexpr const char* kCodes[] = {"오류코드 201 : ERR_COPY (%s)", "오류코드 202 : ERR_FILE_SIZE (%s)",
                                               "오류코드 203 : ERR_FILE_CRC (%s)"};
      m_strLine[4] = (m_nValue >= 201 && m_nValue <= 203) ? Fill(kCodes[m_nValue - 201], m_strText1) : QString();
      break;
    }
    default:
      break;
  }

  for (int i = 0; i < 8; ++i) {
    const PopupLine& row = rows[i];
    if (!row.text && row.y == 0 && row.x == 0) continue;  // no line
    if (row.text) {
      switch (m_nMode) {
        case POPUP_CONFIRM_FORMAT:
          m_strLine[i] = Fill(row.text, frame.CurrentDriveRoot().left(1));
          break;
        case POPUP_DOWNLOAD_LOCATION: {
          const QString root = frame.CurrentDriveRoot();
          m_strLine[i] = Fill(row.text, root.isEmpty() ? QStringLiteral("하드디스크") : root);
          break;
        }
        case POPUP_HDD_SPACE_SHORT:
          m_strLine[i] = Fill(row.text, m_strValueText);
          break;
        default:
          setTable(i, row.text);
          break;
      }
    } else if (m_nMode == POPUP_DOWNLOAD_FOLDER_INVALID && i == 3) {
      m_strLine[3] = frame.DataPath();
    }
    PopupDrawnLine line;
    line.text = Unix(m_strLine[i]);
    line.rect = QRect(row.x, row.y, row.width ? row.width : w, h - row.y);
    line.px = row.px;
    line.flags = row.left ? kLeft : kCentre;
    line.grey = row.grey;
    // The data folder, and the file a copy failed on.
    line.boxed = !line.text.isEmpty() && ((m_nMode == POPUP_DOWNLOAD_FOLDER_INVALID && i == 3) ||
                                          (m_nMode == POPUP_COPY_TO_MEDIA_ERROR && i == 4));
    m_lines.append(line);
  }

  // Lines whose place the caller's text decides.
  if (m_nMode == POPUP_SERVER_MESSAGE) {
    const QString message = frame.LoginMessage();
    if (m_strLine[0].isEmpty()) m_strLine[0] = message.isEmpty() ? QStringLiteral("알 수 없는 오류 입니다.") : message;
    PopupDrawnLine line;
    line.text = Unix(m_strLine[0]);
    line.rect = QRect(0, 20, 300, 200);
    line.px = (TextCodec::ToCp949(m_strLine[0]).size() > 34 && !message.isEmpty()) ? 12 : 18;
    line.flags = Qt::AlignCenter | Qt::TextWordWrap;
    m_lines.append(line);
  } else if (m_nMode == POPUP_JOB_ERROR_TEXT) {
    PopupDrawnLine line;
    line.text = Unix(m_strLine[0]);
    line.rect = QRect(0, 30, w, h - 80);
    line.flags = Qt::AlignCenter;
    m_lines.append(line);
  }
  // The letter of the format question is this program's own on Linux: the
  // folder the drive is mounted at tells the owner which device is wiped.
  if (m_nMode == POPUP_CONFIRM_FORMAT) {
    QString folder = frame.CurrentDriveFolder();
    if (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    if (!folder.isEmpty()) {
      PopupDrawnLine line;
      line.rect = QRect(20, 180, w - 40, 20);
      line.px = 12;
      line.text = QFontMetrics(UiFont(line.px)).elidedText(folder, Qt::ElideMiddle, line.rect.width());
      line.flags = kCentre;
      line.grey = true;
      // A folder too long for its row stays cut in the middle, as drawn.
      line.boxed = true;
      m_lines.append(line);
    }
  }
  if (m_spec.customerLine) {
    const QString number = PopupLinkSettings::Load(frame.Profile()).customerCenter;
    PopupDrawnLine line;
    line.text = (m_nMode == POPUP_SERVICE_END ? QStringLiteral("고객센터: ") : QStringLiteral("고객센터 : ")) + number;
    line.rect = QRect(360, 175, 140, 20);
    line.px = 12;
    line.flags = kCentre;
    m_lines.append(line);
  }
  if (!cause.isEmpty()) m_lines.append(CauseLine(Unix(cause)));
}

namespace {

constexpr int kCausePx = 11;
constexpr int kCauseMargin = 6;

// text broken into lines no wider than width: at word boundaries, and
// anywhere inside a word (a path, a file name) that is wider on its own.
QString WrapToWidth(const QString& text, const QFont& font, int width) {
  QStringList out;
  for (const QString& paragraph : text.split(u'\n')) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      out.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (paragraph.isEmpty()) out.append(QString());
  }
  return out.join(u'\n');
}

}  // namespace

// What the engine knows of the cause goes under everything the popup shows
// above its buttons: across the window when it fits there, else beside the
// buttons down to the window's foot. It never covers a line or a control.
PopupDrawnLine CDlgPopup::CauseLine(const QString& cause) const {
  const int w = width();
  const int h = height();
  // The controls that will show, and the drawn texts, as they stand.
  QList<QRect> controls;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->isVisibleTo(this)) controls.append(child->geometry());
  QList<QRect> taken = controls;
  for (const PopupDrawnLine& l : m_lines)
    if (!l.text.isEmpty())
      taken.append(QFontMetrics(UiFont(l.px)).boundingRect(l.rect, l.flags, l.wrapped.isEmpty() ? l.text : l.wrapped));
  // The row of buttons at the foot: the lowest control, when it lies in the
  // lower half, and the controls level with it (a check box beside them).
  QRect lowest;
  for (const QRect& r : controls)
    if (r.bottom() > lowest.bottom() || lowest.isNull()) lowest = r;
  int rowTop = h - kCauseMargin;
  if (!lowest.isNull() && lowest.top() >= h / 2) {
    for (const QRect& r : controls)
      if (r.top() <= lowest.bottom() && r.bottom() >= lowest.top()) rowTop = std::min(rowTop, r.top());
  }
  int top = 0;
  int rowLeft = w;
  for (const QRect& r : taken) {
    if (r.top() < rowTop)
      top = std::max(top, r.bottom() + 1);
    else
      rowLeft = std::min(rowLeft, r.left());
  }
  top += kCauseMargin;

  PopupDrawnLine line;
  line.text = cause;
  line.px = kCausePx;
  line.flags = Qt::AlignHCenter | Qt::AlignTop;
  line.grey = true;
  line.boxed = true;
  const QFont font = UiFont(kCausePx);
  const QFontMetrics metrics(font);
  const QRect across(10, top, w - 20, rowTop - kCauseMargin - top);
  const QRect beside(10, top, rowLeft - 10 - kCauseMargin - 10, h - kCauseMargin - top);
  QRect best;
  for (const QRect& area : {across, beside}) {
    if (area.width() <= 0 || area.height() <= 0) continue;
    const QString text = WrapToWidth(cause, font, area.width());
    if (metrics.boundingRect(area, line.flags, text).height() <= area.height()) {
      line.rect = area;
      line.wrapped = text;
      return line;
    }
    if (area.width() * area.height() > best.width() * best.height()) best = area;
  }
  // Too long for either: the lines that fit, the last one cut short.
  line.rect = best;
  QStringList rows = WrapToWidth(cause, font, std::max(best.width(), 1)).split(u'\n');
  const int fit = std::max(1, (best.height() + metrics.leading()) / std::max(metrics.lineSpacing(), 1));
  if (rows.size() > fit) {
    rows = rows.mid(0, fit);
    rows.last() = metrics.elidedText(rows.last() + QStringLiteral("…"), Qt::ElideRight, best.width());
  }
  line.wrapped = rows.join(u'\n');
  return line;
}

QList<PopupDrawnLine> CDlgPopup::DrawnLines() const { return m_lines; }

QStringList CDlgPopup::Lines() const {
  QStringList lines;
  for (const PopupDrawnLine& line : m_lines)
    if (!line.text.isEmpty()) lines.append(line.text);
  return lines;
}

QString CDlgPopup::UnknownJobErrorText(int code, int detail) {
  return QStringLiteral("지도 설치에 실패하였습니다.\n[기타 오류 %1 %2]\n").arg(code).arg(detail);
}
