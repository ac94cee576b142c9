/*
 * Serves the banner lists and their pages on the reference server's plain-HTTP port. Install
 * records that port, fills both lists with SampleList and registers handlers that read the lists
 * under their mutex. The lists live in a shared Lists object that the handlers capture, so
 * SetGuestList and SetMemberList can replace the bytes from the test thread while the server's
 * handlers are sending them.
 */
#include "testing/ContentHost.h"

#include <QRegularExpression>

#include "testing/RefServer.h"

namespace {
// The title fills both the title tag and the body; for example, Page("main1_g.html") yields a page
// titled main1_g.html.
QByteArray Page(const QString& title) {
  return QStringLiteral("<html><head><title>%1</title></head><body>%1</body></html>").arg(title).toUtf8();
}
}  // namespace

void ContentHost::Install(RefServer& server) {
  // This must come before the SampleList calls, because BaseUrl puts this port into every address
  // in the lists.
  m_port = server.HttpPort();
  SetGuestList(SampleList(QStringLiteral("g")));
  SetMemberList(SampleList(QStringLiteral("m")));
  // The handlers copy the shared pointer rather than this, so the lists stay alive as long as the
  // server keeps the handlers.
  const std::shared_ptr<Lists> lists = m_lists;
  // Makes one handler per list, and guest picks which bytes it sends; the lock keeps a concurrent
  // Set call from being seen half done.
  const auto serveList = [lists](bool guest) {
    return [lists, guest](const RecordedRequest&, Reply& reply) {
      std::lock_guard lock(lists->mutex);
      reply.SetBody(guest ? lists->guest : lists->member, "text/plain");
    };
  };
  server.Route("GET", QString::fromLatin1(kGuestListPath), serveList(true), m_port);
  server.Route("GET", QString::fromLatin1(kMemberListPath), serveList(false), m_port);
  server.Route("GET", QString::fromLatin1(kDefaultPagePath), [](const RecordedRequest&, Reply& reply) {
    reply.SetBody(Page(QStringLiteral("BanerH10")), "text/html");
  }, m_port);
  // Matches one name of letters, digits or underscores ending in .html; the page is titled with
  // the last path segment, so .../main1_g.html is titled main1_g.html.
  server.Route("GET", QRegularExpression(QStringLiteral("^/rolo/TorviUpdate/Pelmaro/[A-Za-z0-9_]+\\.html$")),
               [](const RecordedRequest& request, Reply& reply) {
                 reply.SetBody(Page(request.PathText().section(u'/', -1)), "text/html");
               },
               m_port);
  server.Route("GET", QStringLiteral("/"), [](const RecordedRequest&, Reply& reply) {
    reply.SetBody(Page(QStringLiteral("content")), "text/html");
  }, m_port);
}

void ContentHost::SetGuestList(const QByteArray& file) {
  std::lock_guard lock(m_lists->mutex);
  m_lists->guest = file;
}

void ContentHost::SetMemberList(const QByteArray& file) {
  std::lock_guard lock(m_lists->mutex);
  m_lists->member = file;
}

QString ContentHost::BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QByteArray ContentHost::SampleList(const QString& tag) const {
  const QString base = BaseUrl() + QStringLiteral("/rolo/TorviUpdate/Pelmaro/");
  return QStringLiteral("# kind,seconds,address\r\n"
                        "S,15,%1main1_%2.html\r\n"
                        "S,20,%1main2_%2.html\r\n"
                        "E,30,%1progress1_%2.html\r\n")
      .arg(base, tag)
      .toUtf8();
}
