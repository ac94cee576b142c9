/*
 * Chooses which IPopupFrame the popups talk to, and supplies the stand-alone one. Two
 * function-local pointers hold the installed implementation and the frame's implementation.
 * PopupFrame() checks them in that order on every call, so an installed one wins over a live
 * frame. The fallback answers only when both pointers are null.
 */
#include "PopupFrame.h"
#include "platform/gui/FolderDialog.h"

#include "platform/FolderVolume.h"
#include "platform/Profile.h"
#include "platform/VolumeTable.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace {
IPopupFrame*& Installed() {
  static IPopupFrame* frame = nullptr;
  return frame;
}

IPopupFrame*& FrameSet() {
  static IPopupFrame* frame = nullptr;
  return frame;
}
}  // namespace

IPopupFrame& PopupFrame() {
  // Built on the first call and kept until the program ends.
  static StandalonePopupFrame fallback;
  if (IPopupFrame* frame = Installed()) return *frame;
  if (IPopupFrame* frame = FrameSet()) return *frame;
  return fallback;
}

void SetPopupFrame(IPopupFrame* frame) { Installed() = frame; }

void SetFramePopupFrame(IPopupFrame* frame) { FrameSet() = frame; }

bool ShellOpen(const QUrl& url) { return QDesktopServices::openUrl(url); }

StandalonePopupFrame::StandalonePopupFrame() = default;

StandalonePopupFrame::~StandalonePopupFrame() { delete m_profile; }

bool StandalonePopupFrame::BrowseForFolder(QWidget* owner, QString& folder) {
  const QString chosen = ChooseFolder(owner, QStringLiteral("디렉토리를 선택하세요"), m_dataPath);
  if (chosen.isEmpty()) return false;
  folder = chosen;
  return true;
}

CProfile& StandalonePopupFrame::Profile() {
  // Created on first use and deleted by the destructor.
  if (!m_profile) m_profile = new CProfile();
  return *m_profile;
}

bool StandalonePopupFrame::OpenFolder(const QString& folder) {
  // Returns false without calling the shell when the path is not an existing directory.
  return QFileInfo(folder).isDir() && ShellOpen(QUrl::fromLocalFile(folder));
}

bool StandalonePopupFrame::OpenUrl(const QUrl& url) {
  // Any other scheme, such as file, is refused before the shell sees the address.
  return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
         ShellOpen(url);
}

UINT StandalonePopupFrame::DriveTypeOfFolder(const QString& folder, bool* mountRoot) {
  const FolderVolume volume = FindFolderVolume(VolumeTable::Instance().Volumes(), folder);
  // mountRoot may be null when the caller wants only the drive type.
  if (mountRoot) *mountRoot = volume.mountRoot;
  return volume.driveType;
}
