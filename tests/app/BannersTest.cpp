// The banner list: where it lies, how it reads, which banner comes next,
// and its fetch from the reference content host.
#include "app/Banners.h"

#include <gtest/gtest.h>

#include "model/ProductRecord.h"
#include "testing/ContentHost.h"
#include "testing/RefServer.h"

namespace {

// Joins each address with its seconds as url@seconds, so one list compare checks both.
QStringList Urls(const std::list<BannerEntry>& list) {
  QStringList urls;
  for (const BannerEntry& e : list) urls << e.m_strUrl + u'@' + QString::number(e.m_nSeconds);
  return urls;
}

TEST(BannerList, ReadsKindSecondsAndAddress) {
  // S lines land in main and E lines in progress; X lines and lowercase s lines land in neither.
  const QByteArray file =
      "# comment\r\n"
      "\r\n"
      "S,2,http://h/a.html\r\n"          // two seconds: kept
      "S,1,http://h/one.html\r\n"        // one second: skipped
      "S,0,http://h/zero.html\r\n"
      "S,x,http://h/nan.html\r\n"
      "   S,3,http://h/blank.html  \r\n"  // trimmed first
      "s,5,http://h/lower.html\r\n"      // the kind is case-sensitive
      "Side,4, http://h/word.html ,extra\r\n"  // the first letter counts; a further \",\" ends the URL
      "E, 7,http://h/p.html\r\n"         // blanks before the seconds
      "X,5,http://h/other.html\r\n"
      "E,5\r\n"                           // no address
      "E,5,  \r\n"                        // an empty address
      "  # indented comment\r\n"
      "E,9,http://h/last.html";           // no line end at the end
  std::list<BannerEntry> main;
  std::list<BannerEntry> progress;
  // The user id is appended to each kept address as a form-encoded userid query: a space becomes +
  // and & becomes %26, as id below shows.
  banners::ParseList(file, QStringLiteral("kim lee&x"), main, progress);
  const QString id = QStringLiteral("?userid=kim+lee%26x");
  EXPECT_EQ(Urls(main), (QStringList{QStringLiteral("http://h/a.html") + id + QStringLiteral("@2"),
                                     QStringLiteral("http://h/blank.html") + id + QStringLiteral("@3"),
                                     QStringLiteral("http://h/word.html") + id + QStringLiteral("@4")}));
  EXPECT_EQ(Urls(progress), (QStringList{QStringLiteral("http://h/p.html") + id + QStringLiteral("@7"),
                                         QStringLiteral("http://h/last.html") + id + QStringLiteral("@9")}));
}

TEST(BannerList, EmptyCommentOnlyAndMalformedFilesGiveNoEntry) {
  // Inputs: empty, comments only, missing fields or ';' separators, and raw binary bytes with a
  // NUL.
  const QByteArray files[] = {
      QByteArray(),
      "# only\r\n# comments\r\n",
      "S\r\nE,\r\n,,,\r\nS;5;http://h/x\r\n",
      QByteArray("\0\xff\xfe,\x01", 5),
  };
  for (const QByteArray& file : files) {
    std::list<BannerEntry> main;
    std::list<BannerEntry> progress;
    banners::ParseList(file, QStringLiteral("kim"), main, progress);
    EXPECT_TRUE(main.empty());
    EXPECT_TRUE(progress.empty());
  }
}

TEST(BannerList, NextEntryWrapsAndStartsOverWhenTheShownOneIsGone) {
  const std::list<BannerEntry> list = {{QStringLiteral("a"), 2}, {QStringLiteral("b"), 3}, {QStringLiteral("c"), 4}};
  // Next returns the entry after the shown one and wraps from the last to the first. An unknown or
  // empty shown address gives the first entry, and an empty list gives nullptr.
  EXPECT_EQ(banners::Next(list, QStringLiteral("a"))->m_strUrl, QStringLiteral("b"));
  EXPECT_EQ(banners::Next(list, QStringLiteral("c"))->m_strUrl, QStringLiteral("a"));
  EXPECT_EQ(banners::Next(list, QStringLiteral("gone"))->m_strUrl, QStringLiteral("a"));
  EXPECT_EQ(banners::Next(list, QString())->m_strUrl, QStringLiteral("a"));
  EXPECT_EQ(banners::Next({}, QStringLiteral("a")), nullptr);
  EXPECT_EQ(banners::PeriodMs(15), 15000u);
  // 2147483647 / 1000 = 2147483 seconds, times 1000 = 2147483000 ms, which still fits in an int.
  EXPECT_EQ(banners::PeriodMs(2147483647), 2147483000u) << "a huge value stays a valid period";
}

TEST(BannerList, ListPathFollowsTheProductType) {
  ProductRecord unit;
  unit.m_nType = kProductTypeUnit;
  ProductRecord rolo;
  rolo.m_nType = kProductTypeRolo;
  ProductRecord fenni;
  fenni.m_nType = kProductTypeFenni;
  const QString guest = QStringLiteral("/rolo/TorviUpdate/Pelmaro/qrd_banner_edit_g.txt");
  const QString member = QStringLiteral("/fenni/TorviUpdate/Pelmaro/qrd_banner_edit_m.txt");
  // No product and a unit product use the guest list; rolo and fenni products use the member list.
  EXPECT_EQ(banners::ListPath(nullptr), guest);
  EXPECT_EQ(banners::ListPath(&unit), guest);
  EXPECT_EQ(banners::ListPath(&rolo), member);
  EXPECT_EQ(banners::ListPath(&fenni), member);
}

TEST(BannerList, PagesOfTheContentHostSetting) {
  // The ;80=18080 mapping moves port 80 to 18080 in both pages. A bare host is used as is, and an
  // empty setting gives about:blank for both pages.
  const banners::Settings mapped = banners::Settings::ForHost(QStringLiteral("127.0.0.1;80=18080;444=18444"));
  EXPECT_EQ(mapped.defaultPage, QStringLiteral("http://127.0.0.1:18080/rolo/TorviUpdate/InstallInfoPlus/BanerH10.html"));
  EXPECT_EQ(mapped.fallbackPage, QStringLiteral("http://127.0.0.1:18080"));
  EXPECT_EQ(banners::Settings::ForHost(QStringLiteral("content.example")).fallbackPage,
            QStringLiteral("http://content.example"));
  const banners::Settings none = banners::Settings::ForHost(QString());
  EXPECT_EQ(none.defaultPage, QStringLiteral("about:blank"));
  EXPECT_EQ(none.fallbackPage, QStringLiteral("about:blank"));
}

TEST(BannerList, FetchedFromTheContentHost) {
  RefServer server;
  ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
  ContentHost content;
  content.Install(server);
  content.SetMemberList("E,5,http://x/m.html\r\n");
  QByteArray file;
  ASSERT_TRUE(banners::FetchList(server.HostSetting(), banners::ListPath(nullptr), &file));
  EXPECT_EQ(file, content.SampleList(QStringLiteral("g")));
  ASSERT_TRUE(banners::FetchList(server.HostSetting(), QString::fromLatin1(ContentHost::kMemberListPath), &file));
  EXPECT_EQ(file, QByteArray("E,5,http://x/m.html\r\n"));

  const auto requests = server.Requests();
  // Two fetches give two requests; the first is a plain GET, not over TLS, with no query.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].method, QByteArray("GET"));
  EXPECT_FALSE(requests[0].tls);
  EXPECT_TRUE(requests[0].query.isEmpty());

  Fault down;
  down.status = 500;
  server.SetFault(QString::fromLatin1(ContentHost::kGuestListPath), down);
  file = "untouched";
  EXPECT_FALSE(banners::FetchList(server.HostSetting(), banners::ListPath(nullptr), &file));
  // A failed fetch leaves the output buffer as it was.
  EXPECT_EQ(file, QByteArray("untouched"));
  EXPECT_FALSE(banners::FetchList(QString(), banners::ListPath(nullptr), &file)) << "no content host";
}

}  // namespace
