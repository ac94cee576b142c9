#pragma once
// kv-shots' shared helpers: where pictures go, how a window is shown and
// grabbed, and the event pump (GUI thread only).
#include <QPixmap>
#include <QString>

#include <functional>

#include "testing/gui/EventPump.h"

class QWidget;

namespace shots {

// The folder the pictures go to (set once by main).
void SetOutDir(const QString& dir);
// The number of pictures that could not be drawn or saved.
int Failures();

// Runs events (posted deletes too) until done() or timeoutMs have passed;
// false on the time-out.
using flow::PumpUntil;
// Runs events for ms.
void Settle(int ms);

// Saves picture as OUTDIR/<name>.png and prints one line about it.
void Save(const QString& name, const QPixmap& picture);
// Shows window, lets its pending paints and timers run, waits (bounded) for
// each browser view in it to finish loading and to draw, grabs it with
// QWidget::grab() and saves it; hides it afterwards unless keepShown.
void Shoot(const QString& name, QWidget* window, bool keepShown = false);

}  // namespace shots
