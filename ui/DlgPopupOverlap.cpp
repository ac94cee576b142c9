/*
 * Shows which models share one navigation update: the constructor strips stars from the names and
 * fixes the size, OnInitDialog loads the brand's background and OK button, and both Lines and
 * paintEvent rebuild the text from OverlapLines each time, so what is drawn and what Lines reports
 * always match.
 */
#include "DlgPopupOverlap.h"

#include "ui/GdiPlusUtil.h"
#include "ui/MemDC2.h"
#include "ui/PngButton.h"
#include "ui/UiFont.h"

#include <QPainter>

namespace {
// Window size used until a background loads; it stays if the picture is missing.
constexpr int kWidth = 500;
constexpr int kHeight = 250;
const QString kSame = QStringLiteral("동일한 내비게이션 업데이트를 사용하고 있습니다.");

// "%s ..." with the name put in literally.
QString With(const QString& name, const char* rest) { return name + QString::fromUtf8(rest); }
}  // namespace

QList<OverlapLine> OverlapLines(int kind, const QString& name1, const QString& name2, const QString& name3,
                                const QString& name4) {
  if (kind == CDlgPopupOverlap::kThreeModels)
    return {{With(name1, " 차종과"), 47, 18},
            {With(name2, " 차종과"), 73, 18},
            {With(name3, " 차종은"), 99, 18},
            {kSame, 125, 18},
            {With(name4, " 업데이트 다운로드로 이동합니다."), 166, 12}};
  if (kind == CDlgPopupOverlap::kTwoModels)
    return {{With(name1, " 차종과"), 52, 18},
            {With(name2, " 차종은"), 82, 18},
            {kSame, 112, 18},
            {With(name4, " 업데이트 다운로드로 이동합니다."), 152, 12}};
  return {};
}

CDlgPopupOverlap::CDlgPopupOverlap(const QString& brand, int kind, const QString& name1, const QString& name2,
                                   const QString& name3, const QString& chosen)
    : CDialog(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_strBrand(brand),
      m_nKind(kind),
      m_strName{name1, name2, name3, chosen} {
  // Stars are removed once here, so every later build of the lines sees the cleaned names.
  for (QString& name : m_strName) name.remove(QLatin1Char('*'));
  EnableDragAnywhere(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(kWidth, kHeight);
}

CDlgPopupOverlap::~CDlgPopupOverlap() = default;

std::pair<UINT, UINT> CDlgPopupOverlap::ImagesOf(const QString& brand) {
  if (brand == QLatin1String("TV")) return {649, 1136};
  if (brand == QLatin1String("OV")) return {544, 557};
  return {713, 737};
}

bool CDlgPopupOverlap::OnInitDialog() {
  const auto [back, ok] = ImagesOf(m_strBrand);
  m_btnOK = new CPngButton(this, IDOK);
  m_btnOK->SetImage(ok);
  m_btnOK->MoveTo(390, 210);
  m_background = CGdiPlusUtil::LoadPngFromResource(back);
  // The window takes the picture's size; when loading fails, the 500 x 250 size stays and no
  // background is drawn.
  if (!m_background.isNull()) setFixedSize(m_background.size());
  return true;
}

QStringList CDlgPopupOverlap::Lines() const {
  QStringList lines;
  for (const OverlapLine& line : OverlapLines(m_nKind, m_strName[0], m_strName[1], m_strName[2], m_strName[3]))
    lines.append(line.text);
  return lines;
}

void CDlgPopupOverlap::OnOK() {
  update();
  CDialog::OnOK();
}

void CDlgPopupOverlap::OnCancel() {
  update();
  CDialog::OnCancel();
}

void CDlgPopupOverlap::paintEvent(QPaintEvent*) {
  QPainter paint(this);
  CMemDC2 dc(&paint, rect());
  QPainter& p = dc.Painter();
  if (!m_background.isNull()) p.drawImage(0, 0, m_background);
  p.setPen(Qt::black);
  for (const OverlapLine& line : OverlapLines(m_nKind, m_strName[0], m_strName[1], m_strName[2], m_strName[3])) {
    p.setFont(UiFont(line.px));
    // Each line is centred in a box that runs from its y to the window's foot; with no wrap flag,
    // a long name runs past the edges instead of breaking.
    p.drawText(QRect(0, line.y, width(), height() - line.y), Qt::AlignHCenter | Qt::AlignTop, line.text);
  }
}
