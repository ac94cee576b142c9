// The global version file: its parse, and reading it from its two sources.
#include "server/VersionInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "testing/RefServer.h"

namespace {

// Each row parses one text into a record preset to map 11 and camera 7, then checks the version
// text and both numbers. As the rows show, year=YY sets the section's number outright:
// (2000+YY)×10000 in [map] and (2000+YY)×1000 in [camera]. Month then contributes month×100 or
// ×10, and count adds itself. For "example": 2020×10000 + 5×100 + 1 = 20200501. A year written
// after month drops the month, so "month before year" gives 20200001.
TEST(VersionInfoParseTest, Cases) {
  struct Case {
    const char* label;
    QByteArray text;
    const char* ver;
    int map;
    int camera;
  } cases[] = {
      {"example", "[map]\r\nyear=20\r\nmonth=5\r\ncount=1\r\n", "", 20200501, 7},
      {"camera", "[camera]\r\nyear=20\r\nmonth=12\r\ncount=3\r\n", "", 11, 2020123},
      {"capitals", "VER=ABC\r\n[MAP]\r\n YEAR = 21\r\nMonth=2\r\n", "abc", 20210200, 7},
      {"month before year", "[map]\nmonth=5\nyear=20\ncount=1\n", "", 20200001, 7},
      {"before any section", "year=21\nver=1.2\nmonth=3\n", "1.2", 11, 7},
      {"version line in a section", "[map]\nyear=22\nversion=9\n", "9", 20220000, 7},
      {"sections switch", "[map]\nyear=22\n[camera]\nyear=23\n[map]\ncount=4\n", "", 20220004, 2023000},
      {"key only a section name", "[map]x=1\nyear=1\n", "", 11, 7},
      {"leading digits", "[map]\nyear=24th\nmonth=x\ncount=07\n", "", 20240007, 7},
      {"nothing", "", "", 11, 7},
  };
  // Keys and section names match in any case and with blanks around them, and a version line
  // counts anywhere. Year, month and count outside a known section, and lines like "[map]x=1",
  // change nothing. Numbers keep only their leading digits ("24th" is 24, "x" is 0).
  for (const Case& c : cases) {
    ServerVersionInfo info;
    info.m_nMapVersion = 11;  // values the file does not set stay
    info.m_nCameraVersion = 7;
    ParseVersionText(&info, c.text);
    EXPECT_EQ(info.m_strVer, c.ver) << c.label;
    EXPECT_EQ(info.m_nMapVersion, c.map) << c.label;
    EXPECT_EQ(info.m_nCameraVersion, c.camera) << c.label;
  }
}

// A 400-byte value must come back whole, so the parse does not cut lines at some fixed length.
TEST(VersionInfoParseTest, LongLinesAreReadWhole) {
  ServerVersionInfo info;
  const QByteArray value(400, 'v');
  ParseVersionText(&info, "ver=" + value + "\r\n");
  EXPECT_EQ(info.m_strVer, QString::fromLatin1(value));
}

// Serves three version files on the reference server: one sets the text and the map year and
// month, two adds a map count and a full camera entry, and empty.inf has no content.
class VersionFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.Start()) << m_server.ErrorText().toStdString();
    m_server.Route("GET", QStringLiteral("/one.inf"), [](const RecordedRequest&, Reply& r) {
      r.SetBody("ver=1\r\n[map]\r\nyear=24\r\nmonth=1\r\n", "text/plain");
    });
    m_server.Route("GET", QStringLiteral("/two.inf"), [](const RecordedRequest&, Reply& r) {
      r.SetBody("[map]\r\ncount=2\r\n[camera]\r\nyear=24\r\nmonth=3\r\ncount=4\r\n", "text/plain");
    });
    m_server.Route("GET", QStringLiteral("/empty.inf"), [](const RecordedRequest&, Reply& r) { r.SetBody("", "text/plain"); });
  }
  // Counts logged requests whose decoded path equals the given one, to show whether a source was
  // asked at all.
  int Count(const QString& path) const {
    int n = 0;
    for (const RecordedRequest& r : m_server.Requests()) n += r.PathText() == path ? 1 : 0;
    return n;
  }
  RefServer m_server;
};

TEST_F(VersionFetchTest, BothSourcesAreReadIntoOneRecord) {
  ServerVersionInfo info;
  const QString host = m_server.HostSetting();
  // Sources are host setting and path pairs, read in order into the same record.
  ASSERT_TRUE(FetchVersionInfo(&info, {{host, "/one.inf"}, {host, "/two.inf"}}));
  EXPECT_EQ(info.m_strVer, "1");
  EXPECT_EQ(info.m_nMapVersion, 20240102);  // the second source starts outside any section, then adds
  EXPECT_EQ(info.m_nCameraVersion, 2024034);
  const QList<RecordedRequest> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 2);
  for (const RecordedRequest& r : requests) {
    // Each request must be plain HTTP with no query string.
    EXPECT_FALSE(r.tls);
    EXPECT_EQ(r.port, m_server.HttpPort());  // port 80 through the host's map
    EXPECT_TRUE(r.query.isEmpty());
  }
}

