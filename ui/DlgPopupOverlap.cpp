#include "ui/DlgPopupOverlap.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString WithoutStars(QString name) { return name.remove(u'*'); }
}  // namespace

CDlgPopupOverlap::CDlgPopupOverlap(const QString& brand, int kind, const QString& name1, const QString& name2,
                                   const QString& name3, const QString& chosen)
    : m_strBrand(brand),
      m_nKind(kind),
      m_strName1(WithoutStars(name1)),
      m_strName2(WithoutStars(name2)),
      m_strName3(WithoutStars(name3)),
      m_strChosen(WithoutStars(chosen)) {}

QStringList CDlgPopupOverlap::Lines() const {
  QStringList lines{QStringLiteral("%1 차종과").arg(m_strName1)};
  if (m_nKind == kThreeModels) lines << QStringLiteral("%1 차종과").arg(m_strName2);
  lines << QStringLiteral("%1 차종은").arg(m_nKind == kThreeModels ? m_strName3 : m_strName2)
        << QStringLiteral("동일한 내비게이션 업데이트를 사용하고 있습니다.")
        << QStringLiteral("%1 업데이트 다운로드로 이동합니다.").arg(m_strChosen);
  return lines;
}

bool CDlgPopupOverlap::OnInitDialog() {
  auto* layout = new QVBoxLayout(this);
  for (const QString& line : Lines()) layout->addWidget(new QLabel(line, this));
  auto* ok = new QPushButton(QStringLiteral("확인"), this);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  layout->addWidget(ok);
  return true;
}
