#include "PopupLinks.h"

#include "common/HostSetting.h"
#include "platform/Profile.h"

#include <QUrlQuery>

namespace {

// The value is trimmed, so a value of only spaces counts as missing and def is kept.
QString Value(const CProfile& profile, const char* key, const QString& def) {
  const QString value = profile.GetString(QStringLiteral("Settings"), QString::fromLatin1(key)).trimmed();
  return value.isEmpty() ? def : value;
}

QUrl Page(const QString& base, const QString& pathAndQuery) {
  // An empty base means the host setting did not parse. Returning an empty QUrl instead of a bare
  // path keeps a relative address from going out.
  if (base.isEmpty()) return {};
  return QUrl(base + pathAndQuery);
}

}  // namespace

QString PopupHostUrl(const QString& scheme, const QString& hostSetting, int requestPort) {
  const std::optional<HostSetting> host = HostSetting::Parse(hostSetting);
  if (!host) return {};
  const int port = host->MapPort(requestPort);
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  QString url = scheme + QStringLiteral("://") + host->UrlHost();
  if (port != defaultPort) url += QLatin1Char(':') + QString::number(port);
  return url;
}

PopupLinkSettings PopupLinkSettings::Load(const CProfile& profile) {
  PopupLinkSettings s;
  // Each field still holds its default here, and that default is passed as the fallback.
  s.helpHost = Value(profile, "HelpHost", s.helpHost);
  s.customerCenter = Value(profile, "CustomerCenter", s.customerCenter);
  s.brand1Site = Value(profile, "Brand1Site", s.brand1Site);
  s.brand2Site = Value(profile, "Brand2Site", s.brand2Site);
  s.brand3Site = Value(profile, "Brand3Site", s.brand3Site);
  s.brand2SignIn = Value(profile, "Brand2SignIn", s.brand2SignIn);
  s.brand2ClientId = Value(profile, "Brand2ClientId", s.brand2ClientId);
  s.brand3Account = Value(profile, "Brand3Account", s.brand3Account);
  s.brand3ClientId = Value(profile, "Brand3ClientId", s.brand3ClientId);
  s.brand2MyCar = Value(profile, "Brand2MyCarPage", s.brand2MyCar);
  return s;
}

QUrl PopupLinkSettings::HelpPage(int mode, const QString& currentBrand) const {
  // Brand codes are compared exactly here, unlike FindPasswordPage, which upper-cases first. Any
  // code other than OV or TV, including an empty one, gets "#nav1".
  const QString fragment = currentBrand == QLatin1String("OV")   ? QStringLiteral("#nav3")
                           : currentBrand == QLatin1String("TV") ? QStringLiteral("#nav2")
                                                                 : QStringLiteral("#nav1");
  QString path;
  switch (mode) {
    case 100: path = QStringLiteral("/Cproduct/popup/qrd/start_guide.mms"); break;
    case 101: path = QStringLiteral("/Cproduct/popup/qrd/model_software.mms") + fragment; break;
    case 102: path = QStringLiteral("/Cproduct/popup/qrd/usbdvd.mms"); break;
    case 103: path = QStringLiteral("/Cproduct/popup/qrd/install_guide.mms") + fragment; break;
    case 104: path = QStringLiteral("/Cproduct/popup/qrd/update_guide.mms?step=ug04"); break;
    default: return {};
  }
  // Help pages always ask with request port 80, so the host setting's port map decides the final
  // port.
  return Page(PopupHostUrl(QStringLiteral("http"), helpHost, 80), path);
}

QUrl PopupLinkSettings::FindPasswordPage(const QString& memberBrand) const {
  // Upper-casing makes "ov" and "Tv" pick the same pages as "OV" and "TV". Any other code,
  // including an empty one, falls through to brand 3.
  const QString brand = memberBrand.toUpper();
  if (brand == QLatin1String("OV"))
    return Page(PopupHostUrl(QStringLiteral("https"), brand1Site, 443),
                QStringLiteral("/kr/ko/login/find-password/input-id/normal-member"));
  if (brand == QLatin1String("TV")) {
    const QString base = PopupHostUrl(QStringLiteral("https"), brand2SignIn, 443);
    const QString site = PopupHostUrl(QStringLiteral("https"), brand2Site, 443);
    // Both hosts are needed: the sign-in host serves the authorize endpoint, and the site host
    // builds the redirect address.
    if (base.isEmpty() || site.isEmpty()) return {};
    QUrl url(base + QStringLiteral("/api/v1/user/oauth2/authorize"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), brand2ClientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), site + QStringLiteral("/kr/view/qlnkredirect.do"));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("url.find"));
    url.setQuery(query);
    return url;
  }
  const QString base = PopupHostUrl(QStringLiteral("https"), brand3Account, 443);
  const QString site = PopupHostUrl(QStringLiteral("https"), brand3Site, 443);
  if (base.isEmpty() || site.isEmpty()) return {};
  QUrl url(base + QStringLiteral("/api/authorize/qlnk/oauth"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("clientId"), brand3ClientId);
  query.addQueryItem(QStringLiteral("host"), site);
  query.addQueryItem(QStringLiteral("scope"), QStringLiteral("url.find"));
  url.setQuery(query);
  return url;
}

QUrl PopupLinkSettings::CustomerPage(const QString& memberBrand) const {
  // This comparison is case-sensitive, and "CV" selects brand 3. Any other code, "OV" included,
  // gets brand 1's site, which is the opposite fallback from FindPasswordPage.
  const QString& site = memberBrand == QLatin1String("TV")   ? brand2Site
                        : memberBrand == QLatin1String("CV") ? brand3Site
                                                             : brand1Site;
  return Page(PopupHostUrl(QStringLiteral("http"), site, 80), QStringLiteral("/kr/customer"));
}
