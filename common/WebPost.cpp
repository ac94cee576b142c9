#include "common/WebPost.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/HostSetting.h"
#include "common/PathText.h"
#include "common/TelvCipher.h"
#include "common/UrlCodec.h"
#include "platform/Connectivity.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"

Q_LOGGING_CATEGORY(lcWeb, "kv.web", QtWarningMsg)

namespace {
using Clock = std::chrono::steady_clock;

constexpr char kUserAgent[] = "WEBPOST AGENT";
constexpr qsizetype kPieceBytes = 40960;
// libcurl reads the socket in larger blocks; the file still gets 40,960-byte
// pieces.
constexpr long kReceiveBufferBytes = 256 * 1024;
// Replies read into memory are small (descriptions, version files, server
// answers); anything larger than this is refused rather than held.
constexpr qint64 kMaxReplyBytes = qint64(64) << 20;
constexpr int kDownloadAttempts = 5;
// Progress goes out after a piece when this long has passed since the last
// report of the transfer, and always after its last piece. Receivers show at
// most a few updates a second; a message for every piece of a fast transfer
// would only keep their thread busy.
constexpr std::chrono::milliseconds kProgressInterval{20};
constexpr int kReopenPauseMs = 100;
constexpr char kFormContentType[] = "Content-Type: application/x-www-form-urlencoded";
constexpr char kZipContentType[] = "application/x-zip-compressed";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsErrorStatus(long status) { return status == 0 || (status >= 400 && status <= 599); }
bool Is2xx(long status) { return status / 100 == 2; }

// The request target of a host setting, port and path.
struct Target {
  QByteArray url;   // scheme://host:port + escaped path (no form yet)
  QString host;     // for the connection check
  bool tls = false;
};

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

// Why a transfer was ended by us rather than by libcurl.
enum class Abort { None, Stopped, Stalled, Refused, TooLarge, Enough };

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

// One libcurl exchange: the handle, its header list and the state its
// callbacks share. Created per transfer and never shared between threads.
class Exchange {
 public:
  Exchange() {
    GlobalInit();
    m_curl = curl_easy_init();
  }
  ~Exchange() {
    if (m_curl) curl_easy_cleanup(m_curl);
    if (m_headers) curl_slist_free_all(m_headers);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool Ok() const { return m_curl != nullptr; }
  CURL* Handle() const { return m_curl; }

  // Options every exchange shares. tls decides where a redirect may lead;
  // the client's stop flags and its low-speed limit end the transfer.
  void Setup(const QByteArray& url, bool tls, const QByteArray& caFile, int connectMs,
             int noDataMs, const CWebPOST* client) {
    m_url = url;
    m_caFile = caFile;
    m_client = client;
    m_noData = std::chrono::milliseconds(noDataMs);
    if (client != nullptr) {
      const WebTimeouts& t = client->Timeouts();
      if (t.lowSpeedBytesPerSecond > 0 && t.lowSpeedWindowMs > 0) {
        m_lowSpeedWindow = std::chrono::milliseconds(t.lowSpeedWindowMs);
        m_lowSpeedBytes = curl_off_t(t.lowSpeedBytesPerSecond) * t.lowSpeedWindowMs / 1000;
      }
    }
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(m_curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, tls ? "https" : "http,https");
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.isEmpty()) {
      curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
      curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_DATA, &m_caFile);
    }
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Exchange::OnWrite);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    AddHeader("Accept: */*");
    // No "100-continue" round trip: the servers never asked for one.
    AddHeader("Expect:");
  }

  void AddHeader(const QByteArray& line) {
    m_headers = curl_slist_append(m_headers, line.constData());
  }

  // Body bytes go here; return false to end the transfer (set m_abort first).
  std::function<bool(const char*, size_t)> onBody;
  // Upload bytes come from here: bytes written, 0 at the end, or
  // CURL_READFUNC_ABORT.
  std::function<size_t(char*, size_t)> onRead;

  void UseReader(curl_off_t size) {
    curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
    curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, &Exchange::OnRead);
    curl_easy_setopt(m_curl, CURLOPT_READDATA, this);
  }

  CURLcode Perform() {
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
    m_lastData = Clock::now();
    return curl_easy_perform(m_curl);
  }

  long Status() const {
    long status = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  // -1 when the reply announced no length.
  qint64 ContentLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
      return -1;
    }
    return length;
  }

  Abort abort = Abort::None;
  Clock::time_point LastData() const { return m_lastData; }

  // The transfer ends (as stalled) at this point in time, however the data
  // come in.
  void SetDeadline(Clock::time_point deadline) {
    m_deadline = deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, long(std::clamp<std::int64_t>(left, 1, LONG_MAX)));
  }

  bool StopRequested() const { return m_client != nullptr && m_client->StopRequested(); }
  // Whether the request went out (a reply that then failed came from the server).
  bool RequestSent() const {
    long size = 0;
    return curl_easy_getinfo(m_curl, CURLINFO_REQUEST_SIZE, &size) == CURLE_OK && size > 0;
  }

 private:
  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const size_t n = size * count;
    self->m_lastData = Clock::now();
    if (self->StopRequested()) {
      self->abort = Abort::Stopped;
      return CURL_WRITEFUNC_ERROR;
    }
    if (self->onBody && !self->onBody(data, n)) return CURL_WRITEFUNC_ERROR;
    return n;
  }

  static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    if (self->StopRequested()) {
      self->abort = Abort::Stopped;
      return CURL_READFUNC_ABORT;
    }
    return self->onRead ? self->onRead(buffer, size * count) : 0;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
    auto* self = static_cast<Exchange*>(user);
    if (self->StopRequested()) {
      self->abort = Abort::Stopped;
      return 1;
    }
    const Clock::time_point now = Clock::now();
    if (self->m_deadline && now >= *self->m_deadline) {
      self->abort = Abort::Stalled;
      return 1;
    }
    if (dlNow != self->m_dlNow || ulNow != self->m_ulNow) {
      self->m_dlNow = dlNow;
      self->m_ulNow = ulNow;
      self->m_lastData = now;
    } else if (now - self->m_lastData > self->m_noData) {
      self->abort = Abort::Stalled;
      return 1;
    }
    if (self->TooSlow(now, dlNow + ulNow)) {
      self->abort = Abort::Stalled;
      return 1;
    }
    return 0;
  }

  // The low-speed limit: windows start at the first byte moved; a window
  // that moved fewer bytes than the limit ends the transfer.
  bool TooSlow(Clock::time_point now, curl_off_t moved) {
    if (m_lowSpeedBytes <= 0 || moved <= 0) return false;
    if (!m_windowOpen) {
      m_windowOpen = true;
      m_windowStart = now;
      m_windowBytes = moved;
      return false;
    }
    if (now - m_windowStart < m_lowSpeedWindow) return false;
    if (moved - m_windowBytes < m_lowSpeedBytes) return true;
    m_windowStart = now;
    m_windowBytes = moved;
    return false;
  }

  CURL* m_curl = nullptr;
  curl_slist* m_headers = nullptr;
  QByteArray m_url;
  QByteArray m_caFile;
  const CWebPOST* m_client = nullptr;
  std::chrono::milliseconds m_noData{60000};
  std::chrono::milliseconds m_lowSpeedWindow{0};
  curl_off_t m_lowSpeedBytes = 0;
  bool m_windowOpen = false;
  Clock::time_point m_windowStart;
  curl_off_t m_windowBytes = 0;
  Clock::time_point m_lastData;
  std::optional<Clock::time_point> m_deadline;
  curl_off_t m_dlNow = 0;
  curl_off_t m_ulNow = 0;
};

