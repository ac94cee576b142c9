/*
 * Builds each brand's sign-in web addresses from the popup link settings: "OV" uses the brand 1
 * site, "TV" the brand 2 site, and any other code brand 3's hosts. Some links reuse others.
 * FindPassword for a brand other than "OV" returns FindId's address, and GuestJoin for a brand
 * other than "OV" returns Join's.
 */
#include "pages/SignInLinks.h"

#include <QUrlQuery>

namespace {

// An empty base gives an empty QUrl rather than an address made of the path alone.
QUrl Page(const QString& base, const QString& path) { return base.isEmpty() ? QUrl() : QUrl(base + path); }

QString Https(const QString& host) { return PopupHostUrl(QStringLiteral("https"), host, 443); }

}  // namespace

QUrl SignInLinks::FindId(const QString& brand) const {
  if (brand == u"OV") return Page(Https(m_s.brand1Site), QStringLiteral("/kr/ko/login/find-id/normal-member"));
  // Here brands 2 and 3 get the find-password page as their find-id link, with "TV" passed on and
  // any other brand passed as "CV".
  return m_s.FindPasswordPage(brand == u"TV" ? QStringLiteral("TV") : QStringLiteral("CV"));
}

QUrl SignInLinks::FindPassword(const QString& brand) const {
  if (brand == u"OV") return m_s.FindPasswordPage(QStringLiteral("OV"));
  return FindId(brand);
}

QUrl SignInLinks::Join(const QString& brand) const {
  if (brand == u"OV")
    return Page(Https(m_s.brand1Site), QStringLiteral("/kr/ko/member-change/integrate/integrate-terms"));
  if (brand == u"TV") return Page(Https(m_s.brand2Site), QStringLiteral("/kr/view/qmbr/mbr_ent/qmbr_mbr_ent_intro.do"));
  const QString base = Https(m_s.brand3Account);
  // Brand 3's join goes through its account host over https, with the plain http site's welcome
  // page as the redirect. If either host gives nothing, there is no address at all.
  const QString site = PopupHostUrl(QStringLiteral("http"), m_s.brand3Site, 80);
  if (base.isEmpty() || site.isEmpty()) return {};
  QUrl url(base + QStringLiteral("/auth.do"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("clientId"), m_s.brand3ClientId);
  query.addQueryItem(QStringLiteral("redirectUrl"), site + QStringLiteral("/kr/welcome"));
  // The state and style items are still sent, with empty values.
  query.addQueryItem(QStringLiteral("state"), QString());
  query.addQueryItem(QStringLiteral("scope"), QStringLiteral("signup"));
  query.addQueryItem(QStringLiteral("style"), QString());
  url.setQuery(query);
  return url;
}

QUrl SignInLinks::GuestJoin(const QString& brand) const {
  if (brand == u"OV") return Page(Https(m_s.brand1Site), QStringLiteral("/kr/ko/join"));
  return Join(brand);
}

QUrl SignInLinks::Brand2MyCar() const {
  // A set address is parsed in strict mode. Only an empty setting falls back to the site's page.
  if (!m_s.brand2MyCar.isEmpty()) return QUrl(m_s.brand2MyCar, QUrl::StrictMode);
  return Page(Https(m_s.brand2Site), QStringLiteral("/kr/view/qmcr/mycar.do"));
}

QUrl SignInLinks::MyCarPage(const QString& brand) const {
  if (brand == u"TV") return Brand2MyCar();
  return Page(Https(m_s.brand1Site),
              QStringLiteral("/kr/ko/mypage/my-car-information/my-car-registration-management/retention-car"));
}
