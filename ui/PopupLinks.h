#pragma once
// The outside addresses of the message popups, from the profile's
// "Settings" section (every host a host setting, see common/HostSetting.h):
//   HelpHost          the maker's help pages (modes 100-104)
//   CustomerCenter    the customer-centre number of the notice line
//   Brand1Site, Brand2Site, Brand3Site   the brands' web sites
//   Brand2SignIn, Brand2ClientId         brand 2's connected-car sign-in
//   Brand3Account, Brand3ClientId        brand 3's account service
//   Brand2MyCarPage   brand 2's my-car page, a whole address (empty: the
//                     page of the brand 2 site)
// Defaults name hosts under ".invalid" and an all-zero client id, so
// nothing reaches a real site until the operator sets them. Any thread.
#include <QString>
#include <QUrl>

class CProfile;

struct PopupLinkSettings {
  QString helpHost = QStringLiteral("help.kovenar.invalid");
  QString customerCenter = QStringLiteral("0000-0000");
  QString brand1Site = QStringLiteral("brand1.kovenar.invalid");
  QString brand2Site = QStringLiteral("brand2.kovenar.invalid");
  QString brand3Site = QStringLiteral("brand3.kovenar.invalid");
  QString brand2SignIn = QStringLiteral("signin.brand2.kovenar.invalid");
  QString brand2ClientId = QStringLiteral("00000000-0000-0000-0000-000000000000");
  QString brand3Account = QStringLiteral("account.brand3.kovenar.invalid");
  QString brand3ClientId = QStringLiteral("00000000-0000-0000-0000-000000000000");
  QString brand2MyCar;

  // The profile's values; a missing or empty value keeps its default.
  static PopupLinkSettings Load(const CProfile& profile);

  // The help page of a help mode (100-104) for the current brand code, over
  // HTTP; an empty address for other modes or a host setting that does not
  // parse.
  QUrl HelpPage(int mode, const QString& currentBrand) const;
  // The password page for the member brand (compared without regard to
  // case), over HTTPS.
  QUrl FindPasswordPage(const QString& memberBrand) const;
  // The customer page of the member brand's site, over HTTP.
  QUrl CustomerPage(const QString& memberBrand) const;
};

// "scheme://host[:port]" of a host setting for a request on requestPort
// (the setting's port map applies); empty when the setting does not parse.
QString PopupHostUrl(const QString& scheme, const QString& hostSetting, int requestPort);
