#pragma once
// The banner lists of the classic main window: where the list file lies on
// the content host, how it reads, which banner comes next, and where the
// fixed pages are. The frame (CMainFrame::LoadBanners, OnTimer) uses them.
//
// The list file: lines (CR LF), each trimmed; empty lines and lines that
// begin with "#" are skipped. Other lines hold "kind,seconds,URL": only the
// first character of the kind counts, 'S' (main-window banner) or 'E'
// (progress banner), case-sensitive; seconds a decimal number (leading
// blanks allowed) greater than 1; the URL trimmed, ended by a further ",".
// Any other line is skipped, also one without a URL. Entries keep the
// file's order; each URL gets "?userid=" + the member id (URL-encoded).
//
// Widget-free; FetchBannerList blocks the calling thread for the request.
#include <QByteArray>
#include <QString>

#include <list>

#include "app/BannerEntry.h"

class ProductRecord;

namespace banners {

// The list file's path: no product or a type-8 product
// "/rolo/TorviUpdate/Pelmaro/qrd_banner_edit_g.txt", any other product
// "/fenni/TorviUpdate/Pelmaro/qrd_banner_edit_m.txt".
QString ListPath(const ProductRecord* product);

// Appends the file's entries to main ('S') and progress ('E').
void ParseList(const QByteArray& file, const QString& userId, std::list<BannerEntry>& main,
               std::list<BannerEntry>& progress);

// The entry after the one showing currentUrl; the first entry when that one
// is the last or none shows it; null for an empty list.
const BannerEntry* Next(const std::list<BannerEntry>& list, const QString& currentUrl);

// A timer period for a banner's seconds, kept within what a timer takes.
unsigned PeriodMs(int seconds);

// How long the fallback pages stay, in seconds.
inline constexpr int kFallbackSeconds = 10000;

// Where the banners come from (the user's profile, section "Settings").
struct Settings {
  QString contentHost;   // "ContentHost": a host setting (common/HostSetting.h)
  QString defaultPage;   // "BannerDefaultPage": shown while no product is chosen;
                         // default: the content host's
                         // "/rolo/TorviUpdate/InstallInfoPlus/BanerH10.html"
  QString fallbackPage;  // "BannerFallbackPage": shown when the list cannot be
                         // fetched; default: the content host's start page
  static Settings Load();
  // The defaults for a content host (the pages as above; "about:blank"
  // when the host setting is not usable).
  static Settings ForHost(const QString& contentHost);
};

// The address of path on a host setting's plain-HTTP port (80, mapped);
// empty when the setting is not usable.
QString ContentUrl(const QString& hostSetting, const QString& path);

// GETs the list file from the content host (port 80, plain HTTP, no
// query). True with the reply's bytes.
bool FetchList(const QString& contentHost, const QString& path, QByteArray* file);

}  // namespace banners
