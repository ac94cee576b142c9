/*
 * Tests VolumeTable, which turns Linux mounts and configured folders into drive letters with
 * Windows-style roots, types, sizes, labels and local paths, and VolumeParse, which parses
 * mountinfo text, size strings and folder-drive lists. SysFixture builds a fake system under a
 * temporary directory: sysfs devices with removable and partition flags, dev/block links named by
 * device number, mount-point folders and a mountinfo file. Sources() points a table at that tree.
 * Tests that rewrite mountinfo between calls to Volumes() show how letters are kept and handed out
 * across refreshes. FolderDrivesOnly points the mount table and sysfs at missing paths, so only
 * drives from a "letter=folder:options;..." list appear.
 */
#include "platform/VolumeTable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Creates the parent folders first. Returns true only if the file opened and every byte was
// written.
bool WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Returns the first volume with that letter, or nullopt. The tests use the optional as a presence
// check.
std::optional<VolumeInfo> ByLetter(const QList<VolumeInfo>& list, QChar c) {
  for (const VolumeInfo& v : list)
    if (v.letter == c) return v;
  return std::nullopt;
}

// Same as ByLetter, but matches the folder path exactly, so a trailing slash makes it a different
// folder.
std::optional<VolumeInfo> ByFolder(const QList<VolumeInfo>& list, const QString& folder) {
  for (const VolumeInfo& v : list)
    if (v.folder == folder) return v;
  return std::nullopt;
}

// A fake system: sysfs devices, /dev/disk/by-label and a mountinfo whose
// mount points are folders of the temporary directory.
class SysFixture {
 public:
  // `root` is the canonical form of the temporary directory, so every path the fixture builds is
  // already symlink-free.
  SysFixture() : root(QFileInfo(dir.path()).canonicalFilePath()) {}

  // A block device: sysfs path below devices/, optional partition.
  void AddDevice(const QString& devNumber, const QString& diskPath, const QString& partName, bool removable) {
    // The disk directory carries the removable flag; a partition below it only carries a
    // "partition" file.
    const QString disk = root + "/sys/devices/" + diskPath;
    QDir().mkpath(disk);
    WriteFile(disk + "/removable", removable ? "1\n" : "0\n");
    QString target = disk;
    // With a partition name, the device-number link points at the partition directory, so the
    // disk's flag sits one level above it.
    if (!partName.isEmpty()) {
      target = disk + "/" + partName;
      QDir().mkpath(target);
      WriteFile(target + "/partition", "1\n");
    }
    QDir().mkpath(root + "/sys/dev/block");
    // The link is named "major:minor", the same form as the device-number field of each mountinfo
    // line.
    QFile::link(target, root + "/sys/dev/block/" + devNumber);
  }

  QString Mount(const QString& name) {
    const QString p = root + "/mnt/" + name;
    QDir().mkpath(p);
    return p;
  }

  // Appends one mountinfo line: mount id, parent id 1, device, root within the file system, mount
  // point, mount options, one optional field, the "-" separator, file system type, source and
  // super-block options "rw". Ids start at 21 because `id` starts at 20 and is incremented first.
  void AddLine(const QString& devNumber, const QString& mountPoint, const QString& fs, const QString& source,
               const QString& opts = "rw,relatime", const QString& mountRoot = "/") {
    QString mp = mountPoint;
    // mountinfo writes a space in a path as the octal escape \040, so "my card" appears as
    // "my\040card".
    mp.replace(" ", "\\040");
    lines += QString("%1 1 %2 %3 %4 %5 shared:1 - %6 %7 rw\n")
                 .arg(++id)
                 .arg(devNumber, mountRoot, mp, opts, fs, source)
                 .toUtf8();
  }

  // A void helper so that ASSERT_TRUE can be used inside it.
  void WriteMountInfo() { ASSERT_TRUE(WriteFile(root + "/mountinfo", lines)); }

  // Home is mnt/home/user under the fixture root. Tests that mount a home folder override it.
  VolumeTable::Sources Sources() const {
    VolumeTable::Sources s;
    s.mountInfo = root + "/mountinfo";
    s.sysfs = root + "/sys";
    s.dev = root + "/dev";
    s.home = root + "/mnt/home/user";
    return s;
  }

