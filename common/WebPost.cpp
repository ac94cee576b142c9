// CWebPOST's form requests (Request, Notify and the D-field calls), its
// parameters, and the multipart upload of the vehicle-log files. Each runs
// on the calling thread on its own libcurl handle.
#include "common/WebPost.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>
#include <algorithm>
#include <optional>

#include "common/HostSetting.h"
#include "common/PathText.h"
#include "common/TelvCipher.h"
#include "common/UrlCodec.h"
#include "common/WebPostExchange.h"
#include "platform/Connectivity.h"
#include "platform/TextCodec.h"

// The category's threshold is warnings, so the qCDebug traces below appear only once its debug
// output is enabled.
Q_LOGGING_CATEGORY(lcWeb, "kv.web", QtWarningMsg)

namespace {
// Replies read into memory are small (descriptions, version files, server
// answers); anything larger than this is refused rather than held.
constexpr qint64 kMaxReplyBytes = qint64(64) << 20;
// This is a whole header line for AddHeader. kZipContentType below is only a value, written into
// the multipart part head.
constexpr char kFormContentType[] = "Content-Type: application/x-www-form-urlencoded";
constexpr char kZipContentType[] = "application/x-zip-compressed";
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

// A negative value becomes 0, which makes any reply with a body fail. A value above 64 MiB becomes
// 64 MiB.
void CWebPOST::SetReplyLimit(qint64 bytes) { m_replyLimit = std::clamp<qint64>(bytes, 0, kMaxReplyBytes); }

CWebPOST::~CWebPOST() { m_bStop.store(true); }

// Names may repeat, and the order is kept. The value is escaped here, so FormText joins it
// unchanged.
BOOL CWebPOST::AddParam(const QString& name, const QString& value) {
  m_paramNames.append(name);
  m_paramValues.append(UrlEncode(value, 1));
  return TRUE;
}

void CWebPOST::ClearParams() {
  m_paramNames.clear();
  m_paramValues.clear();
}

// Example: D1 = x and D2 = y give "D1=x&D2=y". Names are converted to windows-949 but not escaped.
// No parameters give an empty form.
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

// A file set with SetExtraCaFile takes precedence over the setting. encodeName gives the local
// 8-bit file name.
QByteArray CWebPOST::CaFile() const {
  const QString path = m_extraCaFile.isEmpty() ? ExtraCaFile() : m_extraCaFile;
  return QFile::encodeName(path);
}

namespace WebPostCurl {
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
  // The connection is checked before any libcurl handle is made, so an offline machine costs no
  // time-out.
  if (!Connectivity::IsConnected(target->host)) return kWebOffline;
  const bool isGet = method.compare(u"GET", Qt::CaseInsensitive) == 0;
  const bool isPost = method.compare(u"POST", Qt::CaseInsensitive) == 0;
  // The method is compared without case. Anything other than GET or POST fails before a handle
  // exists.
  if (!isGet && !isPost) return kWebOpenRequestFailed;

  Exchange ex;
  if (!ex.Ok()) return kWebOpenFailed;
  const QByteArray url = isGet ? target->url + '?' + form : target->url;
  ex.Setup(url, tls, caFile, web.Timeouts().connectMs, web.Timeouts().noDataMs, &web);
  // The total deadline is set only when it is positive. Otherwise only the connect and no-data
  // limits apply.
  if (web.Timeouts().requestTotalMs > 0) {
    curl_easy_setopt(ex.Handle(), CURLOPT_TIMEOUT_MS, long(web.Timeouts().requestTotalMs));
  }
  ex.AddHeader(kFormContentType);
  // The form is sent as the body for GET too: the servers read either.
  curl_easy_setopt(ex.Handle(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form.size()));
  curl_easy_setopt(ex.Handle(), CURLOPT_POSTFIELDS, form.constData());
  // Setting POSTFIELDS makes libcurl send a POST. The custom method keeps the body but sends the
  // GET verb.
  if (isGet) curl_easy_setopt(ex.Handle(), CURLOPT_CUSTOMREQUEST, "GET");

