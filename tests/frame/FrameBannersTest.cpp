// The frame's banners against the reference content host: the list fetched
// for the product, the two lists rotated by timers 1 and 2 (ticks called
// directly: banners last seconds), the fallback pages when the host fails,
// and lists without entries.
#include "AppTestSupport.h"

#include <QTemporaryDir>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "pages/DlgMain.h"
#include "testing/ContentHost.h"
#include "testing/RefServer.h"

namespace {

// Each test gets one frame that talks to a freshly started reference server with the content host
// installed on it. Its profile folder is redirected to a temporary directory, so nothing a test
// writes outlives the test.
class FrameBannersTest : public ::testing::Test {
 protected:
  // The config variable is redirected before the frame is built, so the frame's profile lands in
  // tmp. The previous value is kept, null when the variable was unset, so TearDown can restore or
  // unset it. The banner settings come from the server's host setting, so every list request
  // reaches the local server. The user id is set before any list loads because each parsed URL
  // carries it as a query.
  void SetUp() override {
    apptest::EnsureApplication();
    ASSERT_TRUE(tmp.isValid());
    saved = qgetenv("KV_CONFIG_DIR");
    qputenv("KV_CONFIG_DIR", QFile::encodeName(tmp.path()));
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    content.Install(server);
    frame = std::make_unique<CMainFrame>();
    frame->m_bannerSettings = banners::Settings::ForHost(server.HostSetting());
    frame->m_strUserId = QStringLiteral("kim lee");
  }
  // The frame is destroyed first, then deferred deletes are flushed, so widgets queued with
  // deleteLater go before the environment is restored.
  void TearDown() override {
    frame.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (saved.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", saved);
  }
  // The URL the guest list is expected to yield for name: the base URL, the fixed path, ".html",
  // and the user id with its space written as '+'.
  QString Banner(const QString& name) const {
    return content.BaseUrl() + QStringLiteral("/rolo/TorviUpdate/Pelmaro/") + name +
           QStringLiteral(".html?userid=kim+lee");
  }
  // The URLs of the main list in list order, so the whole list compares as one QStringList.
  QStringList Main() const {
    QStringList urls;
    for (const BannerEntry& e : frame->m_listBannerMain) urls << e.m_strUrl;
    return urls;
  }
  QStringList Progress() const {
    QStringList urls;
    for (const BannerEntry& e : frame->m_listBannerProgress) urls << e.m_strUrl;
    return urls;
  }
  // Empty when no main page exists yet, so a check made before SwitchPage does not dereference
  // null.
  QString Shown() const { return frame->m_pDlgMain ? frame->m_pDlgMain->m_strBannerUrl : QString(); }
  // Whether timer id runs (stopping it).
  bool TimerRan(UINT_PTR id) { return frame->KillTimer(id) == TRUE; }

  QTemporaryDir tmp;
  QByteArray saved;
  RefServer server;
  ContentHost content;
  std::unique_ptr<CMainFrame> frame;
};

// No product is set, so SwitchPage(1) loads the guest list: two main entries and one progress
// entry, and the first of each becomes current.
TEST_F(FrameBannersTest, GuestListRotatesWhileTheDefaultPageShows) {
  frame->SwitchPage(1);
  ASSERT_NE(frame->m_pDlgMain, nullptr);
  EXPECT_EQ(Main(), (QStringList{Banner(QStringLiteral("main1_g")), Banner(QStringLiteral("main2_g"))}));
  EXPECT_EQ(Progress(), QStringList{Banner(QStringLiteral("progress1_g"))});
  EXPECT_EQ(frame->m_strBannerMainUrl, Banner(QStringLiteral("main1_g")));
  EXPECT_EQ(frame->m_strBannerProgressUrl, Banner(QStringLiteral("progress1_g")));
  EXPECT_EQ(Shown(), frame->m_bannerSettings.defaultPage) << "no product: the default page";
  const QString defaultPage = frame->m_bannerSettings.defaultPage;
  EXPECT_EQ(defaultPage, content.BaseUrl() + QString::fromLatin1(ContentHost::kDefaultPagePath));

  // Each main tick moves one entry on and wraps at the end: main1, main2, main1.
  frame->OnTimer(kTimerBannerMain);
  EXPECT_EQ(frame->m_strBannerMainUrl, Banner(QStringLiteral("main2_g")));
  frame->OnTimer(kTimerBannerMain);
  EXPECT_EQ(frame->m_strBannerMainUrl, Banner(QStringLiteral("main1_g"))) << "after the last, the first";
  // With a single progress entry, a tick leaves the same URL current.
  frame->OnTimer(kTimerBannerProgress);
  EXPECT_EQ(frame->m_strBannerProgressUrl, Banner(QStringLiteral("progress1_g")));
  frame->OnTimer(77);  // any other id rotates the progress banner
  EXPECT_EQ(frame->m_strBannerProgressUrl, Banner(QStringLiteral("progress1_g")));
  EXPECT_EQ(Shown(), defaultPage);
  // Both timers were armed by the load. The checks also stop them.
  EXPECT_TRUE(TimerRan(kTimerBannerMain));
  EXPECT_TRUE(TimerRan(kTimerBannerProgress));
}

// A product of type rolo makes the frame fetch the member list instead of the guest list. The two
// "S" lines fill the main list and the "E" line fills the progress list.
TEST_F(FrameBannersTest, MemberListForAProductAndItsBannersShown) {
  ProductRecord product;
  product.m_nType = kProductTypeRolo;
  frame->m_pCurProduct = &product;
  content.SetMemberList(
      "S,5,http://banner.example/a.html\r\n"
      "S,6,http://banner.example/b.html\r\n"
      "E,9,http://banner.example/p.html\r\n");
  frame->SwitchPage(1);
  // Gives the first recorded request whose path matches within 1000 ms, or an empty optional.
  const auto request = server.WaitForRequest(
      [](const RecordedRequest& r) { return r.path == ContentHost::kMemberListPath; }, 1000);
  EXPECT_TRUE(request.has_value()) << "type 1: the member list";
  const QString a = QStringLiteral("http://banner.example/a.html?userid=kim+lee");
  const QString b = QStringLiteral("http://banner.example/b.html?userid=kim+lee");
  EXPECT_EQ(Shown(), a);
  frame->OnTimer(kTimerBannerMain);
  EXPECT_EQ(Shown(), b);

  // A reload without the banner shown: the next tick starts at the first.
  frame->m_listBannerMain.clear();
  // ParseList refills the list without a request and appends the user id query itself, as the
  // expected URL below shows.
  banners::ParseList("S,5,http://banner.example/c.html\r\nS,5,http://banner.example/d.html\r\n", frame->m_strUserId,
                     frame->m_listBannerMain, frame->m_listBannerProgress);
  frame->OnTimer(kTimerBannerMain);
  EXPECT_EQ(Shown(), QStringLiteral("http://banner.example/c.html?userid=kim+lee"));
  // The product is a local of this test. Clearing the pointer keeps the frame from reaching it
  // after it goes out of scope.
  frame->m_pCurProduct = nullptr;
}

// A 503 on the guest list makes each load append one fallback entry to each list instead of
// replacing them, so two loads leave two of each. The main fallback is the base URL, and the
// progress fallback is the same URL with a trailing slash.
TEST_F(FrameBannersTest, UnreachableListAppendsTheFallbackPages) {
  Fault down;
  down.status = 503;
  server.SetFault(QString::fromLatin1(ContentHost::kGuestListPath), down);
  frame->LoadBanners();
  frame->LoadBanners();  // twice: two fallback entries in each list
  const QString fallback = content.BaseUrl();
  EXPECT_EQ(Main(), (QStringList{fallback, fallback}));
  EXPECT_EQ(Progress(), (QStringList{fallback + u'/', fallback + u'/'}));
  for (const BannerEntry& e : frame->m_listBannerMain) EXPECT_EQ(e.m_nSeconds, 10000);
  EXPECT_EQ(frame->m_strBannerMainUrl, fallback);

  // The host answers again: a good list replaces the fallbacks.
  server.ClearFaults();
  // Once the list is served again, the good entries replace every fallback.
  frame->LoadBanners();
  EXPECT_EQ(Main(), (QStringList{Banner(QStringLiteral("main1_g")), Banner(QStringLiteral("main2_g"))}));
}

// Four bodies that yield no entries. Each round clears the product so SwitchPage(1) takes the
// guest list, then sets a product and loads again.
TEST_F(FrameBannersTest, ListsWithoutEntriesArmNoTimerAndShowTheDefaultPage) {
  const QByteArray files[] = {
      "# nothing today\r\n",           // comments only
      "S,1,http://x/too-short\r\n",    // no valid line
      "garbage without commas",         // malformed
      QByteArray(),                    // empty
  };
  ProductRecord product;
  product.m_nType = kProductTypeUnit;
  for (const QByteArray& file : files) {
    // A failure names the body that caused it.
    SCOPED_TRACE(file.toStdString());
    frame->m_pCurProduct = nullptr;
    content.SetGuestList(file);
    frame->SwitchPage(1);
    frame->m_pCurProduct = &product;  // even with a product: nothing to show but the default page
    frame->LoadBanners();
    EXPECT_TRUE(Main().isEmpty());
    EXPECT_TRUE(Progress().isEmpty());
    EXPECT_TRUE(frame->m_strBannerMainUrl.isEmpty());
    // KillTimer returns FALSE here, showing that neither timer was armed.
    EXPECT_FALSE(TimerRan(kTimerBannerMain));
    EXPECT_FALSE(TimerRan(kTimerBannerProgress));
    EXPECT_EQ(Shown(), frame->m_bannerSettings.defaultPage);
    frame->OnTimer(kTimerBannerMain);  // a late tick changes nothing
    frame->OnTimer(kTimerBannerProgress);
    EXPECT_TRUE(frame->m_strBannerMainUrl.isEmpty());
  }
  frame->m_pCurProduct = nullptr;

  // A list with main banners only.
  content.SetGuestList("S,4,http://x/only-main.html\r\n");
  // A list with main entries only arms the main timer and leaves the progress timer off.
  frame->LoadBanners();
  EXPECT_EQ(Main().size(), 1);
  EXPECT_TRUE(Progress().isEmpty());
  EXPECT_TRUE(TimerRan(kTimerBannerMain));
  EXPECT_FALSE(TimerRan(kTimerBannerProgress));
}

}  // namespace
