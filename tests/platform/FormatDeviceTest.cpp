// The guards and the format of a real device, against a small sysfs tree and
// a scripted disk service: which devices may be formatted, and what the
// service is asked (and not asked) when one may or may not.
#include "platform/FormatDevice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <vector>

namespace {

// The disk service as a script: properties, one answer per call, and the
// list of calls made.
class ScriptedDiskService final : public CardFormat::DiskService {
 public:
  bool connected = true;
  // An empty object here makes the format fail with "does not know the device", as one case below
  // shows.
  QString object = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1");
  QHash<QString, QVariant> properties = {{QStringLiteral("IdUUID"), QStringLiteral("OLD-ID")},
                                         {QStringLiteral("IdType"), QStringLiteral("vfat")},
                                         {QStringLiteral("IdLabel"), QStringLiteral("NAVI")}};
  // A Reply is built as ok, a value (the mount folder for Mount), an error name and a message, the
  // order the cases use.
  Reply unmount{true, {}, {}, {}};
  Reply format{true, {}, {}, {}};
  // Mount answers are used one per call in order; after the list runs out, its last answer
  // repeats.
  std::vector<Reply> mounts{{true, QStringLiteral("/media/owner/NAVI"), {}, {}}};  // the last one repeats
  QString uuidAfterFormat = QStringLiteral("NEW-ID");
  QStringList calls;

  bool Connected() override { return connected; }
  QString BlockObject(const QString&) override { return object; }
  // A property that is not in the hash gives an invalid QVariant, as HintSystem does until a case
  // inserts it.
  QVariant BlockProperty(const QString&, const QString& name) override { return properties.value(name); }
  // Each call records its name before answering, so a case can compare the exact sequence of
  // service calls.
  Reply Unmount(const QString&, int) override {
    calls << QStringLiteral("Unmount");
    return unmount;
  }
  // The record shows the type and label that reached the service, for example "Format vfat NAVI".
  Reply Format(const QString&, const QString& type, const QString& label, int) override {
    calls << QStringLiteral("Format %1 %2").arg(type, label);
    // A successful format changes IdUUID, so the identity read afterwards differs from the one
    // checked before.
    if (format.ok) properties.insert(QStringLiteral("IdUUID"), uuidAfterFormat);
    return format;
  }
  Reply Mount(const QString&, int) override {
    calls << QStringLiteral("Mount");
    // std::min clamps the index to the last reply; with three replies, the fifth call uses index
    // 2.
    const Reply r = mounts[std::min(mountCalls++, mounts.size() - 1)];
    return r;
  }

