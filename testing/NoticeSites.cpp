#include "testing/NoticeSites.h"

#include <QList>

#include <array>
#include <mutex>

#include "platform/TextCodec.h"
#include "testing/RefServer.h"

namespace {

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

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

}  // namespace

QByteArray NoticeListXml(const QList<std::array<QString, 3>>& items) {
  return ListText(QStringLiteral("UTF-8"), items).toUtf8();
}

QByteArray NoticeListXmlCp949(const QList<std::array<QString, 3>>& items) {
  return TextCodec::ToCp949(ListText(QStringLiteral("euc-kr"), items));
}

struct NoticeSitesServer::State {
  std::mutex mutex;
  QByteArray lists[3];
  int ports[3] = {-1, -1, -1};
};

QByteArray NoticeSitesServer::SampleList(int brand, const QString& host) {
  const QString site = QStringLiteral("http://%1/kr/customer/NoticeView.mms?seq=")
                           .arg(host.isEmpty() ? QStringLiteral("brand%1.kovenar.invalid").arg(brand) : host);
  const QList<std::array<QString, 3>> items = {
      {QStringLiteral("2026.12.01"), QStringLiteral("[안내] 브랜드%1 내비게이션 지도 업데이트 일정").arg(brand),
       site + QStringLiteral("1021")},
      {QStringLiteral("2026.11.15"), QStringLiteral("[점검] 서버 점검 안내"), site + QStringLiteral("1020")}};
  return brand == 2 ? NoticeListXmlCp949(items) : NoticeListXml(items);
}

NoticeSitesServer::NoticeSitesServer(RefServer& server) : m_state(std::make_shared<State>()) {
  for (int i = 0; i < 3; ++i) {
    const int port = server.AddListener(false);
    m_state->ports[i] = port;
    m_state->lists[i] = SampleList(i + 1, QStringLiteral("127.0.0.1:%1").arg(port));
    if (port < 0) continue;
    const std::shared_ptr<State> state = m_state;
    server.Route("GET", QStringLiteral("/kr/api/qrd/notice/"),
                 [state, i](const RecordedRequest&, Reply& reply) {
                   std::lock_guard<std::mutex> lock(state->mutex);
                   reply.SetBody(state->lists[i], QByteArrayLiteral("text/xml"));
                 },
                 port);
    server.Route("GET", QStringLiteral("/kr/customer/NoticeList.mms"),
                 [i](const RecordedRequest&, Reply& reply) {
                   reply.SetBody(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                                "<title>공지사항 %1</title></head><body>공지사항</body></html>")
                                     .arg(i + 1)
                                     .toUtf8(),
                                 QByteArrayLiteral("text/html; charset=utf-8"));
                 },
                 port);
    // The notices the list links to.
    server.Route("GET", QStringLiteral("/kr/customer/NoticeView.mms"),
                 [i](const RecordedRequest& request, Reply& reply) {
                   const QString seq = QString::fromUtf8(request.query).section(QStringLiteral("seq="), 1, 1);
                   reply.SetBody(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                                "<title>공지사항 %1</title></head><body><h3>공지사항 %2</h3>"
                                                "<p>브랜드%1 예시 공지입니다.</p></body></html>")
                                     .arg(i + 1)
                                     .arg(seq.toHtmlEscaped())
                                     .toUtf8(),
                                 QByteArrayLiteral("text/html; charset=utf-8"));
                 },
                 port);
  }
}

QByteArray NoticeSitesServer::List(int brand) const {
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
  auto host = [this](int brand) { return QStringLiteral("127.0.0.1;80=%1").arg(Port(brand)); };
  return NoticeSites{host(1), host(2), host(3)};
}

void NoticeSitesServer::SetList(int brand, const QByteArray& body) {
  if (brand < 1 || brand > 3) return;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->lists[brand - 1] = body;
}
