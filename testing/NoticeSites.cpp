/*
 * Serves three fake brand sites for tests, each on its own RefServer listener. One route per brand
 * returns the brand's XML notice list, and two others return small HTML list and notice pages
 * built from kSampleNotices. The XML lists live in a State shared between this object and the list
 * route's handler and guarded by its mutex, so SetList changes what the next request receives.
 * ListText builds the XML text; NoticeListXml or NoticeListXmlCp949 turns it into bytes that match
 * the encoding it declares.
 */
#include "testing/NoticeSites.h"

#include <QList>

#include <array>
#include <mutex>

#include "platform/TextCodec.h"
#include "testing/RefServer.h"

namespace {

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

// Each item is (date, title, address) in that order. encoding only fills the declaration, so the
// caller converts the text to bytes of that encoding. With no items the root holds just the result
// fields.
QString ListText(const QString& encoding, const QList<std::array<QString, 3>>& items) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<root>\n"
                               "  <resultYn>Y</resultYn>\n  <exCode></exCode>\n  <exMessage></exMessage>\n")
                    .arg(encoding);
  for (const auto& item : items)
    xml += QStringLiteral("  <item>\n    <pubDate>%1</pubDate>\n    <title>%2</title>\n"
                          "    <dtlUrl>%3</dtlUrl>\n  </item>\n")
               .arg(Escaped(item[0]), Escaped(item[1]), Escaped(item[2]));
  return xml + QStringLiteral("</root>\n");
}

// The sample notices of every brand: sequence number, date, title, text.
struct SampleNotice {
  const char* seq;
  const char* date;
  const char* title;  // %1: the brand's number
  const char* text;
};
// Array order is the order of rows on the list page and of items in the XML list. seq is both the
// query value of a notice's link and the key NoticePage matches.
const SampleNotice kSampleNotices[] = {
    {"1021", "2026.12.01", "[안내] 브랜드%1 내비게이션 지도 업데이트 일정",
     "<p>브랜드%1 내비게이션의 새 지도가 12월 중순부터 차례로 제공됩니다.</p>"
     "<ul><li>업데이트 프로그램에서 차량을 고르면 새 지도를 받을 수 있습니다.</li>"
     "<li>업데이트 전에 SD카드의 여유 공간을 확인해 주세요.</li></ul>"},
    {"1020", "2026.11.15", "[점검] 서버 점검 안내",
     "<p>서버 점검으로 11월 20일 새벽 2시부터 4시까지 지도 다운로드가 잠시 중단됩니다.</p>"
     "<p>점검 중에 받던 다운로드는 점검이 끝난 뒤 이어서 받을 수 있습니다.</p>"},
};

// A sample text with "%1" replaced by the brand's number.
QString Branded(const char* text, int brand) {
  // Every "%1" is replaced, in titles and texts alike: for brand 3 each occurrence becomes "3".
  return QString::fromUtf8(text).replace(QStringLiteral("%1"), QString::number(brand));
}

// A small page of brand's site (1-3) in UTF-8, under the site's path.
QByteArray SitePage(int brand, const QString& title, const QString& body) {
  // The three-argument arg() substitutes in one pass, so a "%2" inside the title or body is left
  // alone rather than taking the brand number.
  return QStringLiteral("<!DOCTYPE html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>%1</title>"
                        "<style>body{margin:12px 20px;font-family:'나눔고딕','NanumGothic',sans-serif;font-size:14px;"
                        "line-height:1.6;color:#333}h2{font-size:18px}td{padding:4px 12px 4px 0}"
                        ".site,.sample{color:#888;font-size:12px}</style></head><body>"
                        "<p class=\"site\">브랜드%2 고객센터 &gt; 공지사항</p>%3"
                        "<p class=\"sample\">이 페이지는 데모용 예시 공지입니다.</p></body></html>")
      .arg(title, QString::number(brand), body)
      .toUtf8();
}

// The list page of brand (1-3): the sample notices, each linking to its page.
QByteArray ListPage(int brand) {
  QString rows;
  // Links are relative, so from /kr/customer/NoticeList.mms they resolve to
  // /kr/customer/NoticeView.mms on the same listener, which the constructor routes.
  for (const SampleNotice& n : kSampleNotices)
    rows += QStringLiteral("<tr><td>%1</td><td><a href=\"NoticeView.mms?seq=%2\">%3</a></td></tr>")
                .arg(QLatin1String(n.date), QLatin1String(n.seq), Branded(n.title, brand));
  return SitePage(brand, QStringLiteral("브랜드%1 공지사항").arg(brand),
                  QStringLiteral("<h2>공지사항</h2><table>%1</table>").arg(rows));
}