 private:
  std::size_t mountCalls = 0;
};

// A sysfs tree with an internal SATA disk (sda, the system), a USB card
// reader (sdb, removable), a USB disk that does not say removable (sdc,
// whose second partition is under a mapped device dm-0) and an SD card in
// an MMC slot (mmcblk0).
class DeviceGuard : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    base = QFileInfo(dir.path()).canonicalFilePath();
    sys = base + QStringLiteral("/sys");
    // sda sits on an ATA path with removable 0, sdb on a USB path with removable 1, sdc on a USB
    // path with removable 0, mmcblk0 under an MMC host, and dm-0 under virtual/block.
    const QString sda = Disk(QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda"), "0");
    const QString sdb =
        Disk(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb"), "1");
    const QString sdc =
        Disk(QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc"), "0");
    const QString mmc = Disk(QStringLiteral("platform/soc/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0"), "0");
    const QString dm = Disk(QStringLiteral("virtual/block/dm-0"), "0");
    // Each number becomes a link under sys/dev/block that leads to its disk or partition
    // directory.
    Number(QStringLiteral("8:0"), sda);
    Number(QStringLiteral("8:2"), Partition(sda, QStringLiteral("sda2")));
    Number(QStringLiteral("8:16"), sdb);
    Number(QStringLiteral("8:17"), Partition(sdb, QStringLiteral("sdb1")));
    Number(QStringLiteral("8:18"), Partition(sdb, QStringLiteral("sdb2")));
    Number(QStringLiteral("8:33"), Partition(sdc, QStringLiteral("sdc1")));
    const QString sdc2 = Partition(sdc, QStringLiteral("sdc2"));
    Number(QStringLiteral("8:34"), sdc2);
    Number(QStringLiteral("179:1"), Partition(mmc, QStringLiteral("mmcblk0p1")));
    Number(QStringLiteral("253:0"), dm);
    // dm-0 stands on sdc2: sdc2 has it as holder, it has sdc2 as slave.
    QDir().mkpath(sdc2 + QStringLiteral("/holders"));
    QDir().mkpath(dm + QStringLiteral("/slaves"));
    ASSERT_TRUE(QFile::link(dm, sdc2 + QStringLiteral("/holders/dm-0")));
    ASSERT_TRUE(QFile::link(sdc2, dm + QStringLiteral("/slaves/sdc2")));

    const struct {
      const char* name;
      const char* number;
    } devices[] = {{"sda2", "8:2"},   {"sdb", "8:16"},  {"sdb1", "8:17"},      {"sdc1", "8:33"},
                   {"sdc2", "8:34"},  {"gone", "8:99"}, {"mmcblk0p1", "179:1"}, {"notblock", nullptr}};
    QDir().mkpath(base + QStringLiteral("/dev"));
    // Every name gets an empty file under dev; only names with a number are entered in nodes.
    for (const auto& d : devices) {
      Put(Dev(d.name), {});
      if (d.number != nullptr) nodes.insert(Dev(d.name), QLatin1String(d.number));
    }
    home = base + QStringLiteral("/home/owner");
    data = base + QStringLiteral("/home/owner/data");
    // Every folder starts on sda2 (8:2); a case moves one of them onto the device under test.
    folders = {{QStringLiteral("/"), QStringLiteral("8:2")}, {home, QStringLiteral("8:2")}, {data, QStringLiteral("8:2")}};

    // Both the fixture and system hold the same service object, so tests read the calls the code
    // actually made.
    service = std::make_shared<ScriptedDiskService>();
    system.sysRoot = sys;
    // The hooks capture this and read the fixture's hashes at call time, so a case can change them
    // after SetUp.
    system.blockNumber = [this](const QString& device) { return nodes.value(device); };
    system.fileSystemNumber = [this](const QString& path) { return folders.value(path); };
    system.identity = [this](const VolumeInfo&) { return identityNow; };
    // The root and home are kept by the system; data is protected only through the request.
    system.keptFolders = {QStringLiteral("/"), home};
    system.service = service;
    // With no pause, repeated Mount attempts run back to back.
    system.retryPauseMs = 0;

    request.volume.letter = u'E';
    request.volume.root = QStringLiteral("E:\\");
    request.volume.folder = base + QStringLiteral("/media/owner/NAVI");
    request.volume.driveType = DRIVE_REMOVABLE;
    request.volume.plainRoot = true;
    // This matches both the service's IdUUID OLD-ID and identityNow, so an unchanged card passes
    // the identity checks.
    request.expectedIdentity = QStringLiteral("uuid:OLD-ID");
    request.protectedFolders = {data};
  }

  // A device node of the test (a plain file; its number comes from `nodes`).
  QString Dev(const char* name) const { return *name ? base + QStringLiteral("/dev/") + QLatin1String(name) : QString(); }

  // A whole disk below sys/devices with its removable flag.
  QString Disk(const QString& path, const char* removable) {
    const QString disk = sys + QStringLiteral("/devices/") + path;
    QDir().mkpath(disk);
    Put(disk + QStringLiteral("/removable"), removable);
    return disk;
  }
  // A partition is a subdirectory of its disk, marked by a partition file containing 1.
  QString Partition(const QString& disk, const QString& name) {
    const QString part = disk + u'/' + name;
    QDir().mkpath(part);
    Put(part + QStringLiteral("/partition"), "1");
    return part;
  }
  void Number(const QString& number, const QString& node) {
    QDir().mkpath(sys + QStringLiteral("/dev/block"));
    ASSERT_TRUE(QFile::link(node, sys + QStringLiteral("/dev/block/") + number));
  }
  // ASSERT_TRUE in this helper returns only from Put, not from the SetUp that calls it.
  static void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  QTemporaryDir dir;
  QString base, sys, home, data;
  QHash<QString, QString> nodes;    // device node -> major:minor of a block device
  QHash<QString, QString> folders;  // folder -> major:minor of its file system
  QString identityNow = QStringLiteral("uuid:OLD-ID");
  std::shared_ptr<ScriptedDiskService> service;
  CardFormat::DeviceSystem system;
  CardFormat::Request request;
};

TEST_F(DeviceGuard, WhichDevicesMayBeFormatted) {
  // A USB disk without the removable flag (sdc1) is allowed, but sdc2 is refused because dm-0
  // stands on it. Moving the root onto 253:0 refuses sdc1 too, since that mapped device sits on
  // sdc. An empty identity on either side refuses just as a different one does.
  const struct {
    const char* name;
    const char* device;
    std::function<void(DeviceGuard&)> change;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"a card in a USB reader", "sdb1", nullptr, nullptr},
      {"a card without a partition table", "sdb", nullptr, nullptr},
      {"an SD card in an MMC slot", "mmcblk0p1", nullptr, nullptr},
      {"a USB disk that does not say removable", "sdc1", nullptr, nullptr},
      {"the internal disk", "sda2", nullptr, "not a removable card"},
      {"no block device", "notblock", nullptr, "no block device"},
      {"no device at all", "", nullptr, "no block device"},
      {"a number sysfs does not know", "gone", nullptr, "unknown to the system"},
      {"a partition a mapped device stands on", "sdc2", nullptr, "in use by another device"},
      {"a removable disk that holds the system", "sdb1",
       [](DeviceGuard& t) { t.folders.insert(QStringLiteral("/"), QStringLiteral("8:18")); }, "holds the system"},
      {"a removable disk that holds the home folder", "sdb1",
       [](DeviceGuard& t) { t.folders.insert(t.home, QStringLiteral("8:17")); }, "holds the system"},
      {"a disk that holds the data folder", "mmcblk0p1",
       [](DeviceGuard& t) { t.folders.insert(t.data, QStringLiteral("179:1")); }, "holds the system"},
      {"the system on a mapped device over the same disk", "sdc1",
       [](DeviceGuard& t) { t.folders.insert(QStringLiteral("/"), QStringLiteral("253:0")); }, "holds the system"},
      {"a card whose folder holds the data folder", "sdb1",
       [](DeviceGuard& t) { t.request.protectedFolders = {t.request.volume.folder + QStringLiteral("/data")}; },
       "holds a protected folder"},
      {"another card in the drive", "sdb1",
       [](DeviceGuard& t) { t.identityNow = QStringLiteral("uuid:SWAPPED"); }, "not the card of the job"},
      {"a card whose identity cannot be read", "sdb1",
       [](DeviceGuard& t) { t.identityNow.clear(); }, "not the card of the job"},
      {"no identity taken when the job began", "sdb1",
       [](DeviceGuard& t) { t.request.expectedIdentity.clear(); }, "not the card of the job"},
  };
  // Each case starts again from the state SetUp left, because the changes edit folders,
  // identityNow and request in place.
  const QHash<QString, QString> savedFolders = folders;
  const QString savedIdentity = identityNow;
  const CardFormat::Request savedRequest = request;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folders = savedFolders;
    identityNow = savedIdentity;
    request = savedRequest;
    service->calls.clear();
    if (c.change) c.change(*this);

    // CheckDevice returns no value when the device may be formatted; otherwise it returns a reason
    // that contains the expected phrase.
    const std::optional<QString> why = CardFormat::CheckDevice(request, Dev(c.device), system);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(why.has_value()) << why.value_or(QString()).toStdString();
    } else {
      ASSERT_TRUE(why.has_value());
      EXPECT_TRUE(why->contains(QLatin1String(c.refusal))) << why->toStdString();
    }
    // Through the whole format: a refused device is never shown to the
    // disk service's unmount or format.
    request.volume.device = Dev(c.device);
    const CardFormat::Outcome out = CardFormat::Format(request, system);
    if (c.refusal == nullptr) {
      EXPECT_EQ(out.result, CardFormat::Result::kFormatted) << out.reason.toStdString();
    } else {
      EXPECT_EQ(out.result, CardFormat::Result::kRefused);
      EXPECT_TRUE(service->calls.isEmpty()) << service->calls.join(u',').toStdString();
    }
    // Each allowed format sets IdUUID to NEW-ID in the shared service, so OLD-ID is put back for
    // the next case's identity check.
    service->properties.insert(QStringLiteral("IdUUID"), QStringLiteral("OLD-ID"));
  }
}

