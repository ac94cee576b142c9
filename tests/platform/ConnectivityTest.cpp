/*
 * Checks which host strings count as loopback, and how a forced connectivity override decides
 * IsConnected for any host or none. Loopback means a full four-part IPv4 address in 127.x.x.x,
 * localhost or a subdomain of it in any case, or ::1 with or without brackets.
 */
#include <gtest/gtest.h>

#include "platform/Connectivity.h"

namespace {

TEST(Connectivity, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"127.1.2.3", true},     {"localhost", true},
      {"LocalHost", true},        {"a-b.localhost", true}, {"::1", true},
      {"[::1]", true},            {"128.0.0.1", false},    {"127.0.0", false},
      {"127.0.0.256", false},     {"127.0.0.1.example", false},
      {"localhost.example", false}, {"example.com", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Connectivity::IsLoopbackHost(QString::fromLatin1(c.host)), c.loopback) << c.host;
  }
}

TEST(Connectivity, OverrideWinsForEveryHost) {
  Connectivity::SetOverride(false);
  EXPECT_FALSE(Connectivity::IsConnected(QStringLiteral("127.0.0.1")));
  EXPECT_FALSE(Connectivity::IsConnected());
  Connectivity::SetOverride(true);
  EXPECT_TRUE(Connectivity::IsConnected(QStringLiteral("example.com")));
  // Clearing with nullopt leaves no override set for later tests.
  Connectivity::SetOverride(std::nullopt);
  // Without an override, loopback is always reachable.
  EXPECT_TRUE(Connectivity::IsConnected(QStringLiteral("127.0.0.1")));
}

}  // namespace
