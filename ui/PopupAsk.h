#pragma once
// Questions from worker threads. A popup lives on the GUI thread only, so a
// worker that needs the user's answer hands the question to the GUI thread
// and waits there for the answer or its stop flag:
//
//   // on the sign-in worker
//   const int answer = AskOnGuiThread([] { return CDlgPopup(nullptr, POPUP_LOGIN_WRONG).DoModal(); }, &m_stop);
//
// ask runs on the GUI thread (from its event loop) and returns the popup's
// result. The caller gets that result, or IDCANCEL when the stop flag rose
// first; a question whose asker gave up before the GUI thread reached it is
// not shown at all. Never call it on the GUI thread itself, nor while the
// GUI thread waits for this worker.
#include <atomic>
#include <functional>

int AskOnGuiThread(std::function<int()> ask, const std::atomic<bool>* stop);
