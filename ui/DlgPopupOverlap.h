#pragma once
// CDlgPopupOverlap: the notice that the inserted card's model shares its
// navigation update with one other model (kind 70) or two (kind 71), and
// which model's download follows. Built with (brand code, kind, names 1 to
// 3, the name whose download follows) and no parent; every "*" is taken out
// of the names. Run with DoModal; callers go on the same way whatever it
// returns. One OK; Enter is OK, Escape closes. A topmost borderless window
// that is dragged by a press anywhere. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// One line of the notice: its text, the top y and the font size.
struct OverlapLine {
  QString text;
  int y = 0;
  int px = 18;
};

// The lines of a kind for the names (stars already removed): kind 71 names
// three models, kind 70 two (name 3 unused); other kinds have none. Names
// go in as they are ("%" stays "%").
QList<OverlapLine> OverlapLines(int kind, const QString& name1, const QString& name2, const QString& name3,
                                const QString& name4);

class CPngButton;

class CDlgPopupOverlap : public CDialog {
  Q_OBJECT

 public:
  static constexpr int kTwoModels = 70;
  static constexpr int kThreeModels = 71;

  CDlgPopupOverlap(const QString& brand, int kind, const QString& name1, const QString& name2,
                   const QString& name3, const QString& chosen);
  ~CDlgPopupOverlap() override;

  const QString& Brand() const { return m_strBrand; }
  int Kind() const { return m_nKind; }
  // The lines the popup shows.
  QStringList Lines() const;
  // Background and OK pictures of a brand code (compared exactly): "TV"
  // 649 / 1136, "OV" 544 / 557, anything else 713 / 737.
  static std::pair<UINT, UINT> ImagesOf(const QString& brand);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_strBrand;
  int m_nKind;
  QString m_strName[4];
  QImage m_background;
  CPngButton* m_btnOK = nullptr;
};
