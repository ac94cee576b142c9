#pragma once
// CWebPOST: the program's one HTTP client. Form requests whose reply is read
// into memory, downloads to a file with progress messages and a stop flag,
// and the multipart upload of the vehicle-log files. Every operation runs in
// the calling thread on its own libcurl handle; between threads the object
// carries only the stop flag and the progress record, both atomic, so the
// download engine's three part threads can share one client.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

#include "platform/WinTypes.h"

class CMessageWindow;
using HWND = CMessageWindow*;

// Progress messages of the downloads (posted, never sent): after a written
// piece once 20 ms have passed since the transfer's last report, and always
// after its last piece.
//   WM_DOWNLOAD_TICK: wParam = low 32 bits of (counter A + bytes received),
//                     lParam = low 32 bits of DownloadStatus::tick.
//   WM_DOWNLOAD_PROGRESS: wParam = KB done: for DownloadToFile
//                     (counter B + bytes received) / 1024; for
//                     DownloadResumable the shared counter / 1024, which
//                     holds the bytes of every transfer running on it,
//                     lParam = DownloadStatus::total / 1024.
constexpr UINT WM_DOWNLOAD_TICK = WM_USER + 769;
constexpr UINT WM_DOWNLOAD_PROGRESS = WM_USER + 770;

// The reply of CWebPOST::Request: exactly size bytes, no terminating zero.
struct WebBuffer {
  DWORD size = 0;
  QByteArray data;
};

// Deletes *buffer and sets it to null; a null pointer is left alone. TRUE.
BOOL FreeWebBuffer(WebBuffer** buffer);

// Largest file DownloadToFile takes when the caller names no size:
// pictures and other small files.
constexpr std::uint64_t kSmallDownloadCap = std::uint64_t(16) << 20;

// Result of CWebPOST::Notify.
enum WebNotifyResult : int {
  kWebOk = 0,                 // the server answered with a status that is not an error
  kWebOffline = -1,           // the machine has no connection
  kWebOpenFailed = -2,        // the client could not be set up
  kWebConnectFailed = -3,     // the host setting is not usable
  kWebOpenRequestFailed = -4, // the request could not be formed
  kWebSendFailed = -6,        // no answer: name, connection, TLS or time-out errors
  kWebNoStatus = -7,          // the answer carried no readable status
  kWebBadStatus = -8,         // status 0 or 400-599
};

// Where the downloads report progress. The owner fills it before a
// download; the fields may be changed from another thread.
struct DownloadStatus {
  std::atomic<HWND> window{nullptr};           // none: no messages
  std::atomic<std::uint64_t> total{0};         // bytes of the whole job
  std::atomic<std::uint64_t> tick{0};          // low 32 bits go with WM_DOWNLOAD_TICK
  std::atomic<std::uint64_t> currentSize{0};   // bytes of the file being fetched
};

// The package file whose part DownloadResumable fetches. The engine adapts
// its own record to this: the client sets the state (2 while data arrive,
// 8 while it reconnects after an abort) and the download percent,
// (BytesDoneBefore + the slot's counter + received) * 100 / DownloadSize.
class DownloadPartTarget {
 public:
  virtual ~DownloadPartTarget() = default;
  virtual void SetDownloadState(int state) = 0;
  virtual void SetDownloadPercent(int percent) = 0;
  virtual std::uint64_t BytesDoneBefore() const = 0;
  virtual std::uint64_t DownloadSize() const = 0;
  // True when the target wants the CRC-32 of the bytes as they arrive
  // (computed while they are written, so the file need not be read again).
  virtual bool WantsCrc() const { return false; }
  // With WantsCrc: called once the part has arrived whole, with the CRC-32
  // of its bytes (the attempt that delivered them wrote the file from its
  // first byte).
  virtual void SetArrivedCrc(std::uint32_t /*crc*/) {}
  // When the download fails (not when a stop flag ended it): why, in the
  // user's words: the server's status, the certificate or TLS failure, the
  // connection. Called once, on the thread of the download, before it
  // returns.
  virtual void SetFailureCause(const QString& /*cause*/) {}
};

// The values of a download report, D1 to D10 without D5 (always "M").
struct DownloadReportFields {
  QString d1, d2, d3, d4, d6, d7, d8, d9, d10;
};

