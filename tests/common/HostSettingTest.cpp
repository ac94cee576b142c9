/*
 * Checks HostSetting::Parse on accepted and rejected host texts, MapPort on parsed settings, and
 * how ExtraCaFile chooses between the environment and a profile in a temporary config folder.
 */
#include "common/HostSetting.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/Profile.h"

namespace {

TEST(HostSetting, ParsesHostsPortsAndPortMaps) {
  struct Case {
    const char* text;
    const char* host;
    const char* urlHost;
    int port;
    QMap<int, int> map;
  };
  // A port of 0 means the text names none. Spaces around the host and around map entries are
  // trimmed, and a trailing ";" is allowed. An IPv6 host keeps its brackets only in UrlHost:
  // "[::1]:8080" gives host "::1" and URL host "[::1]".
  const Case cases[] = {
      {"update.example.com", "update.example.com", "update.example.com", 0, {}},
      {"  my-host_1.example  ", "my-host_1.example", "my-host_1.example", 0, {}},
      {"10.0.0.5:10400", "10.0.0.5", "10.0.0.5", 10400, {}},
      {"127.0.0.1;80=18080;444=18444", "127.0.0.1", "127.0.0.1", 0, {{80, 18080}, {444, 18444}}},
      {"127.0.0.1; 80 = 18080 ;", "127.0.0.1", "127.0.0.1", 0, {{80, 18080}}},
      {"h:9000;444=9443", "h", "h", 9000, {{444, 9443}}},
      {"[::1]", "::1", "[::1]", 0, {}},
      {"[::1]:8080;443=8443", "::1", "[::1]", 8080, {{443, 8443}}},
  };
  for (const Case& c : cases) {
    const auto s = HostSetting::Parse(QString::fromLatin1(c.text));
    ASSERT_TRUE(s.has_value()) << c.text;
    EXPECT_EQ(s->Host(), QString::fromLatin1(c.host)) << c.text;
    EXPECT_EQ(s->UrlHost(), QString::fromLatin1(c.urlHost)) << c.text;
    EXPECT_EQ(s->Port(), c.port) << c.text;
    EXPECT_EQ(s->PortMap(), c.map) << c.text;
  }
}

TEST(HostSetting, RejectsWhatIsNotAHost) {
  // These are refused: empty or blank text, a map with no host, an empty or non-numeric port, port
  // 0 or above 65535, map entries missing "=" or a side, a port mapped twice, URL parts (scheme,
  // path, query, user, fragment), inner spaces, bad or unclosed brackets, and bare IPv6.
  for (const char* bad : {"", "   ", ";80=1", "h:", "h:0", "h:65536", "h:80x", "h;80", "h;80=",
                          "h;=80", "h;80=0", "h;80=1;80=2", "h;x=1", "http://h", "h/path",
                          "h?q", "user@h", "h#f", "h h", "[::1", "[::1]x", "[::1]:", "[zz]",
                          "::1"}) {
    EXPECT_FALSE(HostSetting::Parse(QString::fromLatin1(bad)).has_value()) << bad;
  }
  EXPECT_FALSE(HostSetting::Parse(QStringLiteral("호스트")).has_value());
}

TEST(HostSetting, MapPortReplacesOnlyMappedPorts) {
  const auto mapped = HostSetting::Parse(QStringLiteral("127.0.0.1;80=18080;444=18444"));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->MapPort(80), 18080);
  EXPECT_EQ(mapped->MapPort(444), 18444);
  EXPECT_EQ(mapped->MapPort(8443), 8443);  // not in the map: stays

  const auto plain = HostSetting::Parse(QStringLiteral("update.example.com"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->MapPort(80), 80);
  EXPECT_EQ(plain->MapPort(444), 444);

  // The host's own port stands in for every port the map does not name.
  const auto own = HostSetting::Parse(QStringLiteral("h:9000;444=9443"));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->MapPort(10400), 9000);
  EXPECT_EQ(own->MapPort(444), 9443);
}

TEST(HostSetting, ExtraCaFileFromEnvironmentOrProfile) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  // KV_CONFIG_DIR points at an empty folder before the first read. With KV_EXTRA_CA_FILE cleared,
  // the answer therefore comes from an empty profile and is an empty path.
  qputenv("KV_CONFIG_DIR", config.path().toLocal8Bit());
  qunsetenv("KV_EXTRA_CA_FILE");
  EXPECT_TRUE(ExtraCaFile().isEmpty());
  {
    // The profile is synced and goes out of scope before ExtraCaFile reads the value back.
    CProfile profile;
    profile.WriteString(QStringLiteral("Settings"), QStringLiteral("ExtraCaFile"),
                        QStringLiteral("/etc/profile-ca.pem"));
    ASSERT_TRUE(profile.Sync());
  }
  EXPECT_EQ(ExtraCaFile(), QStringLiteral("/etc/profile-ca.pem"));
  qputenv("KV_EXTRA_CA_FILE", "/tmp/test-ca.pem");  // the environment wins
  EXPECT_EQ(ExtraCaFile(), QStringLiteral("/tmp/test-ca.pem"));
  qunsetenv("KV_EXTRA_CA_FILE");
  qunsetenv("KV_CONFIG_DIR");
}

}  // namespace