// Errors that mean the connection broke after it was made: the transfer is
// started again from the first byte.
bool IsConnectionAbort(CURLcode code) {
  return code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_PARTIAL_FILE ||
         code == CURLE_GOT_NOTHING;
}

void Post(const DownloadStatus& status, UINT msg, WPARAM w, LPARAM l) {
  const HWND window = status.window.load();
  if (window != nullptr) PostMessageA(window, msg, w, l);
}

// How one download attempt ended.
struct AttemptResult {
  enum Kind { Complete, BadStatus, Aborted, ConnectFailed, Stalled, Stopped, FileError, TooLarge, Failed };
  Kind kind = Failed;
  CURLcode code = CURLE_OK;  // libcurl's result
  long verify = X509_V_OK;   // the certificate check's result, for a TLS failure
  long status = 0;
  qint64 length = -1;     // announced length, -1 when none
  std::uint64_t received = 0;
  std::uint32_t crc = 0;  // CRC-32 of the bytes written, when PieceHooks::crc asked for it
  bool fileCreated = false;
  Clock::time_point lastData;
};

// What a download does when it reports a piece it wrote, and when data start.
struct PieceHooks {
  std::function<void(std::uint64_t received)> afterPiece;
  // After every piece written, unthrottled, with the attempt's bytes so far.
  std::function<void(std::uint64_t received)> onWritten;
  std::function<void()> onFirstData;
  bool crc = false;  // compute AttemptResult::crc while writing
};

