// The message popup: construction, layout by mode, drawing and input.
// Texts are filled in DlgPopupText.cpp, actions in DlgPopupActions.cpp.
#include "DlgPopup.h"

#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "ui/EditCtrl.h"
#include "ui/GdiPlusUtil.h"
#include "ui/MemDC2.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "ui/PopupLinks.h"
#include "ui/PopupWebPane.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace {

// Maps a brand choice to a skin number: the sign-in brand, the frame's current company or its
// member company. Skin1UnlessSignIn takes the company's skin only while sign-in is open; every
// other case gives 1.
int SkinOf(PopupBrand brand) {
  const IUiFrame& frame = UiFrame();
  switch (brand) {
    case PopupBrand::SignIn: return SkinOfBrand(SignInBrand());
    case PopupBrand::Current: return SkinOfBrand(frame.CompanyCur());
    case PopupBrand::Member: return SkinOfBrand(frame.Company());
    case PopupBrand::Skin1: return 1;
    case PopupBrand::Skin1UnlessSignIn: return frame.SignInOpen() ? SkinOfBrand(frame.Company()) : 1;
  }
  return 1;
}

// Skins 2 and 3 pick the second and third entry of the size's table; every other skin, including 0
// and 1, picks the first. Example: Tall with skin 3 uses index 2, and skin 5 uses index 0.
// PopupSize::None yields 0.
UINT BackgroundImage(PopupSize size, int skin) {
  static constexpr UINT kSmall[] = {552, 648, 712};
  static constexpr UINT kWide[] = {544, 649, 713};
  static constexpr UINT kTall[] = {626, 651, 715};
  static constexpr UINT kHelp[] = {629, 652, 717};
  const int s = (skin == 2 || skin == 3) ? skin - 1 : 0;
  switch (size) {
    case PopupSize::Small: return kSmall[s];
    case PopupSize::Wide: return kWide[s];
    case PopupSize::Tall: return kTall[s];
    case PopupSize::Help: return kHelp[s];
    case PopupSize::None: break;
  }
  return 0;
}

// Uses the same skin-to-index rule as BackgroundImage.
UINT CheckImage(int skin) {
  static constexpr UINT kCheck[] = {586, 1156, 721};
  return kCheck[(skin == 2 || skin == 3) ? skin - 1 : 0];
}

constexpr UINT kImageChange = 1108;
constexpr UINT kImageAgree = 604;
constexpr UINT kImageDisagree = 606;

// "a//b" -> "a/b", "a\\b" -> "a\b": the box shows one separator at a time.
QString NormalisedPath(QString path) {
  while (path.contains(QStringLiteral("//"))) path.replace(QStringLiteral("//"), QStringLiteral("/"));
  while (path.contains(QStringLiteral("\\\\"))) path.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  return path;
}

}  // namespace

// Only the mode, its texts and its spec are stored here; buttons, layout and lines are made later,
// in OnInitDialog.
CDlgPopup::CDlgPopup(QWidget* parent, int mode, const QString& text1, int value, const QString& text2)
    : CDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_nMode(mode),
      m_strText1(text1),
      m_nValue(value),
      m_strText2(text2),
      m_spec(PopupSpecOf(mode)) {
  // Escape closes nothing; Enter presses OK except over the agreement pages.
  SetKeyPolicy(EscapeKey::Ignored, mode == POPUP_AGREEMENT ? EnterKey::Ignored : EnterKey::Confirms);
  EnableDragAnywhere(true);
  // Qt does not clear the widget before paintEvent, which draws through CMemDC2.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The frame's retry flag follows the last popup; the self-update worker
  // decides by the retry question's own result.
  PopupFrame().SetRetryUpgrade(0);
}

CDlgPopup::~CDlgPopup() = default;

// The button is a child of the dialog and starts hidden; callers place it and show it.
CPngButton* CDlgPopup::MakeButton(int id, UINT image, int frames) {
  auto* button = new CPngButton(this, id);
  button->m_nFrames = frames;
  button->SetImage(image);
  button->hide();
  return button;
}

// ShowTextBoxes builds its boxes from m_lines, so it has to run after FillLines.
bool CDlgPopup::OnInitDialog() {
  LayOut();
  FillLines();
  ShowTextBoxes();
  update();
  return true;
}

