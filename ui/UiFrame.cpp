/*
 * Picks which IUiFrame answers the controls. Two function-local static pointers, one set by
 * SetUiFrame and one by SetFrameUiFrame, are checked in that order, and a built-in default answers
 * last. SkinOfBrand and SignInBrand build on that choice.
 */
#include "UiFrame.h"

#include <QCoreApplication>

namespace {

class DefaultFrame : public IUiFrame {
 public:
  QString CompanyCur() const override { return QStringLiteral("CV"); }
  QString Company() const override { return QStringLiteral("CV"); }
  bool SignInOpen() const override { return false; }
  // The trailing "/" keeps the InstallPath contract, so callers can append a file name directly.
  QString InstallPath() const override { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }
};

// Function-local statics are initialised on first use, so a call from another file's static
// initialisation still finds the slot.
IUiFrame*& InstalledUiFrame() {
  static IUiFrame* frame = nullptr;
  return frame;
}

IUiFrame*& FramesUiFrame() {
  static IUiFrame* frame = nullptr;
  return frame;
}

}  // namespace

IUiFrame& UiFrame() {
  // Constructed on the first call and kept until the program ends.
  static DefaultFrame fallback;
  if (IUiFrame* frame = InstalledUiFrame()) return *frame;
  if (IUiFrame* frame = FramesUiFrame()) return *frame;
  return fallback;
}

void SetUiFrame(IUiFrame* frame) { InstalledUiFrame() = frame; }

void SetFrameUiFrame(IUiFrame* frame) { FramesUiFrame() = frame; }

int SkinOfBrand(const QString& code) {
  if (code == QLatin1String("TV")) return 2;
  if (code == QLatin1String("CV")) return 3;
  return 1;
}

QString SignInBrand() {
  const IUiFrame& frame = UiFrame();
  return frame.SignInOpen() ? frame.Company() : frame.CompanyCur();
}
