#pragma once
// The libcurl side of CWebPOST, shared by its request, download and upload
// files: the request target of a host setting or an address, and Exchange,
// one libcurl transfer with its callbacks. An Exchange is made, used and
// destroyed on one thread (the caller's); it reads only the client's stop
// flags from other threads.
#include <curl/curl.h>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "common/WebPost.h"

Q_DECLARE_LOGGING_CATEGORY(lcWeb)

namespace WebPostCurl {
using Clock = std::chrono::steady_clock;

inline constexpr char kUserAgent[] = "WEBPOST AGENT";

inline void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

inline bool IsErrorStatus(long status) { return status == 0 || (status >= 400 && status <= 599); }
inline bool Is2xx(long status) { return status / 100 == 2; }


// The request target of a host setting, port and path.
struct Target {
  QByteArray url;   // scheme://host:port + escaped path (no form yet)
  QString host;     // for the connection check
  bool tls = false;
};

std::optional<Target> TargetFor(const QString& hostSetting, int port, bool tls, const QString& path);

// An address from a caller or from server data: the scheme, host and port
// stay as they are (the host part may be a host setting with a port map);
// only the path and query are escaped.
std::optional<Target> TargetForAddress(const QString& address);

// Adds the extra CA file (userp: its path) to the TLS context's trust.
CURLcode AddExtraCa(CURL*, void* sslctx, void* userp);

// Why a transfer was ended by us rather than by libcurl.
enum class Abort { None, Stopped, Stalled, Refused, TooLarge, Enough };

// Sleeps for ms milliseconds unless the client's or the caller's stop flag
// is raised first (checked every 10 ms). False when stopped.
bool SleepUnlessStopped(int ms, const CWebPOST& web);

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

}  // namespace WebPostCurl
