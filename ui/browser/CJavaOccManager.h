#pragma once
// The control-site factory an application installs (CJavaWinApp::
// EnableControlContainer) so that every hosted browser created afterwards
// gets a CJavaControlSite. Without one, hosted browsers keep the browser's
// own behaviour. GUI thread only.
#include <QList>
#include <QUrl>

class CJavaControlSite;
class CJavaIDispatch;
class CWeb;
class HostSetting;

class CJavaOccManager {
 public:
  // dispatch: window.external of the sites this manager creates.
  explicit CJavaOccManager(CJavaIDispatch* dispatch);
  virtual ~CJavaOccManager();
  CJavaOccManager(const CJavaOccManager&) = delete;
  CJavaOccManager& operator=(const CJavaOccManager&) = delete;

  // A new site for control, owned by control.
  virtual CJavaControlSite* CreateSite(CWeb* control);

  // Origins whose top-level pages get window.external (none by default).
  void SetBridgeOrigins(const QList<QUrl>& origins) { m_bridgeOrigins = origins; }
  const QList<QUrl>& BridgeOrigins() const { return m_bridgeOrigins; }

  // The origins of a server host setting: plain HTTP on its port 80 and
  // HTTPS on its ports 443 and 444, each mapped as the setting maps it.
  static QList<QUrl> OriginsOfHost(const HostSetting& host);

 private:
  CJavaIDispatch* m_dispatch;
  QList<QUrl> m_bridgeOrigins;
};