// One request of a download: checks the status and the announced length at
// the first body byte, then creates the file and writes the body in
// 40,960-byte pieces. More than maxBytes, announced or sent, ends it.
AttemptResult DownloadAttempt(const Target& target, const QString& localPath,
                              const QByteArray& caFile, const CWebPOST& web, int noDataMs,
                              std::uint64_t maxBytes, const PieceHooks& hooks,
                              std::optional<Clock::time_point> deadline = std::nullopt) {
  AttemptResult r;
  Exchange ex;
  if (!ex.Ok()) return r;
  ex.Setup(target.url, target.tls, caFile, web.Timeouts().connectMs, noDataMs, &web);
  if (deadline) ex.SetDeadline(*deadline);
  curl_easy_setopt(ex.Handle(), CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

  QFile file(localPath);
  QByteArray piece;
  Clock::time_point lastReport{};
  bool reportPending = false;
  auto report = [&](bool last) {
    if (!hooks.afterPiece) return;
    const Clock::time_point now = Clock::now();
    if (last || now - lastReport >= kProgressInterval) {
      hooks.afterPiece(r.received);
      lastReport = now;
      reportPending = false;
    } else {
      reportPending = true;
    }
  };
  uLong crc = crc32(0L, Z_NULL, 0);
  auto writePiece = [&](const char* data, qsizetype size) -> bool {
    if (file.write(data, size) != size) {
      ex.abort = Abort::Refused;
      r.kind = AttemptResult::FileError;
      return false;
    }
    if (hooks.crc) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<size_t>(size));
    r.received += static_cast<std::uint64_t>(size);
    if (hooks.onWritten) hooks.onWritten(r.received);
    if (web.StopRequested()) {
      ex.abort = Abort::Stopped;
      return false;
    }
    report(r.length >= 0 && r.received >= std::uint64_t(r.length));
    return true;
  };
  auto flush = [&]() -> bool {
    if (piece.isEmpty()) return true;
    const bool ok = writePiece(piece.constData(), piece.size());
    piece.clear();
    return ok;
  };
  auto openFile = [&]() -> bool {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
      r.kind = AttemptResult::FileError;
      return false;
    }
    r.fileCreated = true;
    piece.reserve(kPieceBytes);
    return true;
  };

  std::uint64_t bodyBytes = 0;
  auto tooLarge = [&]() {
    ex.abort = Abort::Refused;
    r.kind = AttemptResult::TooLarge;
    qCWarning(lcWeb) << "download refused: larger than" << maxBytes << "bytes";
    return false;
  };
  ex.onBody = [&](const char* data, size_t n) -> bool {
    if (!r.fileCreated) {
      r.status = ex.Status();
      r.length = ex.ContentLength();
      if (!Is2xx(r.status)) {
        ex.abort = Abort::Refused;
        r.kind = AttemptResult::BadStatus;
        return false;
      }
      if (r.length >= 0 && std::uint64_t(r.length) > maxBytes) return tooLarge();
      if (!openFile()) {
        ex.abort = Abort::Refused;
        return false;
      }
      if (hooks.onFirstData) hooks.onFirstData();
    }
    bodyBytes += n;
    if (bodyBytes > maxBytes) return tooLarge();
    while (n > 0) {
      if (piece.isEmpty() && n >= size_t(kPieceBytes)) {
        // A whole piece straight from libcurl's buffer.
        if (!writePiece(data, kPieceBytes)) return false;
        data += kPieceBytes;
        n -= size_t(kPieceBytes);
        continue;
      }
      const qsizetype take = std::min<qsizetype>(kPieceBytes - piece.size(), qsizetype(n));
      piece.append(data, take);
      data += take;
      n -= size_t(take);
      if (piece.size() == kPieceBytes && !flush()) return false;
    }
    return true;
  };

  const CURLcode code = ex.Perform();
  r.lastData = ex.LastData();
  if (ex.abort != Abort::None) {
    if (ex.abort == Abort::Stopped) r.kind = AttemptResult::Stopped;
    if (ex.abort == Abort::Stalled) r.kind = AttemptResult::Stalled;
    // Refused: kind already says why.
    return r;
  }
  if (code == CURLE_OK) {
    r.status = ex.Status();
    r.length = ex.ContentLength();
    if (!Is2xx(r.status)) {
      r.kind = AttemptResult::BadStatus;
      return r;
    }
    if (!flush()) {
      if (ex.abort == Abort::Stopped) r.kind = AttemptResult::Stopped;
      return r;
    }
    if (reportPending) report(true);
    r.crc = static_cast<std::uint32_t>(crc);
    r.kind = AttemptResult::Complete;
    return r;
  }
  r.code = code;
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) {
    curl_easy_getinfo(ex.Handle(), CURLINFO_SSL_VERIFYRESULT, &r.verify);
  }
  if (IsConnectionAbort(code)) {
    r.kind = AttemptResult::Aborted;
  } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
             code == CURLE_OPERATION_TIMEDOUT) {
    r.kind = AttemptResult::ConnectFailed;
  } else {
    r.kind = AttemptResult::Failed;
  }
  qCDebug(lcWeb) << "download attempt ended:" << curl_easy_strerror(code);
  return r;
}

// Why a certificate was refused, from the check's result.
QString CertificateFailureText(long verify) {
  switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QStringLiteral("서버 인증서의 유효기간이 만료되었습니다.");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("서버 인증서의 유효기간이 아직 시작되지 않았습니다. PC의 날짜와 시간을 확인해 주세요.");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return QStringLiteral("서버 인증서의 발급 기관을 신뢰할 수 없습니다.");
    // The chain was sound and libcurl's own check of the name refused it
    // (the result then stays as it was before the check: 0, or 1 as
    // libcurl starts it).
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return QStringLiteral("서버 인증서의 이름이 서버 주소와 다릅니다.");
    default:
      return QStringLiteral("서버 인증서를 확인할 수 없습니다. (%1)")
          .arg(QString::fromUtf8(X509_verify_cert_error_string(verify)));
  }
}

