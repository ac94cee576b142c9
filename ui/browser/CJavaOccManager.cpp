/*
 * Creates control sites for hosted browsers and builds origin lists from a server host setting.
 * Each site gets the manager's dispatch object and its own copy of the bridge origins the manager
 * holds at that moment.
 */
#include "ui/browser/CJavaOccManager.h"

#include "common/HostSetting.h"
#include "ui/browser/CJavaControlSite.h"

CJavaOccManager::CJavaOccManager(CJavaIDispatch* dispatch) : m_dispatch(dispatch) {}

CJavaOccManager::~CJavaOccManager() = default;

CJavaControlSite* CJavaOccManager::CreateSite(CWeb* control) {
  return new CJavaControlSite(control, m_dispatch, m_bridgeOrigins);
}

QList<QUrl> CJavaOccManager::OriginsOfHost(const HostSetting& host) {
  QList<QUrl> origins;
  const auto add = [&](const char* scheme, int port) {
    QUrl url;
    url.setScheme(QString::fromLatin1(scheme));
    url.setHost(host.Host());
    url.setPort(host.MapPort(port));
    // Two mapped ports can come out equal, so an origin already in the list is not added a second
    // time.
    if (!origins.contains(url)) origins.append(url);
  };
  add("http", 80);
  add("https", 443);
  add("https", 444);
  return origins;
}
