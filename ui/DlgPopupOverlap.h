#pragma once
// CDlgPopupOverlap: the notice that several vehicle models share one
// navigation update. Built with (brand code "OV", "TV" or "CV"; kind 70 for
// two models or 71 for three; names 1 to 3; the chosen name); every "*" is
// taken out of the names. Run with DoModal; callers ignore its result.
// GUI thread only.
#include "platform/gui/Dialog.h"

#include <QString>
#include <QStringList>

class CDlgPopupOverlap : public CDialog {
  Q_OBJECT

 public:
  static constexpr int kTwoModels = 70;
  static constexpr int kThreeModels = 71;

  CDlgPopupOverlap(const QString& brand, int kind, const QString& name1, const QString& name2,
                   const QString& name3, const QString& chosen);

  const QString& Brand() const { return m_strBrand; }
  int Kind() const { return m_nKind; }
  // The lines the popup shows.
  QStringList Lines() const;

 protected:
  bool OnInitDialog() override;

 private:
  QString m_strBrand;
  int m_nKind;
  QString m_strName1;
  QString m_strName2;
  QString m_strName3;
  QString m_strChosen;
};