// Why an attempt failed, in the user's words; empty when a stop ended it.
QString AttemptFailureText(const AttemptResult& r) {
  switch (r.kind) {
    case AttemptResult::Complete:
      return QStringLiteral("서버가 알린 크기만큼 받지 못했습니다.");
    case AttemptResult::BadStatus:
      return QStringLiteral("서버 응답 오류 (HTTP %1)").arg(r.status);
    case AttemptResult::Aborted:
      return QStringLiteral("서버와의 연결이 끊어졌습니다.");
    case AttemptResult::Stalled:
      return QStringLiteral("서버 응답 시간이 초과되었습니다.");
    case AttemptResult::Stopped:
      return {};
    case AttemptResult::FileError:
      return QStringLiteral("받은 파일을 PC에 저장할 수 없습니다.");
    case AttemptResult::TooLarge:
      return QStringLiteral("파일이 허용된 크기보다 큽니다.");
    case AttemptResult::ConnectFailed:
    case AttemptResult::Failed:
      break;
  }
  switch (r.code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return CertificateFailureText(r.verify);
    case CURLE_SSL_CONNECT_ERROR:
      if (r.verify != X509_V_OK && r.verify != X509_V_ERR_UNSPECIFIED) return CertificateFailureText(r.verify);
      return QStringLiteral("서버와 보안 연결(TLS)을 맺을 수 없습니다.");
    case CURLE_COULDNT_RESOLVE_HOST:
      return QStringLiteral("서버 주소를 찾을 수 없습니다.");
    case CURLE_COULDNT_CONNECT:
      return QStringLiteral("서버에 연결할 수 없습니다.");
    case CURLE_OPERATION_TIMEDOUT:
      return QStringLiteral("서버 응답 시간이 초과되었습니다.");
    case CURLE_OK:
      return QStringLiteral("다운로드를 시작할 수 없습니다.");
    default:
      return QStringLiteral("통신 오류: %1").arg(QString::fromUtf8(curl_easy_strerror(r.code)));
  }
}

// Prepares the local path: "\" to "/", its folder created.
QString PrepareLocalPath(const QString& localPath) {
  const QString path = PathText::Slashed(localPath);
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash > 0) CWebPOST::MakeFolders(path.left(slash));
  return path;
}

void RemovePartial(const QString& path, bool created) {
  if (created) QFile::remove(path);
}

// After an attempt that did not complete: a broken connection is opened
// again (the next request writes the file from its start; this counts as
// an attempt), and a failed reopen is tried again while the last data is
// younger than noDataMs. False when the download ends here, or when a stop
// flag is raised during the pause.
bool ReopenAfter(const AttemptResult& r, bool& reconnecting, int& attempts, Clock::time_point lastData,
                 int noDataMs, const CWebPOST& web) {
  if (r.kind == AttemptResult::Aborted) {
    reconnecting = true;
    ++attempts;
    return SleepUnlessStopped(kReopenPauseMs, web);
  }
  if (r.kind == AttemptResult::ConnectFailed && reconnecting &&
      Clock::now() - lastData < std::chrono::milliseconds(noDataMs)) {
    return SleepUnlessStopped(kReopenPauseMs, web);
  }
  return false;
}

// What a download makes of an attempt that completed.
enum class Completed {
  kDone,   // the download succeeded
  kRetry,  // counts as an attempt; the next one starts over
  kFail,   // the download failed
};

// One download's attempts, at most kDownloadAttempts while no stop is
// requested: a completed attempt goes to onComplete (which may set
// *created when it makes the file itself); an aborted one to onAborted
// first; broken connections are reopened as ReopenAfter says. A deadline
// bounds the whole download, its attempts together. The partial file is
// removed when the download fails.
bool RunDownloadAttempts(const Target& target, const QString& path, const QByteArray& ca, const CWebPOST& web,
                         int noDataMs, std::uint64_t maxBytes, const PieceHooks& hooks,
                         const std::function<Completed(const AttemptResult& r, bool* created)>& onComplete,
                         const std::function<void()>& onAborted,
                         std::optional<Clock::time_point> deadline = std::nullopt, QString* why = nullptr) {
  bool reconnecting = false;
  Clock::time_point lastData = Clock::now();
  bool created = false;
  int attempts = 0;
  QString failure = QStringLiteral("서버 응답 시간이 초과되었습니다.");  // a deadline that passed before any attempt
  while (attempts < kDownloadAttempts && !web.StopRequested() && (!deadline || Clock::now() < *deadline)) {
    const AttemptResult r = DownloadAttempt(target, path, ca, web, noDataMs, maxBytes, hooks, deadline);
    created = created || r.fileCreated;
    if (r.fileCreated) lastData = r.lastData;
    failure = AttemptFailureText(r);
    if (r.kind == AttemptResult::Complete) {
      const Completed next = onComplete(r, &created);
      if (next == Completed::kDone) return true;
      if (next == Completed::kFail) break;
      ++attempts;
      continue;
    }
    if (r.kind == AttemptResult::Aborted && onAborted) onAborted();
    if (ReopenAfter(r, reconnecting, attempts, lastData, noDataMs, web)) continue;
    break;
  }
  RemovePartial(path, created);
  if (why != nullptr) *why = web.StopRequested() ? QString() : failure;
  return false;
}
}  // namespace