// The page of notice seq of brand (1-3); a sequence number of no notice
// gets a page that says so.
QByteArray NoticePage(int brand, const QString& seq) {
  for (const SampleNotice& n : kSampleNotices) {
    // Exact string match: "1021" finds the first sample, while "01021" finds none.
    if (seq != QLatin1String(n.seq)) continue;
    const QString title = Branded(n.title, brand);
    return SitePage(brand, title,
                    QStringLiteral("<h2>%1</h2><p>%2</p>%3")
                        .arg(title.toHtmlEscaped(), QLatin1String(n.date), Branded(n.text, brand)));
  }
  // An unknown or empty seq is echoed, escaped, inside a not-found page that still goes out as the
  // reply body.
  return SitePage(brand, QStringLiteral("브랜드%1 공지사항").arg(brand),
                  QStringLiteral("<h2>공지사항</h2><p>요청하신 공지(%1번)를 찾을 수 없습니다.</p>").arg(seq.toHtmlEscaped()));
}

}  // namespace

QByteArray NoticeListXml(const QList<std::array<QString, 3>>& items) {
  return ListText(QStringLiteral("UTF-8"), items).toUtf8();
}

// Declares "euc-kr" while TextCodec::ToCp949 produces the bytes, which is the form brand 2's
// sample list takes.
QByteArray NoticeListXmlCp949(const QList<std::array<QString, 3>>& items) {
  return TextCodec::ToCp949(ListText(QStringLiteral("euc-kr"), items));
}

// The mutex guards lists; ports is written only in the constructor and read without it.
struct NoticeSitesServer::State {
  std::mutex mutex;
  QByteArray lists[3];
  int ports[3] = {-1, -1, -1};
};

QByteArray NoticeSitesServer::SampleList(int brand, const QString& host) {
  const QString site = QStringLiteral("http://%1/kr/customer/NoticeView.mms?seq=")
                           .arg(host.isEmpty() ? QStringLiteral("brand%1.kovenar.invalid").arg(brand) : host);
  QList<std::array<QString, 3>> items;
  for (const SampleNotice& n : kSampleNotices)
    items.append({QLatin1String(n.date), Branded(n.title, brand), site + QLatin1String(n.seq)});
  return brand == 2 ? NoticeListXmlCp949(items) : NoticeListXml(items);
}

// Index i is brand i + 1. The sample list is stored even when AddListener returns a negative port,
// but routes are added only for a listening port.
NoticeSitesServer::NoticeSitesServer(RefServer& server) : m_state(std::make_shared<State>()) {
  for (int i = 0; i < 3; ++i) {
    const int port = server.AddListener(false);
    m_state->ports[i] = port;
    m_state->lists[i] = SampleList(i + 1, QStringLiteral("127.0.0.1:%1").arg(port));
    if (port < 0) continue;
    // The handler owns a copy of the shared pointer, so State stays alive as long as the server
    // keeps the route, even after this object is gone.
    const std::shared_ptr<State> state = m_state;
    server.Route("GET", QStringLiteral("/kr/api/qrd/notice/"),
                 [state, i](const RecordedRequest&, Reply& reply) {
                   std::lock_guard<std::mutex> lock(state->mutex);
                   reply.SetBody(state->lists[i], QByteArrayLiteral("text/xml"));
                 },
                 port);
    server.Route("GET", QStringLiteral("/kr/customer/NoticeList.mms"),
                 [i](const RecordedRequest&, Reply& reply) {
                   reply.SetBody(ListPage(i + 1), QByteArrayLiteral("text/html; charset=utf-8"));
                 },
                 port);
    // The notices the list links to.
    server.Route("GET", QStringLiteral("/kr/customer/NoticeView.mms"),
                 [i](const RecordedRequest& request, Reply& reply) {
                   // For query "seq=1021&x=1" the first section gives "1021&x=1" and the second
                   // "1021". Without "seq=" the result is empty, and NoticePage answers with its
                   // not-found page.
                   const QString seq =
                       QString::fromUtf8(request.query).section(QStringLiteral("seq="), 1, 1).section(u'&', 0, 0);
                   reply.SetBody(NoticePage(i + 1, seq), QByteArrayLiteral("text/html; charset=utf-8"));
                 },
                 port);
  }
}

QByteArray NoticeSitesServer::List(int brand) const {
  // Outside 1-3 this returns an empty array; the lock pairs with the list handler's read of the
  // same slot.
  if (brand < 1 || brand > 3) return {};
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->lists[brand - 1];
}

NoticeSitesServer::~NoticeSitesServer() = default;

int NoticeSitesServer::Port(int brand) const {
  if (brand < 1 || brand > 3) return -1;
  return m_state->ports[brand - 1];
}

NoticeSites NoticeSitesServer::Sites() const {
  // A port of -1 from a listener that did not start is written as is.
  auto host = [this](int brand) { return QStringLiteral("127.0.0.1;80=%1").arg(Port(brand)); };
  return NoticeSites{host(1), host(2), host(3)};
}

void NoticeSitesServer::SetList(int brand, const QByteArray& body) {
  if (brand < 1 || brand > 3) return;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->lists[brand - 1] = body;
}