TEST_F(DeviceGuard, WhatTheDiskServiceIsAsked) {
  using R = CardFormat::Result;
  using Reply = CardFormat::DiskService::Reply;
  // Already true, so a request that carries it stops before any call.
  std::atomic<bool> stop{true};
  const Reply mounted{true, QStringLiteral("/media/owner/NAVI1"), {}, {}};
  // A failed Mount reply; given before a success, it shows that Mount is retried until the new
  // file system is ready.
  const Reply notYet{false, {}, QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QStringLiteral("probing")};
  // Without a requested type, Format keeps the card's current type when it is usable (vfat) and
  // its label NAVI; ntfs becomes vfat, and a requested type is lowercased, so exFAT becomes exfat.
  // Refusals, a missing bus or object and a stop all end before Unmount, while a NotMounted error
  // on Unmount still lets the job go on.
  const struct {
    const char* name;
    std::function<void(ScriptedDiskService&, CardFormat::Request&)> change;
    R result;
    QStringList calls;
    const char* reason;  // part of the reason; nullptr when formatted
  } cases[] = {
      {"formatted and mounted again", nullptr, R::kFormatted,
       {QStringLiteral("Unmount"), QStringLiteral("Format vfat NAVI"), QStringLiteral("Mount")}, nullptr},
      {"already unmounted",
       [](ScriptedDiskService& s, CardFormat::Request&) {
         s.unmount = {false, {}, QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"), QStringLiteral("not mounted")};
       },
       R::kFormatted, {QStringLiteral("Unmount"), QStringLiteral("Format vfat NAVI"), QStringLiteral("Mount")}, nullptr},
      {"mounted once the new file system is probed",
       [&](ScriptedDiskService& s, CardFormat::Request&) { s.mounts = {notYet, notYet, mounted}; }, R::kFormatted,
       {QStringLiteral("Unmount"), QStringLiteral("Format vfat NAVI"), QStringLiteral("Mount"), QStringLiteral("Mount"),
        QStringLiteral("Mount")},
       nullptr},
      {"the type and label asked for",
       [](ScriptedDiskService&, CardFormat::Request& r) {
         r.fileSystem = QStringLiteral("exFAT");
         r.label = QStringLiteral("MAPS");
       },
       R::kFormatted, {QStringLiteral("Unmount"), QStringLiteral("Format exfat MAPS"), QStringLiteral("Mount")}, nullptr},
      {"a type the unit cannot read becomes FAT",
       [](ScriptedDiskService& s, CardFormat::Request&) { s.properties.insert(QStringLiteral("IdType"), QStringLiteral("ntfs")); },
       R::kFormatted, {QStringLiteral("Unmount"), QStringLiteral("Format vfat NAVI"), QStringLiteral("Mount")}, nullptr},
      {"the service marks a system device",
       [](ScriptedDiskService& s, CardFormat::Request&) { s.properties.insert(QStringLiteral("HintSystem"), true); },
       R::kRefused, {}, "system device"},
      {"the service sees another card",
       [](ScriptedDiskService& s, CardFormat::Request&) { s.properties.insert(QStringLiteral("IdUUID"), QStringLiteral("OTHER")); },
       R::kRefused, {}, "not the card of the job"},
      {"no system bus", [](ScriptedDiskService& s, CardFormat::Request&) { s.connected = false; }, R::kFailed, {},
       "system bus"},
      {"a device the service does not know", [](ScriptedDiskService& s, CardFormat::Request&) { s.object.clear(); },
       R::kFailed, {}, "does not know the device"},
      {"stopped before the unmount", [&](ScriptedDiskService&, CardFormat::Request& r) { r.stop = &stop; },
       R::kCancelled, {}, "stopped"},
      {"the card is busy",
       [](ScriptedDiskService& s, CardFormat::Request&) {
         s.unmount = {false, {}, QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), QStringLiteral("target is busy")};
       },
       R::kFailed, {QStringLiteral("Unmount")}, "target is busy"},
      {"the format fails",
       [](ScriptedDiskService& s, CardFormat::Request&) {
         s.format = {false, {}, QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QStringLiteral("mkfs failed")};
       },
       R::kFailed, {QStringLiteral("Unmount"), QStringLiteral("Format vfat NAVI")}, "mkfs failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh script, so call lists, properties and the mount counter do not carry
    // over.
    auto script = std::make_shared<ScriptedDiskService>();
    system.service = script;
    CardFormat::Request r = request;
    std::vector<int> progress;
    r.progress = [&progress](int p) { progress.push_back(p); };
    if (c.change) c.change(*script, r);

    // Every case uses sdb1, which the sysfs guards allow, so each refusal here comes from the
    // case's change to the service.
    const CardFormat::Outcome out = CardFormat::FormatDevice(r, Dev("sdb1"), system);
    EXPECT_EQ(out.result, c.result) << out.reason.toStdString();
    EXPECT_EQ(script->calls, c.calls);
    if (c.reason != nullptr) {
      EXPECT_TRUE(out.reason.contains(QLatin1String(c.reason))) << out.reason.toStdString();
    } else {
      // The card's new folder and identity, for the restore and the copy.
      EXPECT_EQ(out.folder, script->mounts.back().value);
      // The identity is read after the format, so it shows NEW-ID with the uuid: prefix.
      EXPECT_EQ(out.identity, QStringLiteral("uuid:NEW-ID"));
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.front(), 0);
      EXPECT_EQ(progress.back(), 100);
    }
    // No progress is reported when the job is refused or cancelled.
    if (c.result == R::kRefused || c.result == R::kCancelled) {
      EXPECT_TRUE(progress.empty());
    }
  }
}

TEST_F(DeviceGuard, ACardThatNeverMountsAgainIsAFailureWithTheServicesReason) {
  // A single failed reply, so every Mount call gets the same error.
  service->mounts = {{false, {}, QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QStringLiteral("wrong fs type")}};
  const CardFormat::Outcome out = CardFormat::FormatDevice(request, Dev("sdb1"), system);
  EXPECT_EQ(out.result, CardFormat::Result::kFailed);
  EXPECT_TRUE(out.reason.contains(QLatin1String("wrong fs type"))) << out.reason.toStdString();
  // A failed job reports no folder.
  EXPECT_TRUE(out.folder.isEmpty());
  // Retried a bounded number of times, then given up.
  EXPECT_GT(service->calls.count(QStringLiteral("Mount")), 1);
  EXPECT_LE(service->calls.count(QStringLiteral("Mount")), 40);
}

}  // namespace