void CDlgPopup::LayOut() {
  // OK, Cancel and the option box are made for every mode, before the early return below, so that
  // the agreement and job-error layouts can move, re-image or hide OK and Cancel.
  m_btnOK = MakeButton(IDOK, PopupFaceImage(PopupFace::Ok, 1));
  m_btnCancel = MakeButton(IDCANCEL, PopupFaceImage(PopupFace::Cancel, 1));
  m_chkOption = MakeButton(PopupId::kOption, CheckImage(SkinOf(PopupBrand::Member)), 7);

  if (m_spec.size == PopupSize::None) {
    // No layout: the template's size, nothing drawn but white.
    setFixedSize(kPopupTemplateWidth, kPopupTemplateHeight);
    return;
  }
  m_nBackSkin = SkinOf(m_spec.back);
  m_background = CGdiPlusUtil::LoadPngFromResource(BackgroundImage(m_spec.size, m_nBackSkin));
  // Skin 0 marks a background that did not load; the template size is used instead.
  if (m_background.isNull()) m_nBackSkin = 0;
  const QSize size = m_background.isNull() ? QSize(kPopupTemplateWidth, kPopupTemplateHeight) : m_background.size();
  setFixedSize(size);

  const int firstSkin = SkinOf(m_spec.first);
  std::array<PopupButtonSpec, 3> buttons = m_spec.buttons;
  const bool hasDrive = !PopupFrame().CurrentDriveRoot().isEmpty();
  // For this mode with company "TV", the spec's buttons are replaced by register and
  // register-later buttons.
  if (m_nMode == POPUP_VEHICLE_NOT_REGISTERED && UiFrame().Company() == QLatin1String("TV"))
    buttons = {{{IDOK, PopupFace::Register, 285, 210}, {IDCANCEL, PopupFace::RegisterLater, 390, 210}, {}}};
  if (m_nMode == POPUP_DOWNLOAD_DONE_HELP && hasDrive) buttons = {{{IDOK, PopupFace::Ok, 390, 210}, {}, {}}};

  // Entries with id 0 are empty slots. OK and Cancel reuse the buttons made above, open-folder and
  // help are created here with image 0, and any other id is skipped.
  for (const PopupButtonSpec& b : buttons) {
    if (b.id == 0) continue;
    CPngButton* button = nullptr;
    if (b.id == IDOK) {
      button = m_btnOK;
    } else if (b.id == IDCANCEL) {
      button = m_btnCancel;
    } else if (b.id == PopupId::kOpenFolder) {
      button = m_btnOpenFolder = MakeButton(b.id, 0);
    } else if (b.id == PopupId::kHelp) {
      button = m_btnHelp = MakeButton(b.id, 0);
    } else {
      continue;
    }
    // Every button's face uses the skin of the spec's first brand, not the background's skin.
    button->SetImage(PopupFaceImage(b.face, firstSkin));
    button->MoveTo(b.x, b.y);
    button->show();
  }

  switch (m_nMode) {
    case POPUP_DATA_PATH_CHANGED:
      setMouseTracking(true);  // the hand over the two folder links
      // The data-path mode falls through, so it also shows the option check box.
      [[fallthrough]];
    case POPUP_JOIN_SUGGEST:
      m_chkOption->MoveTo(15, 218);
      m_chkOption->show();
      break;
    case POPUP_CONFIRM_HDD_PATH: {
      const QString path = NormalisedPath(PopupFrame().DataPath());
      // len is the path's CP949 byte length. w is capped at width - 20, so the clamp's upper bound
      // width - 10 - w is never below 10. Example, for a 480-wide popup and a 30-byte path: w =
      // 260 and x = 240 - 75 = 165, inside [10, 210].
      const int len = static_cast<int>(TextCodec::ToCp949(path).size());
      const int w = std::min(8 * len + 20, width() - 20);
      const int x = std::clamp(width() / 2 - 5 * len / 2, 10, width() - 10 - w);
      ShowPathBox(path, QRect(x, 130, w, 30));
      break;
    }
    case POPUP_DOWNLOAD_LOCATION: {
      const QString root = PopupFrame().CurrentDriveRoot();
      // With a target drive the box shows the drive's root; otherwise it shows the data path.
      ShowPathBox(NormalisedPath(root.isEmpty() ? PopupFrame().DataPath() : root), QRect(20, 145, 385, 30));
      m_btnChangeFolder = MakeButton(PopupId::kChangeFolder, kImageChange);
      m_btnChangeFolder->MoveTo(410, 145);
      // With a target drive the box shows the drive and OK only confirms:
      // a card is never made the PC's download folder.
      m_btnChangeFolder->setVisible(root.isEmpty());
      break;
    }
    case POPUP_DOWNLOAD_DONE_HELP:
      if (hasDrive) {
        m_chkDeleteTemp = MakeButton(PopupId::kDeleteTemp, CheckImage(1), 7);
        m_chkDeleteTemp->MoveTo(167, 130);
        // The key defaults to 1, so the delete box starts ticked when the profile has no value.
        m_chkDeleteTemp->SetCheck(
            PopupFrame().Profile().GetInt(QStringLiteral("Settings"), QStringLiteral("DELETE_HDD_AFTER_COPY"), 1) != 0);
        m_chkDeleteTemp->show();
      } else {
        ShowPathBox(NormalisedPath(PopupFrame().DataPath()), QRect(12, 153, 459, 30));
      }
      break;
    case POPUP_AGREEMENT:
      LayOutAgreement();
      break;
    case POPUP_JOB_ERROR_TEXT:
      LayOutJobError();
      break;
    case POPUP_DOWNLOAD_ERROR:
      // m_nDetail is read here, so it takes effect only when it is set before OnInitDialog;
      // details 5 and 6 differ only in the link's height.
      if (m_nDetail == 5 || m_nDetail == 6) {
        m_stcLink = new QLabel(QStringLiteral("[고객센터 웹사이트 바로가기]"), this);
        SetDlgCtrlID(m_stcLink, PopupId::kLink);
        m_stcLink->setFont(UiFont(14));
        m_stcLink->setAttribute(Qt::WA_TranslucentBackground);
        m_stcLink->setCursor(Qt::PointingHandCursor);
        m_stcLink->adjustSize();
        m_stcLink->move(175, m_nDetail == 5 ? 180 : 160);
        // The filter sends the label's clicks to eventFilter, which opens the customer link.
        m_stcLink->installEventFilter(this);
        m_stcLink->show();
      }
      break;
    case POPUP_PW_ERROR_LIMIT: {
      static constexpr UINT kFindPw[] = {582, 1155, 739};
      const int skin = SkinOf(PopupBrand::Member);
      m_btnFindPw = MakeButton(PopupId::kFindPw, kFindPw[skin - 1]);
      m_btnFindPw->MoveTo(205, 160);
      m_btnFindPw->show();
      break;
    }
    default:
      // Help modes are chosen by range, so every mode value from the start guide to the update
      // guide, inclusive, gets the help layout.
      if (m_nMode >= POPUP_HELP_START_GUIDE && m_nMode <= POPUP_HELP_UPDATE_GUIDE) LayOutHelp();
      break;
  }

  if (m_nMode == POPUP_ALREADY_RUNNING) {
    // No task-bar button; another copy of the program looks for this title.
    setWindowFlag(Qt::Tool, true);
    setWindowTitle(QStringLiteral("QRD_ALREADY_RUNNING"));
  } else if (m_nMode == POPUP_AGREEMENT || m_nMode == POPUP_REINSTALL_NOTICE) {
    setWindowTitle(QStringLiteral("Torvi Updater Plus"));
  }
}

