#pragma once
// Messages between the skinned controls and their pages (numbers as the
// program has always used them).
// Numbers only: the controls and their pages live on the GUI thread, and
// every one of these messages is sent or posted there.
#include "platform/WinTypes.h"

// CPngButton -> parent, sent, wParam the button, lParam 0: a background
// for the button's transparent parts. No page answers it; not sent here.
constexpr UINT WM_GET_BUTTON_BACKGROUND = WM_USER + 100;
// CPngProgress -> parent, the same for the progress bar.
constexpr UINT WM_GET_PROGRESS_BACKGROUND = WM_USER + 300;

// CEditCtrl -> parent.
// Sent, wParam the control id, lParam 0: the edit lost the focus (not
// during an Enter sequence).
constexpr UINT WM_EDIT_FOCUS_LOST = WM_USER + 400;
// Sent, wParam the control id, lParam the control's handle: Enter pressed.
constexpr UINT WM_EDIT_ENTER = WM_USER + 401;
// Posted right after WM_EDIT_ENTER, then WM_EDIT_SUBMIT_AFTER; both 0, 0.
constexpr UINT WM_EDIT_SUBMIT = WM_USER + 402;
constexpr UINT WM_EDIT_SUBMIT_AFTER = WM_USER + 403;

// CListWnd -> notify window, sent, wParam the list's tag, lParam 0: a row
// was picked.
constexpr UINT WM_LIST_REFRESH = WM_USER + 3000;
