#pragma once
// The format of a real device, with the system it reads handed in: the
// sysfs tree, the device numbers of nodes and folders, the identity of a
// volume and the desktop's disk service. The program uses the real system
// (RealDeviceSystem); tests hand in a small sysfs tree and a scripted disk
// service, so that every guard can be tried without a real card.
//
// Everything here runs on the thread that formats (the copy engine's
// preparation thread); a DeviceSystem is not shared between threads.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Format.h"

namespace CardFormat {

// The calls a format makes of the disk service (UDisks2 on the system
// bus). An object names one block device as the service knows it.
class DiskService {
 public:
  struct Reply {
    bool ok = false;
    QString value;         // Mount: the folder the file system was mounted on
    QString errorName;     // the service's error name ("...NotMounted")
    QString errorMessage;  // the service's own words
  };
  virtual ~DiskService() = default;
  virtual bool Connected() = 0;
  // The service's object for a device node; empty when it does not know it.
  virtual QString BlockObject(const QString& device) = 0;
  // A property of the object's block interface ("HintSystem", "IdUUID",
  // "IdType", "IdLabel"); invalid when it cannot be read.
  virtual QVariant BlockProperty(const QString& object, const QString& name) = 0;
  virtual Reply Unmount(const QString& object, int timeoutMs) = 0;
  virtual Reply Format(const QString& object, const QString& type, const QString& label, int timeoutMs) = 0;
  virtual Reply Mount(const QString& object, int timeoutMs) = 0;
};

struct DeviceSystem {
  QString sysRoot;  // "/sys"
  // "major:minor" of a block device node; empty when the path is not one.
  std::function<QString(const QString& device)> blockNumber;
  // "major:minor" of the file system that holds a path (the nearest
  // existing folder for a path still to be made); empty when unknown.
  std::function<QString(const QString& path)> fileSystemNumber;
  // Identity() of a volume as it is now.
  std::function<QString(const VolumeInfo& volume)> identity;
  // Folders whose disk is never formatted besides the request's protected
  // ones: "/", "/boot", "/usr", "/var", the home and the program folder.
  QStringList keptFolders;
  std::shared_ptr<DiskService> service;
  int retryPauseMs = 250;  // between the mount and identity read retries
};

// The system as it is: /sys, stat(), /dev/disk/by-uuid and UDisks2.
DeviceSystem RealDeviceSystem();

// The guards of a real device alone: nothing when the device may be
// formatted, else the reason it may not. `device` is the canonical node.
std::optional<QString> CheckDevice(const Request& request, const QString& device, const DeviceSystem& system);

// The format through the disk service, after CheckDevice has passed. The
// service's own view (system device, identity) is checked once more before
// the card is unmounted.
Outcome FormatDevice(const Request& request, const QString& device, const DeviceSystem& system);

// Format() with the system handed in.
Outcome Format(const Request& request, const DeviceSystem& system);

}  // namespace CardFormat