void CDlgPopup::ShowTextBoxes() {
  // Only boxed lines become read-only, selectable, transparent text boxes over the background;
  // paintEvent draws the other lines.
  for (const PopupDrawnLine& line : m_lines) {
    if (!line.boxed) continue;
    auto* box = new QTextEdit(this);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setContextMenuPolicy(Qt::NoContextMenu);
    box->viewport()->setAutoFillBackground(false);
    box->setAutoFillBackground(false);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, line.grey ? QColor(0x64, 0x64, 0x64) : QColor(0, 0, 0));
    box->setPalette(palette);
    box->document()->setDocumentMargin(0);
    box->setFont(UiFont(line.px));
    // Rows as the line would be drawn: broken to the width where the line
    // is broken into rows, else one row per line of the text, from the
    // line's top, as high as its rows.
    const bool rows = !line.wrapped.isEmpty() || (line.flags & Qt::TextWordWrap) != 0;
    const QTextOption::WrapMode wrap = rows ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap;
    QTextOption option;
    // Only the horizontal bits of the line's flags apply to the box.
    option.setAlignment(Qt::Alignment(line.flags) & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wrap);
    box->document()->setDefaultTextOption(option);
    box->setWordWrapMode(wrap);
    box->setPlainText(line.text);
    QRect place = line.rect;
    // An unwrapped box keeps its width and shrinks to the text's height, never past the line's
    // rectangle. Example: a 40-high rectangle holding one 17-pixel row gives a 17-high box.
    if (!rows) {
      box->document()->setTextWidth(place.width());
      place.setHeight(std::min(place.height(), int(std::ceil(box->document()->size().height()))));
    }
    box->setGeometry(place);
    box->show();
  }
}

void CDlgPopup::ShowPathBox(const QString& path, const QRect& where) {
  m_pEdit = new CEditCtrl(FALSE);  // white
  m_pEdit->Create(WS_VISIBLE | ES_AUTOHSCROLL | ES_READONLY, where, this, PopupId::kPathBox);
  m_pEdit->ClearHintText();
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(14);
  m_pEdit->SetEditFont(font);
  SetPathBoxText(path);
}

