#pragma once
// One banner of the lists the main frame keeps.
// A plain value: the frame fills and reads its lists on the GUI thread.
#include <QString>

// One banner of the banner lists: the page to show (the file's address +
// "?userid=" + the member id) and how long, in seconds (more than 1).
struct BannerEntry {
  QString m_strUrl;
  int m_nSeconds = 0;
};