// Time limits, in milliseconds. The defaults are the program's; tests
// shorten them.
struct WebTimeouts {
  int connectMs = 30000;
  // Form requests, DownloadToFile, QueryRemoteSize and plain uploads give up
  // after this long without data.
  int noDataMs = 60000;
  // DownloadResumable gives up after this long without data; reconnects
  // after an abort are made within the same budget.
  int resumableNoDataMs = 10000;
  // Uploads over TLS: send and receive time-out.
  int secureUploadNoDataMs = 10000;
  // A form request (Request, Notify and the calls built on them) ends after
  // this long in all, however the data trickle in.
  int requestTotalMs = 120000;
  // Every transfer ends when, over a window of lowSpeedWindowMs counted
  // from its first byte, fewer than lowSpeedBytesPerSecond on average moved
  // either way: a server that drips a byte now and then cannot hold a
  // request. The part downloads then try again as after a stall.
  int lowSpeedBytesPerSecond = 1024;
  int lowSpeedWindowMs = 60000;
  // DownloadToFile ends after a total deadline, however the data trickle
  // in (see FileDeadline). A negative value takes the profile's "Settings"
  // value ("SmallFileDeadlineMs", "LargeFileMinRate"), or requestTotalMs
  // and lowSpeedBytesPerSecond when the profile has none.
  int smallFileTotalMs = -1;
  int largeFileBytesPerSecond = -1;
};

// The total deadline of a DownloadToFile.
enum class FileDeadline {
  // Pictures, notice lists and other small files: smallFileTotalMs.
  Small,
  // The programs' own update files: the time their size cap takes at
  // largeFileBytesPerSecond, never less than smallFileTotalMs.
  ScaledFromCap,
};

// The total deadline of a DownloadToFile, in milliseconds; 0 when the
// timeouts name none.
std::int64_t DownloadDeadlineMs(const WebTimeouts& timeouts, std::uint64_t maxBytes, FileDeadline kind);

class CWebPOST {
 public:
  CWebPOST();
  // Sets the stop flag.
  virtual ~CWebPOST();
  CWebPOST(const CWebPOST&) = delete;
  CWebPOST& operator=(const CWebPOST&) = delete;

  // ---- Form requests ----

  // Appends a parameter: the name as it is, the value encoded to
  // windows-949 and escaped with UrlEncode mode 1. TRUE.
  BOOL AddParam(const QString& name, const QString& value);
  void ClearParams();
  const QStringList& ParamNames() const { return m_paramNames; }
  // The escaped values, parallel to ParamNames.
  const QStringList& ParamValues() const { return m_paramValues; }

  // Sends the parameters to host (a host setting, see common/HostSetting.h)
  // and path, and reads the whole reply body into reply. method is "GET"
  // (the form goes into the query and, as the servers expect, also into the
  // body) or "POST". TLS when port is 444 or secure is set; the port goes
  // through the host's port map. TRUE when a status other than 0 and
  // 400-599 came with the complete body; reply is untouched on failure.
  BOOL Request(const QString& host, const QString& path, WebBuffer* reply, int port,
               const QString& method, BOOL secure);
  // The same request without reading the body.
  int Notify(const QString& host, const QString& path, int port, const QString& method,
             BOOL secure);
  // The largest reply body Request (and the calls built on it) takes, at
  // most 64 MiB (the default): a longer reply, announced or sent, ends the
  // transfer where it passes the limit, and the request fails.
  void SetReplyLimit(qint64 bytes);
  qint64 ReplyLimit() const { return m_replyLimit; }
  // Sends D1, D2, D3 as a GET (TLS on port 444 or when secure is set) and
  // returns the body as text (windows-949, up to the first zero byte), or ""
  // on any failure.
  QString GetWithD3(const QString& host, const QString& path, const QString& d1,
                    const QString& d2, const QString& d3, int port, BOOL secure = FALSE);
  // The download report: D1 ("UNKNOWN" when empty) to D10, D5 = "M", as a
  // GET on port 444. The reply and the result are discarded.
  void GetWithD10(const DownloadReportFields& fields, const QString& host, const QString& path);

  // Creates every folder along localPath ("/" separates levels, "\" too).
  // TRUE when localPath is a folder at the end.
  static BOOL MakeFolders(const QString& localPath);

  // ---- Downloads ----
  // address: "http://host[:port]/path" or "https://..."; only the path and
  // query are escaped (mode 0). The host part may be a host setting with a
  // port map. localPath may use "\"; its folder is created. A download
  // always writes the file from its first byte, in 40,960-byte pieces; after
  // a connection abort it starts the file again.