// ---------------------------------------------------------------------------

BOOL FreeWebBuffer(WebBuffer** buffer) {
  if (buffer != nullptr && *buffer != nullptr) {
    delete *buffer;
    *buffer = nullptr;
  }
  return TRUE;
}

CWebPOST::CWebPOST() : m_replyLimit(kMaxReplyBytes) {}

void CWebPOST::SetReplyLimit(qint64 bytes) { m_replyLimit = std::clamp<qint64>(bytes, 0, kMaxReplyBytes); }

std::int64_t DownloadDeadlineMs(const WebTimeouts& timeouts, std::uint64_t maxBytes, FileDeadline kind) {
  const QString section = QStringLiteral("Settings");
  std::int64_t smallMs = timeouts.smallFileTotalMs;
  if (smallMs < 0) {
    smallMs = CProfile().GetInt(section, QStringLiteral("SmallFileDeadlineMs"), timeouts.requestTotalMs);
  }
  if (smallMs <= 0) return 0;
  if (kind == FileDeadline::Small) return smallMs;
  std::int64_t rate = timeouts.largeFileBytesPerSecond;
  if (rate < 0) rate = CProfile().GetInt(section, QStringLiteral("LargeFileMinRate"), timeouts.lowSpeedBytesPerSecond);
  if (rate <= 0) return 0;
  // At most a year: the figure only has to end a transfer that never would.
  constexpr std::uint64_t kYearMs = std::uint64_t(365) * 24 * 3600 * 1000;
  const std::uint64_t scaled = std::min<std::uint64_t>(maxBytes / std::uint64_t(rate), kYearMs / 1000) * 1000;
  return std::max<std::int64_t>(smallMs, std::int64_t(scaled));
}

CWebPOST::~CWebPOST() { m_bStop.store(true); }

BOOL CWebPOST::AddParam(const QString& name, const QString& value) {
  m_paramNames.append(name);
  m_paramValues.append(UrlEncode(value, 1));
  return TRUE;
}

void CWebPOST::ClearParams() {
  m_paramNames.clear();
  m_paramValues.clear();
}

QByteArray CWebPOST::FormText() const {
  QByteArray form;
  for (qsizetype i = 0; i < m_paramNames.size(); ++i) {
    if (i > 0) form.append('&');
    form.append(TextCodec::ToCp949(m_paramNames[i]));
    form.append('=');
    form.append(m_paramValues[i].toLatin1());
  }
  return form;
}

QByteArray CWebPOST::CaFile() const {
  const QString path = m_extraCaFile.isEmpty() ? ExtraCaFile() : m_extraCaFile;
  return QFile::encodeName(path);
}

namespace {
// The shared core of Request and Notify. readBody false ends the exchange
// at the first body byte. Returns a WebNotifyResult; on kWebOk with
// readBody, *body holds the whole body. A raised stop flag ends the exchange
// (kWebSendFailed), so a worker waiting on a slow server can be stopped; so
// does the total deadline.
int FormExchange(const CWebPOST& web, const QByteArray& caFile, const QByteArray& form,
                 const QString& host, const QString& path, int port, const QString& method,
                 bool secure, bool readBody, QByteArray* body) {
  const bool tls = port == 444 || secure;
  const std::optional<Target> target = TargetFor(host, port, tls, path);
  if (!target) return kWebConnectFailed;
  if (!Connectivity::IsConnected(target->host)) return kWebOffline;
  const bool isGet = method.compare(u"GET", Qt::CaseInsensitive) == 0;
  const bool isPost = method.compare(u"POST", Qt::CaseInsensitive) == 0;
  if (!isGet && !isPost) return kWebOpenRequestFailed;

  Exchange ex;
  if (!ex.Ok()) return kWebOpenFailed;
  const QByteArray url = isGet ? target->url + '?' + form : target->url;
  ex.Setup(url, tls, caFile, web.Timeouts().connectMs, web.Timeouts().noDataMs, &web);
  if (web.Timeouts().requestTotalMs > 0) {
    curl_easy_setopt(ex.Handle(), CURLOPT_TIMEOUT_MS, long(web.Timeouts().requestTotalMs));
  }
  ex.AddHeader(kFormContentType);
  // The form is sent as the body for GET too: the servers read either.
  curl_easy_setopt(ex.Handle(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form.size()));
  curl_easy_setopt(ex.Handle(), CURLOPT_POSTFIELDS, form.constData());
  if (isGet) curl_easy_setopt(ex.Handle(), CURLOPT_CUSTOMREQUEST, "GET");

  QByteArray received;
  const qint64 limit = web.ReplyLimit();
  ex.onBody = [&](const char* data, size_t n) -> bool {
    if (!readBody) {
      ex.abort = Abort::Enough;
      return false;
    }
    if (received.isEmpty() && ex.ContentLength() > limit) {
      ex.abort = Abort::TooLarge;
      return false;
    }
    if (received.size() + qint64(n) > limit) {
      ex.abort = Abort::TooLarge;
      return false;
    }
    received.append(data, qsizetype(n));
    return true;
  };
  const CURLcode code = ex.Perform();
  const bool headersOnly = ex.abort == Abort::Enough;
  // libcurl refuses a status line whose code is below 100 with this error
  // (the scheme is always http or https): the server answered with status 0.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && ex.abort == Abort::None && ex.RequestSent()) {
    return kWebBadStatus;
  }
  if (code != CURLE_OK && !headersOnly) {
    qCDebug(lcWeb) << "CWebPOST request to" << target->host << "failed:" << curl_easy_strerror(code);
    return kWebSendFailed;
  }
  const long status = ex.Status();
  if (status <= 0) return kWebNoStatus;
  if (IsErrorStatus(status)) return kWebBadStatus;
  if (readBody) {
    const qint64 length = ex.ContentLength();
    if (length >= 0 && length != received.size()) return kWebSendFailed;
    *body = std::move(received);
  }
  return kWebOk;
}
}  // namespace

