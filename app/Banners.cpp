/*
 * Reads the banner list file for the main frame and steps through its entries. ListPath picks the
 * guest or member file, and FetchList GETs its bytes from the content host. ParseList splits those
 * bytes into the main and progress lists, while Next and PeriodMs drive the rotation timer.
 * Settings and ContentUrl supply the fixed pages. The functions keep no state of their own; the
 * caller holds the lists and the current URL.
 */
#include "app/Banners.h"

#include <QUrl>

#include <limits>

#include "common/HostSetting.h"
#include "common/UrlCodec.h"
#include "engine/UtilManager.h"
#include "common/WebPost.h"
#include "model/ProductRecord.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"

namespace banners {

namespace {
const QString kGuestList = QStringLiteral("/rolo/TorviUpdate/Pelmaro/qrd_banner_edit_g.txt");
const QString kMemberList = QStringLiteral("/fenni/TorviUpdate/Pelmaro/qrd_banner_edit_m.txt");
const QString kDefaultPagePath = QStringLiteral("/rolo/TorviUpdate/InstallInfoPlus/BanerH10.html");

// The number at the start of a field, as C's atoi reads it: leading blanks,
// a sign, digits; 0 when there are none. Large values are capped.
int LeadingNumber(const QString& field) {
  // Walks the blanks, then one optional sign, then the digits. Any other character ends the
  // number, so " 12s" gives 12, and "-" or "x5" give 0.
  qsizetype i = 0;
  while (i < field.size() && field.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < field.size() && (field.at(i) == u'-' || field.at(i) == u'+')) negative = field.at(i++) == u'-';
  long long value = 0;
  for (; i < field.size() && field.at(i) >= u'0' && field.at(i) <= u'9'; ++i) {
    value = value * 10 + (field.at(i).unicode() - u'0');
    // Capping inside the loop keeps value within long long however many digits follow. A negative
    // number therefore ends at -INT_MAX; for example, "-99999999999" gives -2147483647.
    if (value > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max();
  }
  return static_cast<int>(negative ? -value : value);
}
}  // namespace

QString ListPath(const ProductRecord* product) {
  // A null product takes the guest list, the same as a kProductTypeUnit product.
  if (product == nullptr || product->m_nType == kProductTypeUnit) return kGuestList;
  return kMemberList;
}

void ParseList(const QByteArray& file, const QString& userId, std::list<BannerEntry>& main,
               std::list<BannerEntry>& progress) {
  const QString text = TextCodec::FromCp949(file);
  // The suffix is built once and appended to every kept URL, with the user id URL-encoded.
  const QString suffix = QStringLiteral("?userid=") + UrlEncode(userId, 1);
  qsizetype cursor = 0;
  QString line;
  // Lines end in CR LF; splitting at LF and trimming gives the same lines.
  while (CUtilManager::NextToken(text, cursor, QStringLiteral("\n"), line)) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    qsizetype field = 0;
    QString kind;
    QString seconds;
    QString url;
    // A line that does not yield three comma-separated fields is skipped.
    if (!CUtilManager::NextToken(line, field, QStringLiteral(","), kind) ||
        !CUtilManager::NextToken(line, field, QStringLiteral(","), seconds) ||
        !CUtilManager::NextToken(line, field, QStringLiteral(","), url))
      continue;
    url = url.trimmed();
    const int secs = LeadingNumber(seconds);
    // Seconds of 0 or 1 reject the line, so "S,1,page.html" is dropped while "S,2,page.html" is
    // kept. A kind other than 'S' or 'E' passes this test but lands in neither list.
    if (kind.isEmpty() || secs <= 1 || url.isEmpty()) continue;
    if (kind.at(0) == u'S')
      main.push_back({url + suffix, secs});
    else if (kind.at(0) == u'E')
      progress.push_back({url + suffix, secs});
  }
}

const BannerEntry* Next(const std::list<BannerEntry>& list, const QString& currentUrl) {
  if (list.empty()) return nullptr;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // The first entry whose full URL, suffix included, equals currentUrl decides the result. With
    // duplicate URLs, later copies are never reached from here.
    if (it->m_strUrl != currentUrl) continue;
    const auto next = std::next(it);
    // Wraps around, so after the last entry the first one shows again.
    return next == list.end() ? &list.front() : &*next;
  }
  // A URL found nowhere in the list also restarts at the front.
  return &list.front();
}

unsigned PeriodMs(int seconds) {
  constexpr int kMaxSeconds = std::numeric_limits<int>::max() / 1000;
  // For example, 0 seconds gives 1000 ms and 5 gives 5000. The cap of 2147483 s keeps the product
  // at most 2147483000, inside int range.
  if (seconds < 1) seconds = 1;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return static_cast<unsigned>(seconds) * 1000u;
}

QString ContentUrl(const QString& hostSetting, const QString& path) {
  const std::optional<HostSetting> host = HostSetting::Parse(hostSetting);
  if (!host) return {};
  const int port = host->MapPort(80);
  QString url = QStringLiteral("http://") + host->UrlHost();
  if (port != 80) url += u':' + QString::number(port);
  return url + path;
}

Settings Settings::ForHost(const QString& contentHost) {
  Settings s;
  s.contentHost = contentHost;
  s.defaultPage = ContentUrl(contentHost, kDefaultPagePath);
  // An empty path gives the host's root address.
  s.fallbackPage = ContentUrl(contentHost, QString());
  // about:blank stands in when the host setting does not parse, so neither page is left as an
  // empty string.
  if (s.defaultPage.isEmpty()) s.defaultPage = QStringLiteral("about:blank");
  if (s.fallbackPage.isEmpty()) s.fallbackPage = QStringLiteral("about:blank");
  return s;
}

Settings Settings::Load() {
  const CProfile profile;
  const QString section = QStringLiteral("Settings");
  Settings s = ForHost(profile.GetString(section, QStringLiteral("ContentHost")));
  const QString page = profile.GetString(section, QStringLiteral("BannerDefaultPage"));
  const QString fallback = profile.GetString(section, QStringLiteral("BannerFallbackPage"));
  // Profile values override the host-derived pages only when they are non-empty.
  if (!page.isEmpty()) s.defaultPage = page;
  if (!fallback.isEmpty()) s.fallbackPage = fallback;
  return s;
}

bool FetchList(const QString& contentHost, const QString& path, QByteArray* file) {
  // An empty host returns false before any request is made, and *file is left untouched on every
  // false return.
  if (contentHost.isEmpty()) return false;
  CWebPOST web;
  WebBuffer reply;
  if (!web.Request(contentHost, path, &reply, 80, QStringLiteral("GET"), FALSE)) return false;
  *file = reply.data.left(reply.size);
  return true;
}

}  // namespace banners
