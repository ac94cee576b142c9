#pragma once
// Placeholder pages of the maker's help host, for the popups' help modes:
// GET /Cproduct/popup/qrd/{start_guide,model_software,usbdvd,install_guide,
// update_guide}.mms on the plain-HTTP listener (the request's port 80).
// Each is a small UTF-8 page that names itself in its title. Call after
// Start() (the routes belong to the plain listener).
#include <QStringList>

class RefServer;

// The five paths, in mode order (100 ... 104).
QStringList HelpPagePaths();
void ServeHelpPages(RefServer& server);
