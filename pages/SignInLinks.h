#pragma once
// The brands' web pages the sign-in dialog opens: find id, find password,
// join, the non-member join page and brand 2's my-car page. Every host and
// client id comes from the popup link settings (ui/PopupLinks.h); a host
// that does not parse gives an empty address. Any thread.
#include <QUrl>

#include "ui/PopupLinks.h"

class SignInLinks {
 public:
  explicit SignInLinks(PopupLinkSettings settings) : m_s(std::move(settings)) {}

  // By the shown brand tab ("OV", "TV", anything else brand 3).
  QUrl FindId(const QString& brand) const;
  QUrl FindPassword(const QString& brand) const;
  // The join link of a brand tab.
  QUrl Join(const QString& brand) const;
  // The join page of the non-member welcome popup.
  QUrl GuestJoin(const QString& brand) const;
  // Brand 2's my-car page: the Brand2MyCarPage setting when it is set,
  // else the brand 2 site's page.
  QUrl Brand2MyCar() const;
  // The my-car page of the vehicle page's brand: brand 2's for "TV", brand
  // 1's for any other brand.
  QUrl MyCarPage(const QString& brand) const;

 private:
  PopupLinkSettings m_s;
};