  // TRUE when a 2xx reply arrived whole (as many bytes as announced); the
  // counters then grow by the bytes received. On failure the partial file is
  // deleted and the counters stay. maxBytes bounds the file: a reply that
  // announces more, or sends more, is refused (callers that know the
  // expected size pass it). The whole call, retries included, ends at the
  // deadline that DownloadDeadlineMs gives for maxBytes and kind.
  BOOL DownloadToFile(std::uint64_t& doneA, std::uint64_t& doneB, const QString& address,
                      const QString& localPath, std::uint64_t maxBytes = kSmallDownloadCap,
                      FileDeadline kind = FileDeadline::Small);
  // Up to 5 attempts, 10 s without data ends the call. Succeeds only when a
  // 2xx reply announced its length and exactly that many bytes arrived; a
  // 2xx reply announcing 0 bytes succeeds at once and creates no file.
  // doneAll is shared by the part threads: it grows as the bytes of each
  // running transfer arrive (so that every thread's report holds all of
  // them), and an attempt that does not deliver its part takes its bytes
  // out again; after the call it has grown by the part's size, or not at
  // all. doneSlot is the slot's own and grows only on success.
  BOOL DownloadResumable(std::atomic<std::uint64_t>& doneAll, std::uint64_t& doneSlot,
                         const QString& address, const QString& localPath,
                         DownloadPartTarget* part);
  // Asks for the resource and stops at its first body byte. size = its
  // Content-Length when announced (else unchanged). TRUE for 416 and for any
  // status outside 400-599.
  BOOL QueryRemoteSize(const QString& address, std::uint64_t& size);

  // ---- Upload (vehicle-log service) ----

  // Encrypts the three values (see common/TelvCipher.h), sends them as the
  // query of a multipart upload of filePath (part file name in lower case)
  // and tries once more when that fails. TRUE when the service took the
  // file. Without a configured cipher key nothing is sent: FALSE.
  BOOL SendTelvRequest(const QString& host, const QString& path, int port,
                       const QString& msgCode, const QString& apiVersion,
                       const QString& termCode, const QString& filePath, qint64 fileSize,
                       BOOL secure);
  // POSTs fileSize bytes of filePath as one multipart/form-data part, with
  // the parameters in the query. The file is opened and measured before
  // anything is sent; a file shorter than fileSize sends nothing. TRUE only
  // for a 2xx status of a whole transfer: the caller deletes what it sent,
  // so a redirect or any other answer keeps the files.
  BOOL PostFile(const QString& host, const QString& path, const QString& filePath,
                qint64 fileSize, int port, BOOL secure);
  // A new boundary: "-WEBPOST AGENT-" + 32 lower-case hex digits of a fresh
  // GUID + "-". TRUE.
  BOOL MakeBoundary();
  const QString& Boundary() const { return m_boundary; }

  // ---- Control ----

  // Set from any thread to end running downloads, requests and uploads
  // (Request, Notify, PostFile and the calls built on them fail while it is
  // set); cleared by the owner.
  void SetStopFlag(bool stop) { m_bStop.store(stop); }
  bool StopFlag() const { return m_bStop.load(); }
  // A stop flag of the caller's (a worker's, set from any thread) that ends
  // the client's exchanges like the own flag while it holds 1, the value
  // the member check and the description reader stop at; null: none. Set by
  // the thread that runs the client, before its calls; the flag must
  // outlive them.
  void SetCallerStop(const std::atomic<int>* flag) { m_callerStop = flag; }
  bool StopRequested() const {
    return m_bStop.load() || (m_callerStop != nullptr && m_callerStop->load() == 1);
  }
  DownloadStatus& Status() { return m_status; }
  const DownloadStatus& Status() const { return m_status; }

  void SetTimeouts(const WebTimeouts& timeouts) { m_timeouts = timeouts; }
  const WebTimeouts& Timeouts() const { return m_timeouts; }
  // A PEM file of CAs trusted besides the system's; empty: the setting
  // (ExtraCaFile()). Certificate checks are always on.
  void SetExtraCaFile(const QString& path) { m_extraCaFile = path; }

 private:
  QByteArray FormText() const;
  QByteArray CaFile() const;

  QStringList m_paramNames;
  QStringList m_paramValues;
  std::atomic<bool> m_bStop{false};
  const std::atomic<int>* m_callerStop = nullptr;
  DownloadStatus m_status;
  QString m_boundary;
  WebTimeouts m_timeouts;
  QString m_extraCaFile;
  qint64 m_replyLimit;
};
