/*
 * Keeps the picture folder and a failure count that every shot shares, and turns a window into a
 * saved PNG. Shoot shows the window and lets it settle. If the window holds browser views, it
 * waits a bounded time for their loads and then for their first frames. It then grabs the window
 * and hands the picture to Save, which prints one line and counts each failure.
 */
#include "shots_support.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <cstdio>

namespace shots {
namespace {

QString g_outDir;
int g_failures = 0;
// Loading a page, and a browser's first frames after it, take a while
// offscreen; generous bounds keep a busy machine from drawing empty panes.
constexpr int kLoadBoundMs = 30000;
constexpr int kFirstFramesMs = 1500;

bool BrowsersLoading(QWidget* window) {
  for (QWebEngineView* view : window->findChildren<QWebEngineView*>())
    if (view->page() != nullptr && view->page()->isLoading()) return true;
  return false;
}

}  // namespace

void SetOutDir(const QString& dir) { g_outDir = dir; }
int Failures() { return g_failures; }

// A condition that never holds makes PumpUntil run for the full ms.
void Settle(int ms) { PumpUntil([] { return false; }, ms); }

void Save(const QString& name, const QPixmap& picture) {
  const QString path = g_outDir + u'/' + name + QStringLiteral(".png");
  // A null grab counts as a failure without any attempt to write a file.
  const bool saved = !picture.isNull() && picture.save(path);
  std::printf("%s %s (%dx%d)\n", saved ? "kv-shots:" : "kv-shots: FAILED", qPrintable(path), picture.width(),
              picture.height());
  std::fflush(stdout);
  if (!saved) ++g_failures;
}

void Shoot(const QString& name, QWidget* window, bool keepShown) {
  window->show();
  Settle(100);
  if (!window->findChildren<QWebEngineView*>().isEmpty()) {
    // On a time-out the window is still grabbed; only a note is printed.
    if (!PumpUntil([window] { return !BrowsersLoading(window); }, kLoadBoundMs))
      std::printf("kv-shots: %s: a page was still loading\n", qPrintable(name));
    Settle(kFirstFramesMs);
  }
  Save(name, window->grab());
  if (!keepShown) window->hide();
}

}  // namespace shots
