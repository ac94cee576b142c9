#pragma once
// CWaitCursor: the wait cursor for the life of the object (the rest of a
// call). Does nothing in a program without a GUI application. GUI thread
// only.
#include <QCoreApplication>
#include <QGuiApplication>

class CWaitCursor {
 public:
  CWaitCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      m_set = true;
    }
  }
  ~CWaitCursor() {
    if (m_set) QGuiApplication::restoreOverrideCursor();
  }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  bool m_set = false;
};