BOOL CWebPOST::Request(const QString& host, const QString& path, WebBuffer* reply, int port,
                       const QString& method, BOOL secure) {
  qCDebug(lcWeb) << "CWebPOST::Request()" << method << path;
  QByteArray body;
  const int result =
      FormExchange(*this, CaFile(), FormText(), host, path, port, method, secure, true, &body);
  if (result != kWebOk) return FALSE;
  if (reply == nullptr) return TRUE;
  reply->size = DWORD(body.size());
  reply->data = std::move(body);
  return TRUE;
}

int CWebPOST::Notify(const QString& host, const QString& path, int port, const QString& method,
                     BOOL secure) {
  qCDebug(lcWeb) << "CWebPOST::Notify()" << method << path;
  return FormExchange(*this, CaFile(), FormText(), host, path, port, method, secure, false,
                      nullptr);
}

QString CWebPOST::GetWithD3(const QString& host, const QString& path, const QString& d1,
                            const QString& d2, const QString& d3, int port, BOOL secure) {
  ClearParams();
  AddParam(QStringLiteral("D1"), d1);
  AddParam(QStringLiteral("D2"), d2);
  AddParam(QStringLiteral("D3"), d3);
  WebBuffer reply;
  if (!Request(host, path, &reply, port, QStringLiteral("GET"), secure)) return QString();
  QByteArray bytes = reply.data;
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return TextCodec::FromCp949(bytes);
}

void CWebPOST::GetWithD10(const DownloadReportFields& f, const QString& host,
                          const QString& path) {
  ClearParams();
  AddParam(QStringLiteral("D1"), f.d1.isEmpty() ? QStringLiteral("UNKNOWN") : f.d1);
  AddParam(QStringLiteral("D2"), f.d2);
  AddParam(QStringLiteral("D3"), f.d3);
  AddParam(QStringLiteral("D4"), f.d4);
  AddParam(QStringLiteral("D5"), QStringLiteral("M"));
  AddParam(QStringLiteral("D6"), f.d6);
  AddParam(QStringLiteral("D7"), f.d7);
  AddParam(QStringLiteral("D8"), f.d8);
  AddParam(QStringLiteral("D9"), f.d9);
  AddParam(QStringLiteral("D10"), f.d10);
  WebBuffer reply;
  Request(host, path, &reply, 444, QStringLiteral("GET"), FALSE);
}

BOOL CWebPOST::MakeFolders(const QString& localPath) {
  const QString path = PathText::Slashed(localPath);
  if (path.isEmpty()) return FALSE;
  QDir().mkpath(path);
  return QFileInfo(path).isDir() ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Downloads

BOOL CWebPOST::DownloadToFile(std::uint64_t& doneA, std::uint64_t& doneB, const QString& address,
                              const QString& localPath, std::uint64_t maxBytes, FileDeadline kind) {
  qCDebug(lcWeb) << "CWebPOST::DownloadToFile()";
  const std::optional<Target> target = TargetForAddress(address);
  if (!target) return FALSE;
  if (!Connectivity::IsConnected(target->host)) return FALSE;
  const QString path = PrepareLocalPath(localPath);
  const QByteArray ca = CaFile();
  const int noDataMs = m_timeouts.noDataMs;

  PieceHooks hooks;
  hooks.afterPiece = [&](std::uint64_t received) {
    Post(m_status, WM_DOWNLOAD_TICK, WPARAM(std::uint32_t(doneA + received)),
         LPARAM(std::uint32_t(m_status.tick.load())));
    Post(m_status, WM_DOWNLOAD_PROGRESS, WPARAM((doneB + received) / 1024),
         LPARAM(m_status.total.load() / 1024));
  };

  const std::int64_t deadlineMs = DownloadDeadlineMs(m_timeouts, maxBytes, kind);
  std::optional<Clock::time_point> deadline;
  if (deadlineMs > 0) deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);

  const auto onComplete = [&](const AttemptResult& r, bool* created) {
    if (!r.fileCreated) {
      // An empty 2xx body: the file exists, empty.
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Completed::kFail;
      *created = true;
    }
    if (r.length >= 0 && std::uint64_t(r.length) != r.received) return Completed::kFail;
    doneA += r.received;
    doneB += r.received;
    return Completed::kDone;
  };
  return RunDownloadAttempts(*target, path, ca, *this, noDataMs, maxBytes, hooks, onComplete, {}, deadline) ? TRUE
                                                                                                         : FALSE;
}

