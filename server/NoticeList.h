#pragma once
// The brands' notice lists: the request, the list page, the file the list is
// kept in and its reading. The start pages show the first notice of the
// list in one line (pages/NoticeBoard.h); the download itself runs on a
// worker (server/NoticeFetch.h). Pure functions; any thread.
//
// The list is a small XML file:
//   <root><resultYn>Y</resultYn><exCode/><exMessage/>
//     <item><pubDate>..</pubDate><title>..</title><dtlUrl>..</dtlUrl></item>...
//   </root>
// in the encoding the server declares (UTF-8 or the Korean code page); it is
// turned into UTF-8 before it is parsed.
#include <QByteArray>
#include <QString>
#include <QUrl>

// How the last reading went; the numbers are fixed.
enum NoticeState : int {
  NOTICE_READ = 0,          // a notice was read: title, date and address
  NOTICE_SERVER_ERROR = 1,  // "resultYn" Y with an "exCode": the server's message
  NOTICE_UNREADABLE = 2,    // no file, not XML, or a needed element missing
  NOTICE_REFUSED = 3,       // "resultYn" not Y: the server's message
};

// The text shown when the list cannot be read.
inline const QString kNoticeUnreadableText = QStringLiteral("공지사항을 읽어오지 못했습니다.");

struct NoticeInfo {
  QString m_strDate;  // the notice's date ("pubDate"), as it comes
  QString m_strText;  // title (state 0), the server's message (1, 3), the failure text (2)
  QString m_strUrl;   // the notice's page ("dtlUrl"), opened by a click in state 0
  // Before the first reading nothing is clickable: state 2 with an empty text.
  int m_nState = NOTICE_UNREADABLE;

  bool operator==(const NoticeInfo&) const = default;
};

// Reads the list in file into info, following the server's answer:
//   - file missing or not XML, no "root", no "resultYn" text: state 2;
//   - "resultYn" exactly "Y":
//       no "exCode" element at all: info is left as it was (returns false);
//       "exCode" with text: "exMessage" (missing: state 2), state 1;
//       "exCode" without text: the first "item"'s "pubDate", "title" and
//       "dtlUrl" in that order, state 0; "item" or one of them missing:
//       state 2 (fields already taken keep their new values);
//   - any other "resultYn": "exMessage" (missing: state 2), state 3.
// An element is the first child node of its parent with that name; its text
// the value of its first child when that is a text node. Returns true when
// info was written. maxBytes bounds what is read.
bool ParseNoticeXml(const QString& file, NoticeInfo& info, qint64 maxBytes = 1 << 20);
// The same over the bytes of a list.
bool ParseNoticeBytes(const QByteArray& bytes, NoticeInfo& info);

// The bytes of an XML document in UTF-8 with its declaration saying so: a
// declared Korean code page (EUC-KR, KS_C_5601-1987, CP949, windows-949,
// UHC) or other encoding Qt knows is converted; without a declaration the
// bytes are taken as UTF-8 when they are valid UTF-8, else as the Korean
// code page. A declared encoding that is unknown gives an empty result.
QByteArray XmlToUtf8(const QByteArray& bytes);

// The brands' site hosts (host settings, see common/HostSetting.h).
struct NoticeSites {
  QString brand1;  // brand code "OV"
  QString brand2;  // "TV"
  QString brand3;  // any other code
};

// The list's address: "http://" + the brand's host + "/kr/api/qrd/notice/"
// ("OV" brand 1, "TV" brand 2, anything else brand 3; compared exactly).
// Empty when the host setting does not parse.
QString NoticeListAddress(const QString& brandCode, const NoticeSites& sites);
// The brand's notice list page: "/kr/customer/NoticeList.mms?noticeType=AV"
// on the same host, the brand compared without regard to case.
QUrl NoticeListPage(const QString& brandCode, const NoticeSites& sites);

// Where the list is kept: appDataFolder + "/Dravik/ZELO_TorviUpdater+/Data/notice.xml".
QString NoticeFilePath(const QString& appDataFolder);

// A notice's own address may be opened only when it is an absolute http or
// https URL (it comes from the server).
bool IsOpenableNoticeUrl(const QString& text, QUrl* url = nullptr);