  QTemporaryDir dir;
  QString root;
  QByteArray lines;
  int id = 20;
};

// Sources without the system's drives: only the folder-backed ones.
VolumeTable::Sources FolderDrivesOnly(const QString& root, const QString& drives) {
  // mountInfo and sysfs name paths that do not exist, so no system drives are found. Home is the
  // temporary root itself.
  VolumeTable::Sources src;
  src.mountInfo = root + "/no-mountinfo";
  src.sysfs = root + "/no-sys";
  src.home = root;
  src.folderDrives = drives;
  return src;
}

}  // namespace

TEST(VolumeParse, MountInfoLines) {
  const QByteArray text =
      "36 35 98:0 /mnt1 /mnt/my\\040card rw,noatime master:1 - vfat /dev/sdb1 rw,errors=continue\n"
      "37 35 8:1 / / ro,relatime - ext4 /dev/sda1 rw\n"
      "38 35 8:2 / /data rw - ext4 /dev/sda2 ro,errors=remount-ro\n"
      "garbage line\n"
      "39 35 0:5 / /proc rw - proc proc rw\n"
      "40 35 8:3 / relative rw - ext4 /dev/sda3 rw\n"
      "\n";
  // Of the seven lines, the garbage line, the one with a relative mount point and the empty line
  // are dropped, which leaves 4 entries. The proc line stays.
  const QList<MountEntry> m = VolumeParse::ParseMountInfo(text);
  ASSERT_EQ(m.size(), 4);
  EXPECT_EQ(m[0].devNumber, "98:0");
  EXPECT_EQ(m[0].root, "/mnt1");
  // The \040 escape is decoded back to a space.
  EXPECT_EQ(m[0].mountPoint, "/mnt/my card");
  EXPECT_EQ(m[0].fileSystem, "vfat");
  EXPECT_EQ(m[0].source, "/dev/sdb1");
  EXPECT_FALSE(m[0].readOnly);
  // m[1] is read-only from its mount options, m[2] from its super-block options after the "-"
  // separator.
  EXPECT_TRUE(m[1].readOnly);   // mount option
  EXPECT_TRUE(m[2].readOnly);   // super-block option
  EXPECT_EQ(m[3].fileSystem, "proc");
}

// The suffixes k, M, G and T are powers of 1024 and may be followed by B; a bare number is bytes.
// An empty string, a sign, a fraction, an unknown suffix or a value beyond 64 bits gives nullopt.
TEST(VolumeParse, Sizes) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"2G", 2ull << 30}, {"512M", 512ull << 20}, {"100k", 100ull << 10}, {"1T", 1ull << 40},
      {"12345", 12345},   {"3GB", 3ull << 30},    {"", std::nullopt},     {"-1G", std::nullopt},
      {"1.5G", std::nullopt}, {"2X", std::nullopt}, {"99999999999999999999T", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeParse::ParseSize(c.text), c.bytes) << c.text;
}

TEST(VolumeParse, FolderDriveEntries) {
  const QList<FolderDrive> d = VolumeParse::ParseFolderDrives(
      "e=/cards/one:removable:total=2G:free=1G; F=/cards/two:fixed ;G=/cards/odd:name:total=1G;"
      "A=/cards/a;C=/cards/c;H=relative/path;I=/cards/bad:total=lots;J=/cards/big:total=1G:free=5G;"
      "F=/cards/two-again;K=/cards/plain");
  ASSERT_EQ(d.size(), 6);
  EXPECT_EQ(d[0].letter, u'E');
  EXPECT_EQ(d[0].folder, "/cards/one");
  EXPECT_EQ(d[0].driveType, DRIVE_REMOVABLE);
  EXPECT_TRUE(d[0].hasSizes);
  EXPECT_EQ(d[0].total, 2ull << 30);
  EXPECT_EQ(d[0].free, 1ull << 30);
  // A ':' that does not start an option belongs to the folder.
  EXPECT_EQ(d[1].letter, u'G');
  EXPECT_EQ(d[1].folder, "/cards/odd:name");
  // With only total=1G given, free comes out equal to the total.
  EXPECT_EQ(d[1].free, 1ull << 30);
  // C is the local disk: always fixed.
  EXPECT_EQ(d[2].letter, u'C');
  EXPECT_EQ(d[2].driveType, DRIVE_FIXED);
  // Free space is never more than the total.
  EXPECT_EQ(d[3].letter, u'J');
  EXPECT_EQ(d[3].free, 1ull << 30);
  // A later entry replaces an earlier one for the same letter.
  EXPECT_EQ(d[4].letter, u'F');
  EXPECT_EQ(d[4].folder, "/cards/two-again");
  // The replacing F names no type, so it gets DRIVE_REMOVABLE, which is the default here; the
  // "fixed" of the first F is not carried over.
  EXPECT_EQ(d[4].driveType, DRIVE_REMOVABLE);
  EXPECT_FALSE(d[4].hasSizes);
  EXPECT_EQ(d[5].letter, u'K');
}