BOOL CWebPOST::DownloadResumable(std::atomic<std::uint64_t>& doneAll, std::uint64_t& doneSlot,
                                 const QString& address, const QString& localPath,
                                 DownloadPartTarget* part) {
  qCDebug(lcWeb) << "CWebPOST::DownloadResumable()";
  const auto fail = [part](const QString& why) {
    if (part != nullptr && !why.isEmpty()) part->SetFailureCause(why);
    return FALSE;
  };
  const std::optional<Target> target = TargetForAddress(address);
  if (!target) return fail(QStringLiteral("다운로드 주소가 올바르지 않습니다."));
  if (!Connectivity::IsConnected(target->host)) return fail(QStringLiteral("인터넷에 연결되어 있지 않습니다."));
  const QString path = PrepareLocalPath(localPath);
  const QByteArray ca = CaFile();
  const int noDataMs = m_timeouts.resumableNoDataMs;

  // The running attempt's bytes are in doneAll as they arrive, so that
  // every part thread reports what all of them have received; an attempt
  // that does not deliver its part takes its bytes out again.
  std::uint64_t counted = 0;
  const auto uncount = [&] {
    doneAll.fetch_sub(counted);
    counted = 0;
  };

  PieceHooks hooks;
  hooks.crc = part != nullptr && part->WantsCrc();
  hooks.onFirstData = [&] {
    uncount();  // a new attempt writes the file from its first byte
    if (part) part->SetDownloadState(2);
  };
  hooks.onWritten = [&](std::uint64_t received) {
    if (received > counted) {
      doneAll.fetch_add(received - counted);
      counted = received;
    }
  };
  hooks.afterPiece = [&](std::uint64_t received) {
    Post(m_status, WM_DOWNLOAD_PROGRESS, WPARAM(doneAll.load() / 1024), LPARAM(m_status.total.load() / 1024));
    if (part) {
      const std::uint64_t size = part->DownloadSize();
      if (size > 0) {
        const std::uint64_t done = part->BytesDoneBefore() + doneSlot + received;
        part->SetDownloadPercent(int(std::min<std::uint64_t>(done * 100 / size, 100)));
      }
    }
  };

  const auto onComplete = [&](const AttemptResult& r, bool* created) {
    if (r.length == 0) {
      // The server has nothing to send: done, without a file.
      uncount();
      RemovePartial(path, *created);
      Post(m_status, WM_DOWNLOAD_PROGRESS, WPARAM(doneAll.load() / 1024), LPARAM(m_status.total.load() / 1024));
      return Completed::kDone;
    }
    if (r.length > 0 && std::uint64_t(r.length) == r.received) {
      doneAll.fetch_add(r.received - counted);
      counted = 0;
      doneSlot += r.received;
      if (hooks.crc) part->SetArrivedCrc(r.crc);
      return Completed::kDone;
    }
    uncount();
    return Completed::kRetry;  // short or without a length: the next attempt starts over
  };
  const auto onAborted = [&] {
    uncount();
    if (part) part->SetDownloadState(8);
  };
  QString why;
  const bool ok = RunDownloadAttempts(*target, path, ca, *this, noDataMs, UINT64_MAX, hooks, onComplete, onAborted,
                                      std::nullopt, &why);
  uncount();
  if (ok) return TRUE;
  return fail(why);
}

BOOL CWebPOST::QueryRemoteSize(const QString& address, std::uint64_t& size) {
  qCDebug(lcWeb) << "CWebPOST::QueryRemoteSize()";
  const std::optional<Target> target = TargetForAddress(address);
  if (!target) return FALSE;
  Exchange ex;
  if (!ex.Ok()) return FALSE;
  ex.Setup(target->url, target->tls, CaFile(), m_timeouts.connectMs, m_timeouts.noDataMs, this);
  ex.onBody = [&](const char*, size_t) -> bool {
    ex.abort = Abort::Enough;
    return false;
  };
  const CURLcode code = ex.Perform();
  if (code != CURLE_OK && ex.abort != Abort::Enough) return FALSE;
  const long status = ex.Status();
  const qint64 length = ex.ContentLength();
  if (length >= 0) size = std::uint64_t(length);
  if (status == 416) return TRUE;
  return IsErrorStatus(status) ? FALSE : TRUE;
}

// ---------------------------------------------------------------------------
// Upload

BOOL CWebPOST::MakeBoundary() {
  const QUuid id = QUuid::createUuid();
  QString hex = QStringLiteral("%1%2%3")
                    .arg(id.data1, 8, 16, QChar(u'0'))
                    .arg(id.data2, 4, 16, QChar(u'0'))
                    .arg(id.data3, 4, 16, QChar(u'0'));
  for (unsigned char b : id.data4) hex += QStringLiteral("%1").arg(b, 2, 16, QChar(u'0'));
  m_boundary = QStringLiteral("-WEBPOST AGENT-") + hex.toLower() + u'-';
  return TRUE;
}

