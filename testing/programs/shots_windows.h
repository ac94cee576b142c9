#pragma once
// kv-shots: the windows that stand on their own (shots_windows.cpp) and the
// start pages over a frame (shots_pages.cpp). GUI thread only.
#include <QString>

struct NoticeSites;

namespace shots {

// The addresses of the sample pages the browser windows show.
struct WindowPages {
  QString alert;       // the notice before an update
  QString trayNotice;  // the tray's event notice
};

void ShootWindows(const WindowPages& pages);

// The member's vehicle page per brand with its units, the settings dialog,
// the settings step
// over a card, the progress step in the middle of a copy and the finish
// step; the guest page with a product matched to the card. programDir: the
// programs' folder (its Info/ pictures); dataDir: a private data folder.
void ShootPages(const NoticeSites& sites, const QString& programDir, const QString& dataDir);

}  // namespace shots