// LetterOf takes a leading letter and a colon, optionally followed by a slash or backslash, and
// folds it to upper case. Anything else after the colon, a non-leading "E:" or a digit gives
// nothing.
TEST(VolumeTable, LetterOfAndRootText) {
  EXPECT_EQ(VolumeTable::LetterOf("e:\\"), QChar(u'E'));
  EXPECT_EQ(VolumeTable::LetterOf("E:/ZELO_Ver_Info"), QChar(u'E'));
  EXPECT_EQ(VolumeTable::LetterOf("E:"), QChar(u'E'));
  EXPECT_FALSE(VolumeTable::LetterOf("E:x"));
  EXPECT_FALSE(VolumeTable::LetterOf("/media/E:"));
  EXPECT_FALSE(VolumeTable::LetterOf("1:\\"));
  EXPECT_EQ(VolumeTable::RootText(u'f'), "F:\\");
}

// The Linux listing from a fixture mount table and sysfs tree.
TEST(VolumeTable, ListsRemovableMediaFromMountTable) {
  // The setup mixes disks that should be listed with ones that must be skipped. For each, the bus
  // in the sysfs path, the removable flag, the partition and the mount-table line decide.
  SysFixture fx;
  ASSERT_TRUE(fx.dir.isValid());
  const QString ata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
  const QString usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
  fx.AddDevice("8:1", ata, "sda1", false);
  fx.AddDevice("8:2", ata, "sda2", false);
  fx.AddDevice("8:3", ata, "sda3", false);
  fx.AddDevice("8:17", usb + "sdb", "sdb1", true);                 // stick
  fx.AddDevice("8:33", usb + "sdc", "sdc1", false);                // USB hard disk: bus counts
  // An MMC card whose removable flag is 0 is still expected to be listed as removable.
  fx.AddDevice("179:1", "platform/fe320000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "mmcblk0p1", false);
  fx.AddDevice("8:49", "pci0000:00/0000:00:1f.2/ata3/host2/block/sdd", "sdd1", true);  // flag counts
  fx.AddDevice("8:65", "pci0000:00/0000:00:1f.2/ata4/host3/block/sde", "sde1", false); // internal disk
  fx.AddDevice("8:81", usb + "sdf", "sdf1", true);                 // holds the data folder
  // A loop device with no partition; its squashfs mount must not be listed.
  fx.AddDevice("7:0", "virtual/block/loop0", "", false);
  fx.AddDevice("2:0", "platform/floppy.0/block/fd0", "", true);
  // An optical drive on the USB bus, expected as DRIVE_CDROM.
  fx.AddDevice("11:0", usb + "sr0", "", true);
  fx.AddDevice("8:97", usb + "sdg", "sdg1", true);                 // only a sub-folder bind mount

  // The space in "my card" exercises the \040 escape through AddLine and the parser.
  const QString card = fx.Mount("my card");
  const QString hdd = fx.Mount("usbhdd");
  const QString mmc = fx.Mount("mmc");
  const QString esata = fx.Mount("esata");
  const QString internal = fx.Mount("internal");
  const QString dataDisk = fx.Mount("datadisk");
  const QString snap = fx.Mount("snap");
  const QString floppy = fx.Mount("floppy");
  const QString cd = fx.Mount("cd");
  const QString bind = fx.Mount("bind");
  const QString home = fx.Mount("home");
  QDir().mkpath(home + "/user");
  // The data folder lies inside datadisk, which is why that disk is expected to be left out.
  QDir().mkpath(dataDisk + "/kv/Data");

  // Line order matters: auto letters follow mount-table order, so card (the first listed) gets D
  // and hdd gets E.
  fx.AddLine("8:1", "/", "ext4", "/dev/sda1");
  fx.AddLine("0:5", "/proc", "proc", "proc");
  fx.AddLine("0:22", fx.Mount("tmp"), "tmpfs", "tmpfs");
  fx.AddLine("8:3", home, "ext4", "/dev/sda3");
  fx.AddLine("8:17", card, "vfat", "/dev/sdb1", "rw,nosuid");
  fx.AddLine("8:33", hdd, "ntfs3", "/dev/sdc1");
  fx.AddLine("179:1", mmc, "exfat", "/dev/mmcblk0p1", "ro,nosuid");
  fx.AddLine("8:49", esata, "vfat", "/dev/sdd1");
  fx.AddLine("8:65", internal, "ext4", "/dev/sde1");
  fx.AddLine("8:81", dataDisk, "vfat", "/dev/sdf1");
  fx.AddLine("7:0", snap, "squashfs", "/dev/loop0", "ro");
  fx.AddLine("2:0", floppy, "vfat", "/dev/fd0");
  fx.AddLine("11:0", cd, "iso9660", "/dev/sr0", "ro");
  // The mount root "/sub" marks a bind of a sub-folder; that mount is not a whole volume and is
  // not listed.
  fx.AddLine("8:97", bind, "vfat", "/dev/sdg1", "rw", "/sub");
  // A second mount of device 8:17; only the first mount point, card, is listed for it.
  fx.AddLine("8:17", fx.Mount("again"), "vfat", "/dev/sdb1");  // same stick mounted twice
  fx.WriteMountInfo();

  VolumeTable::Sources src = fx.Sources();
  // Home lies on the 8:3 mount, so C maps to that mount point, home, not to "/".
  src.home = home + "/user";
  src.dataFolder = dataDisk + "/kv/Data/";
  VolumeTable table(src);
  const QList<VolumeInfo> vols = table.Volumes();

  // Home file system: fixed disk C, root not plain.
  const auto c = ByLetter(vols, u'C');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->folder, home);
  EXPECT_EQ(c->driveType, DRIVE_FIXED);
  EXPECT_FALSE(c->plainRoot);
  EXPECT_EQ(c->RootAttributes(), kSystemRootAttributes);

  // plainRoot is false for the ntfs3 disk and the CD and true for the others; readOnly follows the
  // "ro" options of mmc and cd.
  struct Expect {
    QString folder;
    UINT type;
    bool plain;
    bool readOnly;
    bool floppy;
  } expected[] = {
      {card, DRIVE_REMOVABLE, true, false, false},  {hdd, DRIVE_REMOVABLE, false, false, false},
      {mmc, DRIVE_REMOVABLE, true, true, false},    {esata, DRIVE_REMOVABLE, true, false, false},
      {floppy, DRIVE_REMOVABLE, true, false, true}, {cd, DRIVE_CDROM, false, true, false},
  };
  for (const Expect& e : expected) {
    const auto v = ByFolder(vols, e.folder);
    ASSERT_TRUE(v) << e.folder.toStdString();
    EXPECT_EQ(v->driveType, e.type) << e.folder.toStdString();
    EXPECT_EQ(v->plainRoot, e.plain) << e.folder.toStdString();
    EXPECT_EQ(v->readOnly, e.readOnly) << e.folder.toStdString();
    EXPECT_EQ(v->floppy, e.floppy) << e.folder.toStdString();
    // Automatic letters start at D, since C belongs to the home file system.
    EXPECT_GE(v->letter, QChar(u'D'));
    EXPECT_EQ(v->root, VolumeTable::RootText(v->letter));
  }
  // System disk, internal disk, data-folder disk, pseudo and loop file
  // systems, sub-folder binds and second mounts are never listed.
  EXPECT_EQ(vols.size(), 1 + int(std::size(expected)));
  for (const QString& absent : {internal, dataDisk, snap, bind, QString("/")})
    EXPECT_FALSE(ByFolder(vols, absent)) << absent.toStdString();

  // Letters in mount-table order from D, the list sorted by letter.
  EXPECT_EQ(ByFolder(vols, card)->letter, u'D');
  EXPECT_EQ(ByFolder(vols, hdd)->letter, u'E');
  EXPECT_EQ(table.LogicalDriveRoots().first(), "C:\\");
  // Strictly increasing letters also proves that no letter is used twice.
  for (qsizetype i = 1; i < vols.size(); ++i) EXPECT_LT(vols[i - 1].letter, vols[i].letter);
  EXPECT_EQ(table.IsFloppy(ByFolder(vols, floppy)->letter), true);
  EXPECT_EQ(table.IsFloppy(u'D'), false);
  // E was given to hdd, whose mountinfo line names ntfs3.
  EXPECT_EQ(table.FileSystemName("E:\\"), "ntfs3");
  EXPECT_TRUE(table.IsReadOnly(ByFolder(vols, mmc)->root));
}

