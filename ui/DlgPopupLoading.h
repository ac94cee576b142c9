#pragma once
// CDlgPopupLoading: the modeless wait window shown while an inserted card is
// read and the member server is asked ("SD카드 정보를 읽어오는 중입니다." /
// "잠시만 기다려주세요."). A borderless, topmost brand picture without
// buttons or task-bar button, which no key closes, unless its owner lets
// the user leave the wait (SetLeaveRequest).
//
// Its owner makes it with new, calls Create(), shows it and CenterWindow(),
// and when the work is done sends it WM_CLOSE (or closes it) and deletes it
// (deleteLater, or DestroyWindowLater from its own handlers). It never
// closes itself. The owner keeps the page under it dimmed or disabled
// meanwhile. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QString>

#include <functional>

class CDlgPopupLoading : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgPopupLoading(QWidget* parent = nullptr);
  ~CDlgPopupLoading() override;

  // Centres the window on its owner when the owner is shown, else on the
  // owner's screen (the primary screen without an owner).
  void CenterWindow();

  // The PNG resource of a brand code (compared without regard to case):
  // "TV" 673, "OV" 672, anything else 711.
  static UINT BackgroundOf(const QString& brand);
  UINT BackgroundId() const { return m_nBackground; }
  QStringList Lines() const;

  // A wait the user may leave: Escape and the window system's close (title
  // bar, Alt+F4) call request instead, and the window stays until its
  // owner closes it. The owner's WM_CLOSE still closes it.
  void SetLeaveRequest(std::function<void()> request);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  UINT m_nBackground = 0;
  QImage m_background;
  std::function<void()> m_leaveRequest;
};
