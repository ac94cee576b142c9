// The daily checks: the event notice and the programs' self-update.
#include <QLoggingCategory>

#include "common/HostSetting.h"
#include "common/WebPost.h"
#include "engine/SelfUpdater.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "server/ServerSettings.h"
#include "tray/TrayDlg.h"

Q_LOGGING_CATEGORY(lcTrayDaily, "kv.tray.daily", QtInfoMsg)

int ParseEventCode(const QString& body) {
  const QStringList fields = body.split(QStringLiteral("#!#"));
  if (fields.size() < 2) return 0;
  const QString t = fields.at(1).trimmed();
  qsizetype end = 0;
  if (end < t.size() && (t[end] == u'-' || t[end] == u'+')) ++end;
  while (end < t.size() && t[end].isDigit()) ++end;
  bool ok = false;
  const long long value = t.left(end).toLongLong(&ok);
  return ok ? int(std::clamp<long long>(value, INT_MIN, INT_MAX)) : 0;
}

int ZELO_CTorviTrayDlg::GetEventCode(const QString& word) {
  const ServerSettings settings = ServerSettings::Load();
  CWebPOST client;
  WebBuffer reply;
  if (!client.Request(settings.updateHost, EventCodePath(word), &reply, 80, QStringLiteral("GET"), FALSE)) return -1;
  return ParseEventCode(TextCodec::FromCp949(reply.data.left(qsizetype(reply.size))));
}

void ZELO_CTorviTrayDlg::CheckEventNotice() {
  const int code = GetEventCode(kEventWord);
  if (code == -1) return;
  CProfile& profile = OwnProfile();
  const int stored = profile.GetInt(kVerInfoSection, kEventCodeKey, 0);
  if (stored == code) return;
  if (stored != 0) {
    // Only the latest notice stays: an earlier one goes first.
    if (m_pNotice) {
      m_pNotice->DestroyWindowLater();
      m_pNotice = nullptr;
    }
    const std::optional<HostSetting> host = HostSetting::Parse(ServerSettings::Load().updateHost);
    auto* notice = new CAniWindow(m_host.MakeNoticeView(nullptr));
    m_pNotice = notice;
    notice->setWindowTitle(kNoticeTitle);
    // A window on its way out may still get a call after this window is
    // gone: the handlers check that it lives.
    std::weak_ptr<bool> alive = m_alive;
    notice->View().external.windowSize = [this, alive](const QList<int>& args) {
      return alive.expired() ? 1 : WindowSizeHandler(args);
    };
    notice->View().external.windowClose = [this, alive] { return alive.expired() ? 1 : WindowCloseHandler(); };
    notice->View().external.windowExec = [this, alive] { return alive.expired() ? 1 : WindowExecHandler(); };
    if (host) {
      const int port = host->MapPort(80);
      notice->Navigate(QStringLiteral("http://") + host->UrlHost() +
                       (port != 80 ? QStringLiteral(":%1").arg(port) : QString()) + kNoticePagePath);
    }
  }
  profile.WriteInt(kVerInfoSection, kEventCodeKey, code);
  profile.Sync();
}

int ZELO_CTorviTrayDlg::WindowSizeHandler(const QList<int>& args) {
  if (args.size() >= 2 && m_pNotice) m_pNotice->ResizeWindow(args.at(0), args.at(1));
  return 1;
}

int ZELO_CTorviTrayDlg::WindowCloseHandler() {
  // The page asks from inside its own call: the window goes once the call
  // has returned.
  if (m_pNotice) {
    m_pNotice->DestroyWindowLater();
    m_pNotice = nullptr;
  }
  return 1;
}

int ZELO_CTorviTrayDlg::WindowExecHandler() {
  if (m_pNotice) RunMainProgram(kRunByTray);
  return 1;
}

void ZELO_CTorviTrayDlg::CheckSelfUpdate() {
  CSelfUpdater updater;
  updater.SetProfile(&MainProfile());
  // No progress window: the tray hands over to its successor itself.
  updater.SetServerUrl(nullptr, m_strProgramFolder);
  BOOL showDialog = FALSE;
  m_nSelfUpdateResult = updater.CheckForUpdate(&showDialog);
  if (m_nSelfUpdateResult != 1) return;
  if (updater.DoUpdate() != 1) {
    qCWarning(lcTrayDaily).noquote() << "self-update failed:" << updater.LastErrorText();
    m_nSelfUpdateResult = 0;
    return;
  }
  // The successor takes the program's names at once; this tray ends.
  m_host.ReleaseInstance();
  m_host.StartProgram(m_strProgramFolder + kTrayProgramFile, {kTrayUpdateArg});
}