void CDlgPopup::SetPathBoxText(const QString& path) {
  if (!m_pEdit) return;
  m_pEdit->SetText(path);
  // Putting the cursor at 0 shows a long path from its start rather than its end.
  if (m_pEdit->m_edit) m_pEdit->m_edit->setCursorPosition(0);
}

// Empty when this popup has no path box.
QString CDlgPopup::PathBoxText() const { return m_pEdit && m_pEdit->m_edit ? m_pEdit->m_edit->text() : QString(); }

void CDlgPopup::LayOutHelp() {
  m_strHelpUrl = PopupLinkSettings::Load(PopupFrame().Profile()).HelpPage(m_nMode, UiFrame().CompanyCur()).toString();
  // The page shows from its top in (2, 31)-(799, 689), under the title bar
  // of the background; its right edge (where the browser's scroll bar
  // would be) is cut off.
  m_helpClip = new QWidget(this);
  // The pane is 813 wide and sits at x = -1 inside a 798-wide clip, so its right 14 pixels are
  // hidden.
  m_helpClip->setGeometry(2, 31, 798, 658);
  m_web1 = CreatePopupWebPane(m_helpClip);
  SetDlgCtrlID(m_web1, PopupId::kWeb1);
  m_web1->setGeometry(-1, 0, 813, 658);
  m_web1->Navigate(QUrl(m_strHelpUrl));
  m_helpClip->show();
  static constexpr UINT kClose[] = {1134, 653, 748};
  m_btnClose = MakeButton(IDCANCEL, kClose[SkinOf(PopupBrand::SignIn) - 1]);
  m_btnClose->MoveTo(774, 5);
  m_btnClose->show();
}

void CDlgPopup::LayOutAgreement() {
  const QString info = UiFrame().InstallPath() + QStringLiteral("Info/");
  m_web1 = CreatePopupWebPane(this);
  SetDlgCtrlID(m_web1, PopupId::kWeb1);
  // QRect built from two corner points includes both corners: 496 by 99 pixels.
  m_web1->setGeometry(QRect(QPoint(2, 80), QPoint(497, 178)));
  m_web1->Navigate(QUrl::fromLocalFile(info + QStringLiteral("TELV_Agreement1.htm")));
  m_web1->show();
  m_web2 = CreatePopupWebPane(this);
  SetDlgCtrlID(m_web2, PopupId::kWeb2);
  m_web2->setGeometry(QRect(QPoint(2, 260), QPoint(497, 358)));
  m_web2->Navigate(QUrl::fromLocalFile(info + QStringLiteral("TELV_Agreement2.htm")));
  m_web2->show();
  auto option = [this](int id, UINT image, int x, int y) {
    CPngButton* b = MakeButton(id, image, 7);
    b->MoveTo(x, y);
    b->show();
    return b;
  };
  m_optAgree1 = option(PopupId::kAgree1, kImageAgree, 160, 190);
  m_optDisagree1 = option(PopupId::kDisagree1, kImageDisagree, 260, 190);
  m_optAgree2 = option(PopupId::kAgree2, kImageAgree, 160, 370);
  m_optDisagree2 = option(PopupId::kDisagree2, kImageDisagree, 260, 370);
  m_btnCancel->hide();
  // It is called with 4, a value that none of the four option buttons passes (they pass 0 to 3).
  SetConsentChoice(4);
}

void CDlgPopup::LayOutJobError() {
  // Decided once, before the first paint: the marker never shows.
  if (m_bMarkerDone) return;
  m_bMarkerDone = true;
  QString& text = m_strLine[0];
  // With the marker present, Cancel becomes the left-hand Format button and OK shows Close on the
  // right; otherwise "Impossible" is removed and only OK remains.
  if (text.contains(QStringLiteral("NeedFormat"))) {
    m_bNeedFormat = true;
    text.remove(QStringLiteral("NeedFormat"));
    m_btnCancel->SetImage(PopupFaceImage(PopupFace::Format, SkinOf(PopupBrand::Current)));
    m_btnCancel->MoveTo(285, 210);
    m_btnCancel->show();
    m_btnOK->SetImage(PopupFaceImage(PopupFace::Close, 1));
    m_btnOK->MoveTo(390, 210);
  } else {
    text.remove(QStringLiteral("Impossible"));
    m_btnCancel->hide();
  }
}

// False when the popup has no option box.
bool CDlgPopup::IsOptionTicked() const { return m_chkOption && m_chkOption->m_bChecked; }