// The record is reused across the calls below, so each expectation depends on the calls before it.
TEST_F(VersionFetchTest, FailuresAndSkippedSources) {
  const QString host = m_server.HostSetting();
  ServerVersionInfo info;
  info.m_nMapVersion = 5;
  info.m_nCameraVersion = 6;
  // The first source fails: FALSE, the second is not asked, values stay.
  EXPECT_FALSE(FetchVersionInfo(&info, {{host, "/missing.inf"}, {host, "/one.inf"}}));
  EXPECT_EQ(Count("/one.inf"), 0);
  EXPECT_EQ(info.m_nMapVersion, 5);
  EXPECT_EQ(info.m_nCameraVersion, 6);

  // The second fails: what the first set stays.
  EXPECT_FALSE(FetchVersionInfo(&info, {{host, "/one.inf"}, {host, "/missing.inf"}}));
  // one.inf set map year 24 and month 1, giving 20240000 + 100 = 20240100; it has no camera
  // section, so camera keeps its 6.
  EXPECT_EQ(info.m_nMapVersion, 20240100);
  EXPECT_EQ(info.m_nCameraVersion, 6);

  // Empty sources are skipped, an empty file changes nothing.
  m_server.ClearLog();
  info = ServerVersionInfo();
  // A source with an empty host or an empty path is passed over without a request, so only
  // empty.inf is fetched; the call still succeeds and the fresh record keeps map 0.
  EXPECT_TRUE(FetchVersionInfo(&info, {{QString(), "/one.inf"}, {host, QString()}, {host, "/empty.inf"}}));
  EXPECT_EQ(m_server.Requests().size(), 1);
  EXPECT_EQ(info.m_nMapVersion, 0);

  // The host down.
  info.m_nMapVersion = 9;
  // This host setting maps port 80 to port 1, so the fetch cannot connect and the record keeps map
  // 9.
  EXPECT_FALSE(FetchVersionInfo(&info, {{"127.0.0.1;80=1", "/one.inf"}}));
  EXPECT_EQ(info.m_nMapVersion, 9);
}

// A stop ends a request the version host holds open (the host answers only
// after 30 s).
TEST_F(VersionFetchTest, StopEndsARequestInFlight) {
  // Shared with the server's thread, which may still be leaving the
  // handler when the test ends.
  const auto entered = std::make_shared<CEvent>(EventReset::Manual);
  const auto release = std::make_shared<CEvent>(EventReset::Manual);
  // The handler reports that it holds the request, then waits up to 30 s for release before it
  // answers.
  m_server.Route("GET", QStringLiteral("/held.inf"), [entered, release](const RecordedRequest&, Reply& r) {
    entered->Set();
    release->Wait(30000);
    r.SetBody("ver=9\r\n", "text/plain");
  });
  const QString host = m_server.HostSetting();
  ServerVersionInfo info;
  std::atomic<int> stop{0};
  std::atomic<BOOL> result{TRUE};
  // The last argument is the stop flag that FetchVersionInfo checks; the empty braces leave the
  // argument before it at its default.
  std::thread worker([&] { result = FetchVersionInfo(&info, {{host, "/held.inf"}, {host, "/one.inf"}}, {}, &stop); });
  // The stop is raised only once the handler is known to hold the first request, so the test
  // covers a stop in flight.
  const bool reached = entered->Wait(20000);
  const auto stopped = std::chrono::steady_clock::now();
  stop = 1;
  worker.join();
  const auto took = std::chrono::steady_clock::now() - stopped;
  // Releases the handler only after the worker has ended, so the quick return comes from the stop
  // and not from the server's answer.
  release->Set();
  ASSERT_TRUE(reached);
  EXPECT_FALSE(result.load());
  // Well under the handler's 30 s hold, so the fetch must have given up on its own.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(info.m_strVer, "");
  // After the stop, the second source is never asked.
  EXPECT_EQ(Count("/one.inf"), 0);
}

// The default source list holds the settings' version host twice, with the same fixed path each
// time.
TEST_F(VersionFetchTest, DefaultSourcesAreTheVersionHostTwice) {
  ServerSettings settings;
  settings.versionHost = "vh";
  const QList<VersionSource> sources = DefaultVersionSources(settings);
  ASSERT_EQ(sources.size(), 2);
  for (const VersionSource& s : sources) {
    EXPECT_EQ(s.host, "vh");
    EXPECT_EQ(s.path, "/avn/TorviUpdate/Version/Qrd_Version.inf");
  }
}

}  // namespace