BOOL CWebPOST::PostFile(const QString& host, const QString& path, const QString& filePath,
                        qint64 fileSize, int port, BOOL secure) {
  qCDebug(lcWeb) << "CWebPOST::PostFile()" << path;
  MakeBoundary();
  const bool tls = port == 444 || secure;
  const std::optional<Target> target = TargetFor(host, port, tls, path);
  if (!target) return FALSE;
  if (!Connectivity::IsConnected(target->host)) return FALSE;
  if (fileSize < 0) return FALSE;

  // The file is opened and measured before anything is sent: the request
  // announces exactly the bytes it will send.
  const QString localPath = PathText::Slashed(filePath);
  QFile file(localPath);
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lcWeb) << "CWebPOST::PostFile() - cannot open the file to upload";
    return FALSE;
  }
  if (file.size() < fileSize) {
    qCWarning(lcWeb) << "CWebPOST::PostFile() - the file is shorter than announced";
    return FALSE;
  }

  QString name = QFileInfo(localPath).fileName().toLower();
  // The name goes into a quoted header value: keep it on one line and quoted.
  for (QChar& c : name) {
    if (c == u'"' || c == u'\r' || c == u'\n') c = u'_';
  }
  const QByteArray boundary = m_boundary.toLatin1();
  const QByteArray head = "--" + boundary + "\r\n" +
                          "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                          TextCodec::ToCp949(name) + "\"\r\n" + "Content-Type: " +
                          kZipContentType + "\r\n" + "\r\n";
  const QByteArray tail = "\r\n--" + boundary + "--\r\n";
  const qint64 announced = head.size() + fileSize + boundary.size() + 8;

  Exchange ex;
  if (!ex.Ok()) return FALSE;
  const QByteArray url = target->url + '?' + FormText();
  ex.Setup(url, tls, CaFile(), m_timeouts.connectMs,
           tls ? m_timeouts.secureUploadNoDataMs : m_timeouts.noDataMs, this);
  curl_easy_setopt(ex.Handle(), CURLOPT_FOLLOWLOCATION, 0L);
  ex.AddHeader("Content-Type: multipart/form-data; boundary=" + boundary);
  ex.UseReader(curl_off_t(announced));

  qint64 headSent = 0;
  qint64 fileSent = 0;
  qint64 tailSent = 0;
  bool readFailed = false;
  ex.onRead = [&](char* buffer, size_t room) -> size_t {
    if (headSent < head.size()) {
      const qint64 n = std::min<qint64>(head.size() - headSent, qint64(room));
      memcpy(buffer, head.constData() + headSent, size_t(n));
      headSent += n;
      return size_t(n);
    }
    if (fileSent < fileSize) {
      const qint64 want = std::min<qint64>({fileSize - fileSent, qint64(room), qint64(4096)});
      const qint64 got = file.read(buffer, want);
      if (got <= 0) {
        readFailed = true;
        return CURL_READFUNC_ABORT;
      }
      fileSent += got;
      return size_t(got);
    }
    if (tailSent < tail.size()) {
      const qint64 n = std::min<qint64>(tail.size() - tailSent, qint64(room));
      memcpy(buffer, tail.constData() + tailSent, size_t(n));
      tailSent += n;
      return size_t(n);
    }
    return 0;
  };
  ex.onBody = [](const char*, size_t) { return true; };
  const CURLcode code = ex.Perform();
  if (readFailed) {
    qCWarning(lcWeb) << "CWebPOST::PostFile() - reading the file failed";
    return FALSE;
  }
  if (code != CURLE_OK) {
    qCDebug(lcWeb) << "CWebPOST::PostFile() failed:" << curl_easy_strerror(code);
    return FALSE;
  }
  return Is2xx(ex.Status()) ? TRUE : FALSE;
}

BOOL CWebPOST::SendTelvRequest(const QString& host, const QString& path, int port,
                               const QString& msgCode, const QString& apiVersion,
                               const QString& termCode, const QString& filePath,
                               qint64 fileSize, BOOL secure) {
  const std::optional<TelvCipherKey> key = ConfiguredTelvCipherKey();
  if (!key) {
    qCWarning(lcWeb) << "CWebPOST::SendTelvRequest() - no vehicle-log cipher key is configured;"
                        " the upload is not attempted";
    return FALSE;
  }
  const std::optional<QByteArray> code = EncryptField(TextCodec::ToCp949(msgCode), *key);
  const std::optional<QByteArray> version = EncryptField(TextCodec::ToCp949(apiVersion), *key);
  const std::optional<QByteArray> term = EncryptField(TextCodec::ToCp949(termCode), *key);
  if (!code || !version || !term) return FALSE;
  ClearParams();
  AddParam(QStringLiteral("msgCode"), QString::fromLatin1(*code));
  AddParam(QStringLiteral("apiVersion"), QString::fromLatin1(*version));
  AddParam(QStringLiteral("termCode"), QString::fromLatin1(*term));
  for (int call = 0; call < 2; ++call) {
    if (PostFile(host, path, filePath, fileSize, port, secure)) return TRUE;
  }
  return FALSE;
}
