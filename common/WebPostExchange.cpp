// CWebPOST's request targets (a host setting with port and path, or a whole
// address), the extra CA file's trust and the pause a stop flag cuts short.
// Called on the thread of the request, download or upload.
#include "common/WebPostExchange.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <thread>

#include "common/HostSetting.h"
#include "common/UrlCodec.h"

namespace WebPostCurl {

std::optional<Target> TargetFor(const QString& hostSetting, int port, bool tls,
                                const QString& path) {
  const std::optional<HostSetting> host = HostSetting::Parse(hostSetting.trimmed());
  if (!host) return std::nullopt;
  const int realPort = host->MapPort(port);
  if (realPort <= 0 || realPort > 65535) return std::nullopt;
  QString p = path;
  if (!p.startsWith(u'/')) p.prepend(u'/');
  Target t;
  t.tls = tls;
  t.host = host->Host();
  t.url = (tls ? QByteArrayLiteral("https://") : QByteArrayLiteral("http://")) +
          host->UrlHost().toUtf8() + ':' + QByteArray::number(realPort) +
          UrlEncode(p, 0).toLatin1();
  return t;
}

// An address from a caller or from server data: the scheme, host and port
// stay as they are (the host part may be a host setting with a port map);
// only the path and query are escaped.
std::optional<Target> TargetForAddress(const QString& address) {
  const QString a = address.trimmed();
  const qsizetype sep = a.indexOf(u"://");
  if (sep <= 0) return std::nullopt;
  const QString scheme = a.left(sep).toLower();
  bool tls = false;
  int defaultPort = 80;
  if (scheme == u"https") {
    tls = true;
    defaultPort = 443;
  } else if (scheme != u"http") {
    return std::nullopt;
  }
  const QString rest = a.mid(sep + 3);
  qsizetype end = rest.size();
  for (QChar c : {QChar(u'/'), QChar(u'?'), QChar(u'#')}) {
    const qsizetype i = rest.indexOf(c);
    if (i >= 0 && i < end) end = i;
  }
  const QString authority = rest.left(end);
  QString path = rest.mid(end);
  if (path.isEmpty()) path = QStringLiteral("/");
  if (!path.startsWith(u'/')) path.prepend(u'/');
  const std::optional<HostSetting> host = HostSetting::Parse(authority);
  if (!host) return std::nullopt;
  const int port = host->MapPort(defaultPort);
  if (port <= 0 || port > 65535) return std::nullopt;
  Target t;
  t.tls = tls;
  t.host = host->Host();
  t.url = scheme.toLatin1() + "://" + host->UrlHost().toUtf8() + ':' + QByteArray::number(port) +
          UrlEncode(path, 0).toLatin1();
  return t;
}

CURLcode AddExtraCa(CURL*, void* sslctx, void* userp) {
  const auto* path = static_cast<const QByteArray*>(userp);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  // The file only adds trust: one that cannot be read adds none.
  if (store == nullptr || X509_STORE_load_file(store, path->constData()) != 1) {
    qCWarning(lcWeb) << "the extra CA file could not be read";
  }
  return CURLE_OK;
}

// Sleeps for ms milliseconds unless the client's or the caller's stop flag
// is raised first (checked every 10 ms). False when stopped.
bool SleepUnlessStopped(int ms, const CWebPOST& web) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (web.StopRequested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !web.StopRequested();
}

}  // namespace WebPostCurl
