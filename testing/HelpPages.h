#pragma once
// Sample pages of the maker's help host, for the popups' help modes:
// GET /Cproduct/popup/qrd/{start_guide,model_software,usbdvd,install_guide,
// update_guide}.mms on the plain-HTTP listener (the request's port 80).
// Each is a short Korean page in UTF-8 of this project's own, headed
// "도움말", with the brand sections the popups' fragments name ("nav1" to
// "nav3") where a mode asks for one. Call after Start() (the routes belong
// to the plain listener).
#include <QString>
#include <QStringList>

class RefServer;

// The five paths, in mode order (100 ... 104).
QStringList HelpPagePaths();
// The title of the page at path ("설치 가이드 (샘플)"); empty for another path.
QString HelpPageTitle(const QString& path);
void ServeHelpPages(RefServer& server);