// The table keeps its letter assignments between calls to Volumes(), so each refresh is compared
// with the one before.
TEST(VolumeTable, LettersStayWhileMountedAndAreNotReusedAtOnce) {
  SysFixture fx;
  const QString usb = "pci0000:00/usb1/1-1/block/";
  fx.AddDevice("8:17", usb + "sdb", "sdb1", true);
  fx.AddDevice("8:33", usb + "sdc", "sdc1", true);
  fx.AddDevice("8:49", usb + "sdd", "sdd1", true);
  const QString b = fx.Mount("b"), cc = fx.Mount("c"), d = fx.Mount("d");
  fx.AddLine("8:17", b, "vfat", "/dev/sdb1");
  fx.AddLine("8:33", cc, "vfat", "/dev/sdc1");
  fx.WriteMountInfo();
  VolumeTable table(fx.Sources());
  auto vols = table.Volumes();
  EXPECT_EQ(ByFolder(vols, b)->letter, u'D');
  EXPECT_EQ(ByFolder(vols, cc)->letter, u'E');

  // The first stick goes, a new one comes: it takes the next letter, not D.
  fx.lines.clear();
  fx.AddLine("8:33", cc, "vfat", "/dev/sdc1");
  fx.AddLine("8:49", d, "vfat", "/dev/sdd1");
  fx.WriteMountInfo();
  vols = table.Volumes();
  EXPECT_FALSE(ByFolder(vols, b));
  EXPECT_EQ(ByFolder(vols, cc)->letter, u'E');
  EXPECT_EQ(ByFolder(vols, d)->letter, u'F');

  // The first stick comes back: a fresh letter again.
  fx.AddLine("8:17", b, "vfat", "/dev/sdb1");
  fx.WriteMountInfo();
  vols = table.Volumes();
  EXPECT_EQ(ByFolder(vols, b)->letter, u'G');
  EXPECT_EQ(ByFolder(vols, cc)->letter, u'E');
}