  QByteArray received;
  const qint64 limit = web.ReplyLimit();
  // Returning false ends the transfer, and ex.abort records why. For Notify, the first body byte
  // ends it. Otherwise an announced length above the limit is refused before anything is stored,
  // and a running total is checked as well: with limit 100, received 90 and a chunk of 20, the 110
  // bytes fail.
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
  // Ending at the first body byte makes Perform report an error. That error is not treated as a
  // failure, because the status is already known.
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
  // No status counts as kWebNoStatus; error statuses are judged by IsErrorStatus.
  if (status <= 0) return kWebNoStatus;
  if (IsErrorStatus(status)) return kWebBadStatus;
  if (readBody) {
    const qint64 length = ex.ContentLength();
    // A negative length means none was announced, and the body is accepted. An announced length
    // that differs, for example from a connection closed early, fails.
    if (length >= 0 && length != received.size()) return kWebSendFailed;
    *body = std::move(received);
  }
  return kWebOk;
}
}  // namespace
}  // namespace WebPostCurl

BOOL CWebPOST::Request(const QString& host, const QString& path, WebBuffer* reply, int port,
                       const QString& method, BOOL secure) {
  using namespace WebPostCurl;
  qCDebug(lcWeb) << "CWebPOST::Request()" << method << path;
  QByteArray body;
  const int result =
      FormExchange(*this, CaFile(), FormText(), host, path, port, method, secure, true, &body);
  if (result != kWebOk) return FALSE;
  if (reply == nullptr) return TRUE;
  // The size is read before the body is moved into data.
  reply->size = DWORD(body.size());
  reply->data = std::move(body);
  return TRUE;
}

int CWebPOST::Notify(const QString& host, const QString& path, int port, const QString& method,
                     BOOL secure) {
  using namespace WebPostCurl;
  qCDebug(lcWeb) << "CWebPOST::Notify()" << method << path;
  // readBody false means body is never dereferenced, so null is passed.
  return FormExchange(*this, CaFile(), FormText(), host, path, port, method, secure, false,
                      nullptr);
}

QString CWebPOST::GetWithD3(const QString& host, const QString& path, const QString& d1,
                            const QString& d2, const QString& d3, int port, BOOL secure) {
  // Any parameters added earlier are dropped. Only the three D fields are sent.
  ClearParams();
  AddParam(QStringLiteral("D1"), d1);
  AddParam(QStringLiteral("D2"), d2);
  AddParam(QStringLiteral("D3"), d3);
  WebBuffer reply;
  if (!Request(host, path, &reply, port, QStringLiteral("GET"), secure)) return QString();
  QByteArray bytes = reply.data;
  const qsizetype zero = bytes.indexOf('\0');
  // The text ends at the first zero byte. A failure and an empty reply both give "".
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
  // Port 444 forces TLS in FormExchange even though secure is FALSE. The result is not checked.
  Request(host, path, &reply, 444, QStringLiteral("GET"), FALSE);
}

