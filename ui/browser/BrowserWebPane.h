#pragma once
// The popups' web panes in a browser view (the toolkit's PopupWebPane with
// a page in it). InstallBrowserWebPanes makes them the panes the popups
// create; CJavaWinApp installs them for the programs, and a program or test
// that runs the popups on a plain QApplication and wants real pages calls
// it itself. GUI thread only.

// Sets the browser panes as the toolkit's default (SetBrowserWebPaneFactory).
void InstallBrowserWebPanes();
