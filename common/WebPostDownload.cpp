// CWebPOST's downloads: to a file with progress messages (DownloadToFile),
// the resumable part download of the engine's part threads
// (DownloadResumable), the size query and the whole-download deadline. Each
// runs on the calling thread (a download worker) on its own libcurl handle.
#include <zlib.h>
#include <openssl/x509.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "common/PathText.h"
#include "common/WebPostExchange.h"
#include "platform/Connectivity.h"
#include "platform/MessageWindow.h"
#include "platform/Profile.h"

namespace WebPostCurl {
namespace {

constexpr qsizetype kPieceBytes = 40960;
// libcurl reads the socket in larger blocks; the file still gets 40,960-byte
// pieces.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr int kDownloadAttempts = 5;
// Progress goes out after a piece when this long has passed since the last
// report of the transfer, and always after its last piece. Receivers show at
// most a few updates a second; a message for every piece of a fast transfer
// would only keep their thread busy.
constexpr std::chrono::milliseconds kProgressInterval{20};
constexpr int kReopenPauseMs = 100;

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

// The body side of one download attempt: checks the status and the
// announced length at the first body byte, then creates the file and writes
// the body in 40,960-byte pieces, with progress after them. More than
// maxBytes, announced or sent, ends it.
class AttemptWriter {
 public:
  AttemptWriter(AttemptResult& r, Exchange& ex, const QString& localPath, const CWebPOST& web,
                std::uint64_t maxBytes, const PieceHooks& hooks)
      : m_r(r), m_ex(ex), m_file(localPath), m_web(web), m_maxBytes(maxBytes), m_hooks(hooks) {}

  // libcurl's body bytes; false ends the transfer (ex.abort says why).
  bool OnBody(const char* data, size_t n) {
    if (!m_r.fileCreated && !BeginBody()) return false;
    m_bodyBytes += n;
    if (m_bodyBytes > m_maxBytes) return TooLarge();
    while (n > 0) {
      if (m_piece.isEmpty() && n >= size_t(kPieceBytes)) {
        // A whole piece straight from libcurl's buffer.
        if (!WritePiece(data, kPieceBytes)) return false;
        data += kPieceBytes;
        n -= size_t(kPieceBytes);
        continue;
      }
      const qsizetype take = std::min<qsizetype>(kPieceBytes - m_piece.size(), qsizetype(n));
      m_piece.append(data, take);
      data += take;
      n -= size_t(take);
      if (m_piece.size() == kPieceBytes && !Flush()) return false;
    }
    return true;
  }

  // After a complete transfer: the last piece written, the last progress
  // reported and the CRC kept. False when the last write failed or a stop
  // came.
  bool Finish() {
    if (!Flush()) return false;
    if (m_reportPending) Report(true);
    m_r.crc = static_cast<std::uint32_t>(m_crc);
    return true;
  }

 private:
  // The first body byte: the status and the announced length checked, the
  // file created.
  bool BeginBody() {
    m_r.status = m_ex.Status();
    m_r.length = m_ex.ContentLength();
    if (!Is2xx(m_r.status)) {
      m_ex.abort = Abort::Refused;
      m_r.kind = AttemptResult::BadStatus;
      return false;
    }
    if (m_r.length >= 0 && std::uint64_t(m_r.length) > m_maxBytes) return TooLarge();
    if (!OpenFile()) {
      m_ex.abort = Abort::Refused;
      return false;
    }
    if (m_hooks.onFirstData) m_hooks.onFirstData();
    return true;
  }

  bool TooLarge() {
    m_ex.abort = Abort::Refused;
    m_r.kind = AttemptResult::TooLarge;
    qCWarning(lcWeb) << "download refused: larger than" << m_maxBytes << "bytes";
    return false;
  }

  bool OpenFile() {
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
      m_r.kind = AttemptResult::FileError;
      return false;
    }
    m_r.fileCreated = true;
    m_piece.reserve(kPieceBytes);
    return true;
  }

  void Report(bool last) {
    if (!m_hooks.afterPiece) return;
    const Clock::time_point now = Clock::now();
    if (last || now - m_lastReport >= kProgressInterval) {
      m_hooks.afterPiece(m_r.received);
      m_lastReport = now;
      m_reportPending = false;
    } else {
      m_reportPending = true;
    }
  }

  bool WritePiece(const char* data, qsizetype size) {
    if (m_file.write(data, size) != size) {
      m_ex.abort = Abort::Refused;
      m_r.kind = AttemptResult::FileError;
      return false;
    }
    if (m_hooks.crc) m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), static_cast<size_t>(size));
    m_r.received += static_cast<std::uint64_t>(size);
    if (m_hooks.onWritten) m_hooks.onWritten(m_r.received);
    if (m_web.StopRequested()) {
      m_ex.abort = Abort::Stopped;
      return false;
    }
    Report(m_r.length >= 0 && m_r.received >= std::uint64_t(m_r.length));
    return true;
  }

  bool Flush() {
    if (m_piece.isEmpty()) return true;
    const bool ok = WritePiece(m_piece.constData(), m_piece.size());
    m_piece.clear();
    return ok;
  }

  AttemptResult& m_r;
  Exchange& m_ex;
  QFile m_file;
  const CWebPOST& m_web;
  const std::uint64_t m_maxBytes;
  const PieceHooks& m_hooks;
  QByteArray m_piece;
  Clock::time_point m_lastReport{};
  bool m_reportPending = false;
  uLong m_crc = crc32(0L, Z_NULL, 0);
  std::uint64_t m_bodyBytes = 0;
};

// How an attempt that libcurl ended with an error came out.
void ClassifyFailedAttempt(CURLcode code, const Exchange& ex, AttemptResult& r) {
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
}

// One request of a download, its body written by an AttemptWriter.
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

  AttemptWriter writer(r, ex, localPath, web, maxBytes, hooks);
  ex.onBody = [&writer](const char* data, size_t n) { return writer.OnBody(data, n); };
  const CURLcode code = ex.Perform();
  r.lastData = ex.LastData();
  if (ex.abort != Abort::None) {
    if (ex.abort == Abort::Stopped) r.kind = AttemptResult::Stopped;
    if (ex.abort == Abort::Stalled) r.kind = AttemptResult::Stalled;
    // Refused: kind already says why.
    return r;
  }
  if (code != CURLE_OK) {
    ClassifyFailedAttempt(code, ex, r);
    return r;
  }
  r.status = ex.Status();
  r.length = ex.ContentLength();
  if (!Is2xx(r.status)) {
    r.kind = AttemptResult::BadStatus;
    return r;
  }
  if (!writer.Finish()) {
    if (ex.abort == Abort::Stopped) r.kind = AttemptResult::Stopped;
    return r;
  }
  r.kind = AttemptResult::Complete;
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
}  // namespace WebPostCurl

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

// ---------------------------------------------------------------------------
// Downloads

BOOL CWebPOST::DownloadToFile(std::uint64_t& doneA, std::uint64_t& doneB, const QString& address,
                              const QString& localPath, std::uint64_t maxBytes, FileDeadline kind) {
  using namespace WebPostCurl;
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
  using namespace WebPostCurl;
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
  using namespace WebPostCurl;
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