BOOL CWebPOST::MakeFolders(const QString& localPath) {
  const QString path = PathText::Slashed(localPath);
  if (path.isEmpty()) return FALSE;
  QDir().mkpath(path);
  // The result comes from isDir, not from mkpath, so an existing folder gives TRUE.
  return QFileInfo(path).isDir() ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Upload

BOOL CWebPOST::MakeBoundary() {
  const QUuid id = QUuid::createUuid();
  // The parts are padded to 8, 4 and 4 digits and then 16 from data4, 32 hex digits in all. With
  // the 15-character prefix and the closing "-", the boundary is always 48 characters.
  QString hex = QStringLiteral("%1%2%3")
                    .arg(id.data1, 8, 16, QChar(u'0'))
                    .arg(id.data2, 4, 16, QChar(u'0'))
                    .arg(id.data3, 4, 16, QChar(u'0'));
  for (unsigned char b : id.data4) hex += QStringLiteral("%1").arg(b, 2, 16, QChar(u'0'));
  m_boundary = QStringLiteral("-WEBPOST AGENT-") + hex.toLower() + u'-';
  return TRUE;
}

namespace WebPostCurl {
namespace {
// The head of the upload's one part: the boundary and the file's name, the
// name kept on one line and quoted.
QByteArray MultipartHead(const QString& localPath, const QByteArray& boundary) {
  // Quotes and line breaks become "_", so the name cannot close the quoted value or the header
  // line. For example, `Log"1.ZIP` becomes `log_1.zip`.
  QString name = QFileInfo(localPath).fileName().toLower();
  for (QChar& c : name) {
    if (c == u'"' || c == u'\r' || c == u'\n') c = u'_';
  }
  return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
         TextCodec::ToCp949(name) + "\"\r\n" + "Content-Type: " + kZipContentType + "\r\n" + "\r\n";
}
}  // namespace
}  // namespace WebPostCurl

BOOL CWebPOST::PostFile(const QString& host, const QString& path, const QString& filePath,
                        qint64 fileSize, int port, BOOL secure) {
  using namespace WebPostCurl;
  qCDebug(lcWeb) << "CWebPOST::PostFile()" << path;
  // Each call makes a new boundary, so each retry of SendTelvRequest uses a fresh one.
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
  // A longer file is accepted; only its first fileSize bytes are sent.
  if (file.size() < fileSize) {
    qCWarning(lcWeb) << "CWebPOST::PostFile() - the file is shorter than announced";
    return FALSE;
  }

  const QByteArray boundary = m_boundary.toLatin1();
  const QByteArray head = MultipartHead(localPath, boundary);
  const QByteArray tail = "\r\n--" + boundary + "--\r\n";
  // The tail is "\r\n--" plus the boundary plus "--\r\n", which is the boundary length plus 8.
  // With the 48-character boundary that is 56 bytes, and the sum must match what onRead delivers.
  const qint64 announced = head.size() + fileSize + boundary.size() + 8;

  Exchange ex;
  if (!ex.Ok()) return FALSE;
  const QByteArray url = target->url + '?' + FormText();
  ex.Setup(url, tls, CaFile(), m_timeouts.connectMs,
           tls ? m_timeouts.secureUploadNoDataMs : m_timeouts.noDataMs, this);
  // Redirects are not followed, so a 3xx answer fails the 2xx check below.
  curl_easy_setopt(ex.Handle(), CURLOPT_FOLLOWLOCATION, 0L);
  ex.AddHeader("Content-Type: multipart/form-data; boundary=" + boundary);
  ex.UseReader(curl_off_t(announced));

  qint64 headSent = 0;
  qint64 fileSent = 0;
  qint64 tailSent = 0;
  bool readFailed = false;
  // The body is served in order: the head, then the file in reads of at most 4096 bytes, then the
  // tail. Returning 0 ends the body. A file read that yields nothing before fileSize bytes have
  // gone aborts the transfer.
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
  // The reply body is accepted and thrown away, so the transfer runs to its end.
  ex.onBody = [](const char*, size_t) { return true; };
  const CURLcode code = ex.Perform();
  // The read failure is checked first, so it is logged instead of the libcurl error it causes.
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
  // All three values must encrypt. Only then are the parameters replaced, so a failure leaves the
  // earlier ones in place.
  const std::optional<QByteArray> code = EncryptField(TextCodec::ToCp949(msgCode), *key);
  const std::optional<QByteArray> version = EncryptField(TextCodec::ToCp949(apiVersion), *key);
  const std::optional<QByteArray> term = EncryptField(TextCodec::ToCp949(termCode), *key);
  if (!code || !version || !term) return FALSE;
  ClearParams();
  AddParam(QStringLiteral("msgCode"), QString::fromLatin1(*code));
  AddParam(QStringLiteral("apiVersion"), QString::fromLatin1(*version));
  AddParam(QStringLiteral("termCode"), QString::fromLatin1(*term));
  // Two attempts at most. Each one reopens the file and builds a new boundary.
  for (int call = 0; call < 2; ++call) {
    if (PostFile(host, path, filePath, fileSize, port, secure)) return TRUE;
  }
  return FALSE;
}
