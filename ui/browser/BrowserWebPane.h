#pragma once
// The toolkit's web panes in a browser view: the popups' panes (PopupWebPane
// with a page in it) and the hosted panes of the program's own windows
// (HostedWebPane in the hosted browser CWeb, with its control site).
// InstallBrowserWebPanes makes them the panes the toolkit creates;
// CJavaWinApp installs them for the programs, and a program or test that
// runs the windows on a plain QApplication and wants real pages calls it
// itself. GUI thread only.

// Sets the browser panes as the toolkit's default (SetBrowserWebPaneFactory,
// SetBrowserHostedWebPaneFactory).
void InstallBrowserWebPanes();