TEST(VolumeTable, AutoLettersSkipConfiguredOnes) {
  SysFixture fx;
  fx.AddDevice("8:17", "pci0000:00/usb1/1-1/block/sdb", "sdb1", true);
  const QString stick = fx.Mount("stick");
  fx.AddLine("8:17", stick, "vfat", "/dev/sdb1");
  fx.WriteMountInfo();
  VolumeTable::Sources src = fx.Sources();
  // A configured D whose folder does not exist; D is still kept away from automatic assignment.
  src.folderDrives = "D=" + fx.root + "/absent-card:removable:total=2G:free=1G";
  VolumeTable table(src);
  // D is kept for the folder-backed drive even while its folder is absent.
  const auto vols = table.Volumes();
  EXPECT_EQ(ByFolder(vols, stick)->letter, u'E');
  EXPECT_FALSE(ByLetter(vols, u'D'));
}

TEST(VolumeTable, LabelFromDiskByLabel) {
  SysFixture fx;
  fx.AddDevice("8:17", "pci0000:00/usb1/1-1/block/sdb", "sdb1", true);
  const QString stick = fx.Mount("stick");
  WriteFile(fx.root + "/dev/sdb1", "");
  QDir().mkpath(fx.root + "/dev/disk/by-label");
  // The by-label name uses the \x20 escape for a space, as udev writes it. The link points at the
  // same device path that the mountinfo source names.
  QFile::link(fx.root + "/dev/sdb1", fx.root + "/dev/disk/by-label/NAVI\\x20CARD");
  fx.AddLine("8:17", stick, "vfat", fx.root + "/dev/sdb1");
  fx.WriteMountInfo();
  VolumeTable table(fx.Sources());
  EXPECT_EQ(table.VolumeLabel("D:\\"), "NAVI CARD");
  // C has no by-label entry, so its label is empty.
  EXPECT_EQ(table.VolumeLabel("C:\\"), "");
}

