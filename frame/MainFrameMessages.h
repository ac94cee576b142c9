#pragma once
// The main program's window messages: the numbers the engines, the pages
// and the frame exchange (all WM_USER + n), and the frame's message table.
//
// The engines' numbers are defined with the engines (engine/EngineMessages.h,
// engine/JobMessages.h, engine/DriveMonitor.h, common/WebPost.h); this header
// adds the ones that only the program's windows use and lists every message
// the frame handles, with its handler's name, in one table.
// Numbers only: the table's handlers run on the GUI thread, whichever
// thread posted the message.
#include "common/WebPost.h"
#include "engine/DriveMonitor.h"
#include "engine/EngineMessages.h"
#include "engine/JobMessages.h"
#include "platform/WinTypes.h"
#include "ui/UiMessages.h"  // WM_LIST_REFRESH, WM_EDIT_SUBMIT

// Guest start page -> frame, sent (0, 0): open the service menu.
constexpr UINT WM_OPEN_SERVICE_MENU = WM_USER + 1284;
// Frame -> the wizard's settings step, sent (0, 0): the drives changed.
constexpr UINT WM_STORAGE_CHANGED = WM_USER + 1283;
// Frame -> service menu, posted (0, 0): its own download has finished.
constexpr UINT WM_SERVICE_DOWNLOAD_DONE = WM_USER + 1285;
// Member-server worker -> frame, posted (serial, 0): a refresh's or a
// card match's request has been answered.
constexpr UINT WM_MEMBER_FETCHED = WM_USER + 1295;
// Sign-in worker -> sign-in dialog (0, 0): the sign-in has finished.
constexpr UINT WM_LOGIN_DONE = WM_USER + 7777;

// The frame's timer that OK of the copy-error notice arms (500 ms): it
// gives the copy thread's pending error the answer "retry".
constexpr UINT_PTR kTimerCopyErrorAnswered = 10040;
// The frame's banner timers: the next main-window banner / progress banner,
// each armed with the shown banner's seconds.
constexpr UINT_PTR kTimerBannerMain = 1;
constexpr UINT_PTR kTimerBannerProgress = 2;
// While the job control settles (a stop or a put-back waits for the
// engines, or a stopped job's engines still end), a close and the drive
// changes that came meanwhile wait; this timer looks again every 100 ms.
constexpr UINT_PTR kTimerJobSettled = 3;
constexpr UINT kJobSettledPollMs = 100;

class CMainFrame;

// One row of the frame's message table.
struct FrameMessageEntry {
  UINT message;
  const char* handler;  // the handler's name, for traces
  LRESULT (CMainFrame::*method)(WPARAM wParam, LPARAM lParam);
};

// Every message of the frame's table, in message-number order (WM_CLOSE and
// WM_TIMER included).
extern const FrameMessageEntry kFrameMessages[];
extern const int kFrameMessageCount;
const FrameMessageEntry* FindFrameMessage(UINT message);
