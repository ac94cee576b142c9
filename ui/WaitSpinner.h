#pragma once
// CWaitSpinner: the program's loading animation (the progress step's twelve
// spinner frames, PNG 688-699, one every 75 ms) with an optional short line
// under it, laid over a busy, dimmed window to show that work goes on. It
// takes no input: presses reach what lies under it. GUI thread only.
//
// The owner makes it as a child of the window (or of its dimming overlay),
// places it with CentreIn and deletes it (or its parent) when the work ends;
// it runs from construction to the end.
#include "platform/gui/Wnd.h"

#include <QImage>
#include <QString>

#include <array>

class CWaitSpinner : public CWnd {
  Q_OBJECT

 public:
  static constexpr UINT_PTR kTimerFrame = 1;
  static constexpr UINT kFrameMs = 75;
  static constexpr int kFrameSize = 30;

  CWaitSpinner(QWidget* parent, const QString& text);
  ~CWaitSpinner() override;

  // Centred in area (the parent's coordinates).
  void CentreIn(const QRect& area);
  int Frame() const { return m_nFrame; }
  const QString& Text() const { return m_strText; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<QImage, 12> m_frames;
  QString m_strText;
  int m_nFrame = 0;
};