// Folder-backed drives: present while the folder exists, given sizes.
TEST(VolumeTable, FolderBackedDrives) {
  QTemporaryDir dir;
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  const QString cardE = root + "/cardE", cardF = root + "/cardF";
  QDir().mkpath(cardE + "/ZELO_Ver_Info/Data");
  // E's folder exists and has given sizes; F's folder does not exist yet.
  VolumeTable table(FolderDrivesOnly(root, "E=" + cardE + ":removable:total=2G:free=1G;F=" + cardF + ":fixed"));

  EXPECT_EQ(table.LogicalDriveRoots(), QStringList({"C:\\", "E:\\"}));
  EXPECT_EQ(table.DriveType("E:\\"), DRIVE_REMOVABLE);
  // The drive letter in the root text is matched without regard to case.
  EXPECT_EQ(table.RootAttributes("e:\\"), FILE_ATTRIBUTE_DIRECTORY);
  // A configured letter whose folder is missing reports no root directory and invalid attributes,
  // like an empty drive.
  EXPECT_EQ(table.DriveType("F:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(table.RootAttributes("F:\\"), INVALID_FILE_ATTRIBUTES);
  DiskSpace space;
  // Given sizes are reported as given, and both the free-to-caller and total-free values take the
  // free size.
  ASSERT_TRUE(table.DiskFreeSpace("E:\\", &space));
  EXPECT_EQ(space.total, 2ull << 30);
  EXPECT_EQ(space.freeToCaller, 1ull << 30);
  EXPECT_EQ(space.totalFree, 1ull << 30);
  EXPECT_FALSE(table.DiskFreeSpace("F:\\", &space));
  EXPECT_FALSE(table.IsReadOnly("E:\\"));

  // Inserting F: its folder appears; without sizes it takes those of the
  // file system that holds it, capped to what the KB fields hold.
  QDir().mkpath(cardF);
  // Drives are looked up again on each query, so F appears as soon as its folder exists.
  EXPECT_EQ(table.LogicalDriveRoots(), QStringList({"C:\\", "E:\\", "F:\\"}));
  EXPECT_EQ(table.DriveType("F:\\"), DRIVE_FIXED);
  ASSERT_TRUE(table.DiskFreeSpace("F:\\", &space));
  EXPECT_GT(space.total, 0u);
  // Without given sizes, F takes the host file system's sizes, capped at kMaxKbBytes.
  EXPECT_LE(space.total, kMaxKbBytes);
  EXPECT_EQ(table.RootFolder("F:\\"), cardF);
  EXPECT_EQ(table.RootOfFolder(cardF + "/"), "F:\\");
  // RootOfFolder matches the drive folder itself, with or without a trailing slash, but not a
  // folder inside it.
  EXPECT_EQ(table.RootOfFolder(cardF + "/sub"), "");

  // Pulling E: the folder goes away.
  ASSERT_TRUE(QDir(cardE).removeRecursively());
  EXPECT_EQ(table.LogicalDriveRoots(), QStringList({"C:\\", "F:\\"}));
  EXPECT_FALSE(table.DiskFreeSpace("E:\\", &space));
  // Once the folder is gone, RootFolder and LocalPath both give empty optionals.
  EXPECT_FALSE(table.RootFolder("E:\\"));
  EXPECT_FALSE(table.LocalPath("E:\\x"));

  // Plain local paths get the sizes of their file system.
  EXPECT_TRUE(table.DiskFreeSpace(root + "/not/yet/made", &space));
}

// A "C=" entry stands in for the local disk: the data folder inside it has
// its sizes whatever the machine's disk holds, a card folder inside it keeps
// its own, and C: is never offered as a card.
TEST(VolumeTable, GivenLocalDiskSizesPathsInsideIt) {
  QTemporaryDir dir;
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  const QString disk = root + "/disk", card = root + "/disk/card";
  QDir().mkpath(card);
  // C's folder is "disk", and E's folder "disk/card" lies inside it, so a path below card falls
  // under both drives.
  VolumeTable table(
      FolderDrivesOnly(root, "C=" + disk + ":removable:total=64G:free=48G;E=" + card + ":removable:total=2G:free=1G"));

  EXPECT_EQ(table.LogicalDriveRoots(), QStringList({"C:\\", "E:\\"}));
  // Even though the entry says removable, C stays fixed and keeps the system root attributes.
  EXPECT_EQ(table.DriveType("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(table.RootAttributes("C:\\"), kSystemRootAttributes);
  EXPECT_EQ(table.RootFolder("C:\\"), disk);

  // Paths that do not exist yet, and paths with "." and ".." steps that stay inside the disk,
  // still count as on C. A path under card gets E's sizes, because the innermost drive wins.
  struct Case {
    QString path;
    std::uint64_t free;
  } cases[] = {
      {"C:\\", 48ull << 30},
      {disk, 48ull << 30},
      {disk + "/data/not/yet/made/", 48ull << 30},
      {disk + "/./data/../data", 48ull << 30},
      {card + "/ZELO_Ver_Info", 1ull << 30},  // the innermost drive holds it
      {"E:\\", 1ull << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    DiskSpace space;
    ASSERT_TRUE(table.DiskFreeSpace(c.path, &space));
    EXPECT_EQ(space.freeToCaller, c.free);
  }
  // Beside the folder: the machine's own file system.
  DiskSpace beside;
  // "diskette" starts with the same letters as "disk" but lies beside it, so a path counts as
  // inside a drive only by whole path components.
  ASSERT_TRUE(table.DiskFreeSpace(root + "/diskette", &beside));
  EXPECT_NE(beside.total, 64ull << 30);

  // The folder gone: C: is the home file system again.
  ASSERT_TRUE(QDir(disk).removeRecursively());
  // With the folder gone, the C entry no longer applies and C falls back to the home file system.
  EXPECT_EQ(table.LogicalDriveRoots(), QStringList({"C:\\"}));
  DiskSpace space;
  ASSERT_TRUE(table.DiskFreeSpace("C:\\", &space));
  EXPECT_NE(space.total, 64ull << 30);
}

TEST(VolumeTable, LocalPathMatchesCardNamesInAnyCase) {
  QTemporaryDir dir;
  const QString card = QFileInfo(dir.path()).canonicalFilePath() + "/card";
  // The card holds a lower-case "zelo_ver_info" and both "Data" and "data", to test matching by
  // case.
  QDir().mkpath(card + "/zelo_ver_info/SWVersion");
  QDir().mkpath(card + "/Data");
  QDir().mkpath(card + "/data");
  VolumeTable::Sources src;
  src.mountInfo = card + "/none";
  src.folderDrives = "E=" + card + ":total=1G";
  VolumeTable table(src);

  // Backslashes become slashes, and each existing component is matched to the folder's real name
  // in any case. Missing components keep the case given, and repeated separators and "." collapse.
  // A path that climbs above the card, or names a letter with no drive, gives nullopt. A path with
  // no drive letter only has its backslashes turned into slashes.
  struct Case {
    const char* path;
    std::optional<QString> local;
  } cases[] = {
      {"E:\\", card + "/"},
      {"E:", card},
      {"e:\\ZELO_Ver_Info\\swversion\\swversion.info", card + "/zelo_ver_info/SWVersion/swversion.info"},
      {"E:/ZELO_Ver_Info//New/Sub/", card + "/zelo_ver_info/New/Sub/"},
      {"E:\\Data\\x", card + "/Data/x"},  // exact case wins
      {"E:\\DATA\\x", card + "/Data/x"},
      {"E:\\.\\Data", card + "/Data"},
      {"E:\\..\\etc", std::nullopt},
      {"E:\\Data\\..\\..\\x", std::nullopt},
      {"G:\\x", std::nullopt},
      {"/plain/path\\with", QString("/plain/path/with")},
  };
  for (const Case& c : cases) EXPECT_EQ(table.LocalPath(c.path), c.local) << c.path;
}