// The background is drawn first, then every unboxed line, using its wrapped text when it has one.
void CDlgPopup::paintEvent(QPaintEvent*) {
  QPainter paint(this);
  CMemDC2 dc(&paint, rect());
  QPainter& p = dc.Painter();
  if (!m_background.isNull()) p.drawImage(0, 0, m_background);
  p.setRenderHint(QPainter::TextAntialiasing);
  for (const PopupDrawnLine& line : m_lines) {
    // Boxed lines are drawn by their own text box, so drawing them here too would show them twice.
    if (line.boxed) continue;
    p.setFont(UiFont(line.px));
    p.setPen(line.grey ? QColor(0x64, 0x64, 0x64) : QColor(0, 0, 0));
    p.drawText(line.rect, line.flags, line.wrapped.isEmpty() ? line.text : line.wrapped);
  }
  if (m_nMode == POPUP_AGREEMENT) {
    p.setPen(QColor(0x28, 0x28, 0x28));
    // A separator between the two agreement panes, which end at y = 178 and start at y = 260.
    p.drawLine(1, 215, 498, 215);
  }
}

void CDlgPopup::mousePressEvent(QMouseEvent* event) {
  if (m_nMode == POPUP_DATA_PATH_CHANGED && event->button() == Qt::LeftButton) {
    const QPoint pos = event->position().toPoint();
    // The two folder links are fixed rectangles; a click on either opens that folder and does not
    // go on to the base class.
    if (QRect(QPoint(48, 158), QPoint(97, 169)).contains(pos)) {
      OpenExistingFolder(PopupFrame().OldDataPath());
      event->accept();
      return;
    }
    if (QRect(QPoint(305, 158), QPoint(354, 178)).contains(pos)) {
      OpenExistingFolder(PopupFrame().DataPath());
      event->accept();
      return;
    }
  }
  CDialog::mousePressEvent(event);
}

void CDlgPopup::mouseMoveEvent(QMouseEvent* event) {
  if (m_nMode == POPUP_DATA_PATH_CHANGED) {
    const QPoint pos = event->position().toPoint();
    const bool link = QRect(QPoint(48, 158), QPoint(97, 174)).contains(pos) ||
                      QRect(QPoint(305, 158), QPoint(354, 174)).contains(pos);
    // The cursor goes back to an arrow as soon as the mouse leaves both links.
    setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  CDialog::mouseMoveEvent(event);
}

bool CDlgPopup::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_stcLink && m_stcLink) {
    if (event->type() == QEvent::MouseButtonPress) return true;  // no drag from the link
    // Releases are consumed whatever the button, but only a left release opens the link.
    if (event->type() == QEvent::MouseButtonRelease) {
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) OnCustomerLink();
      return true;
    }
  }
  return CDialog::eventFilter(watched, event);
}

void CDlgPopup::closeEvent(QCloseEvent* event) {
  // Qt's close is refused here because CloseByWindowSystem ends the dialog itself, with a result
  // chosen by mode.
  event->ignore();
  CloseByWindowSystem();
}

void CDlgPopup::CloseByWindowSystem() {
  // Closing the window never chooses "format": it is "닫기" there.
  if (m_nMode == POPUP_JOB_ERROR_TEXT && m_bNeedFormat) {
    update();
    // In this state OK carries the Close face and Cancel carries Format, so IDOK is the close
    // result.
    EndDialog(IDOK);
    return;
  }
  OnCancel();
}

void CDlgPopup::OnCancel() {
  update();
  CDialog::OnCancel();
}

LRESULT CDlgPopup::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_CLOSE takes the same path as a Qt close event, so both choose the same result.
  if (message == WM_CLOSE) {
    CloseByWindowSystem();
    return 0;
  }
  // Only button clicks with the listed ids are handled here; all other ids, IDOK and IDCANCEL
  // included, go on to CDialog::WindowProc.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case PopupId::kDeleteTemp: OnDeleteTempClicked(); return 0;
      case PopupId::kAgree1: SetConsentChoice(0); return 0;
      case PopupId::kDisagree1: SetConsentChoice(1); return 0;
      case PopupId::kAgree2: SetConsentChoice(2); return 0;
      case PopupId::kDisagree2: SetConsentChoice(3); return 0;
      case PopupId::kChangeFolder: OnChangeFolder(); return 0;
      case PopupId::kOpenFolder: OnOpenFolder(); return 0;
      case PopupId::kFindPw: OnFindPassword(); return 0;
      case PopupId::kHelp: OnHelp(); return 0;
      case PopupId::kLink: OnCustomerLink(); return 0;
      default: break;
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}
