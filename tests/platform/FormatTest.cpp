// The card format's guards and the format of a folder-backed drive. (A real
// device goes through the desktop's disk service and is not formatted by
// tests.)
#include "platform/Format.h"
#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

namespace {

// Builds a removable drive at letter E that is backed by the given folder rather than a device.
// The tests use it both as the target of a format and as the source of an identity.
VolumeInfo FolderVolume(const QString& folder) {
  VolumeInfo v;
  v.letter = u'E';
  v.root = QStringLiteral("E:\\");
  v.folder = folder;
  v.driveType = DRIVE_REMOVABLE;
  v.plainRoot = true;
  v.folderBacked = true;
  return v;
}

// Creates any missing parent folders first, so a nested path such as card/Map/a.dat takes one
// call. ASSERT_TRUE in a void helper only leaves the helper, so the calling test keeps running
// after a failed open.
void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// CheckFolderDrive returns an empty optional when the folder may be emptied and a value when it
// refuses. Only a plain subfolder of the temporary directory is allowed: it neither holds nor sits
// inside a data, program, system or configuration folder.
TEST(CardFormatGuard, FolderDrivesThatMustNeverBeEmptied) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The canonical path resolves symbolic links in the temporary directory's path, so the cases and
  // the data folders are written in the same resolved form.
  const QString base = QFileInfo(dir.path()).canonicalFilePath();
  QDir().mkpath(base + QStringLiteral("/card"));
  QDir().mkpath(base + QStringLiteral("/outer/data/products"));
  QDir().mkpath(base + QStringLiteral("/backups/card"));
  // This is the folder that holds the running test binary, found through /proc/self/exe. Both it
  // and its parent must be refused.
  const QString program = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
  // These are the protected data folders handed to the check. Each is refused itself, along with
  // anything inside it and anything holding it.
  const QStringList data = {base + QStringLiteral("/outer/data"), base + QStringLiteral("/backups")};
  // The user's configuration (the profile and the key) and the system's
  // variable and runtime folders.
  const QString config = ConfigFolder();
  // The folders are created so that the configuration cases are refused as existing folders. The
  // refusal therefore does not come from a missing path, which is tested on its own below.
  const QString xdgConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/card")));
  ASSERT_TRUE(QDir().mkpath(xdgConfig + QStringLiteral("/other/card")));
  const struct {
    QString folder;
    bool allowed;
  } cases[] = {
      {base + QStringLiteral("/card"), true},
      {QStringLiteral("/"), false},
      {QDir::homePath(), false},
      {base + QStringLiteral("/outer"), false},               // holds the data folder
      {base + QStringLiteral("/outer/data"), false},          // is the data folder
      {base + QStringLiteral("/outer/data/products"), false},  // inside the data folder: emptied with it
      {base + QStringLiteral("/backups/card"), false},         // inside a backup folder
      {base + QStringLiteral("/backups"), false},
      {program, false},
      {QFileInfo(program).path(), false},
      {QStringLiteral("/etc"), false},
      {QStringLiteral("/usr"), false},
      {QStringLiteral("/usr/share"), false},
      {QStringLiteral("/var"), false},
      {QStringLiteral("/var/tmp"), false},
      {QStringLiteral("/var/lib"), false},
      {QStringLiteral("/run/lock"), false},
      {config, false},
      {config + QStringLiteral("/card"), false},  // inside the profile's folder
      {QFileInfo(config).path(), false},          // holds the profile's folder
      {xdgConfig + QStringLiteral("/other/card"), false},
      {QStringLiteral("/boot"), false},
      {QStringLiteral("/home"), false},
      {QStringLiteral("/tmp"), false},
      {base + QStringLiteral("/missing"), false},
      {QString(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!CardFormat::CheckFolderDrive(c.folder, data).has_value(), c.allowed) << c.folder.toStdString();
  }
  // A symbolic link to a protected folder is the protected folder.
  ASSERT_TRUE(QFile::link(base + QStringLiteral("/outer"), base + QStringLiteral("/alias")));
  // The alias resolves to base/outer, which holds the data folder, so the check must refuse it as
  // it refuses base/outer.
  EXPECT_TRUE(CardFormat::CheckFolderDrive(base + QStringLiteral("/alias"), data).has_value());
}

// The card holds a nested file, a file only its owner may read, an empty subfolder and a link to a
// file outside the card. Every kind of entry must go, and the link's target must stay.
class FolderFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    card = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/card");
    Write(card + QStringLiteral("/Map/a.dat"), "map");
    Write(card + QStringLiteral("/notes.txt"), "owner");
    QDir().mkpath(card + QStringLiteral("/Empty"));
    QFile::setPermissions(card + QStringLiteral("/notes.txt"), QFileDevice::ReadOwner);
    // A link out of the card: removed as a link, its target untouched.
    Write(dir.path() + QStringLiteral("/outside.txt"), "not on the card");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/outside.txt"), card + QStringLiteral("/link.txt")));
    request.volume = FolderVolume(card);
    // The identity is taken before the format, and Format compares it with the drive it finds. An
    // empty identity would be refused, as a case below shows.
    request.expectedIdentity = CardFormat::Identity(request.volume);
    ASSERT_FALSE(request.expectedIdentity.isEmpty());
    // Every progress value is recorded, so the tests can check its start, its end and its order.
    request.progress = [this](int p) { progress.push_back(p); };
  }
  // The listing includes hidden and system entries, so nothing left behind can hide from the
  // emptiness checks.
  QStringList CardEntries() const {
    return QDir(card).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir;
  QString card;
  CardFormat::Request request;
  std::vector<int> progress;
};

TEST_F(FolderFormat, EmptiesTheFolderAndKeepsItsIdentity) {
  const CardFormat::Outcome out = CardFormat::Format(request);
  ASSERT_EQ(out.result, CardFormat::Result::kFormatted) << out.reason.toStdString();
  EXPECT_TRUE(CardEntries().isEmpty());
  EXPECT_TRUE(QFileInfo(card).isDir());
  EXPECT_EQ(out.folder, card);
  EXPECT_EQ(out.identity, request.expectedIdentity);
  // The link was removed as a link, and the file it pointed to outside the card still exists.
  EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/outside.txt")));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  // Progress starts at 0, ends at 100 and never goes back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // A second format in the same run works the same.
  Write(card + QStringLiteral("/again.bin"), "x");
  EXPECT_EQ(CardFormat::Format(request).result, CardFormat::Result::kFormatted);
  EXPECT_TRUE(CardEntries().isEmpty());
}

// Each case changes its own copy of the request and must give the stated result while leaving the
// card's entries exactly as they were.
TEST_F(FolderFormat, RefusedOrStoppedLeavesEverything) {
  const QStringList before = CardEntries();
  // The flag is already set, so the format is cancelled before it touches anything.
  std::atomic<bool> stop{true};
  const struct {
    const char* name;
    std::function<void(CardFormat::Request&)> change;
    CardFormat::Result result;
  } cases[] = {
      {"another folder at the letter", [](CardFormat::Request& r) { r.expectedIdentity = QStringLiteral("folder:1:2"); },
       CardFormat::Result::kRefused},
      {"no identity taken", [](CardFormat::Request& r) { r.expectedIdentity.clear(); }, CardFormat::Result::kRefused},
      {"read-only drive", [](CardFormat::Request& r) { r.volume.readOnly = true; }, CardFormat::Result::kRefused},
      {"folder holds the data folder",
       [this](CardFormat::Request& r) { r.protectedFolders = {card + QStringLiteral("/Map")}; },
       CardFormat::Result::kRefused},
      {"stopped before", [&stop](CardFormat::Request& r) { r.stop = &stop; }, CardFormat::Result::kCancelled},
      {"a real drive without a device",
       [](CardFormat::Request& r) {
         // A drive that is not folder-backed is treated as a real device, and with no device name
         // it is refused.
         r.volume.folderBacked = false;
         r.volume.device.clear();
       },
       CardFormat::Result::kRefused},
      {"a fixed disk",
       [](CardFormat::Request& r) {
         r.volume.folderBacked = false;
         r.volume.driveType = DRIVE_FIXED;
       },
       CardFormat::Result::kRefused},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's change from carrying into the next.
    CardFormat::Request r = request;
    c.change(r);
    EXPECT_EQ(CardFormat::Format(r).result, c.result) << c.name;
    EXPECT_EQ(CardEntries(), before) << c.name;
  }
  // None of the refused or cancelled formats reported any progress, not even 0.
  EXPECT_TRUE(progress.empty());
}

// A folder card's identity names what is mounted on the folder, not only the
// folder: device and inode are the same for every ext4 image mounted in turn
// on one loop device (its root is always inode 2); the file system's own id
// is not.
TEST(CardFormatIdentity, FolderCardNamesItsFileSystem) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = QFileInfo(dir.path()).canonicalFilePath();
  struct stat st {};
  struct statfs fs {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  ASSERT_EQ(::statfs(QFile::encodeName(folder).constData(), &fs), 0);
  // The identity has the form folder:device:inode:fsid, with the file system id in hexadecimal.
  // Its high 32 bits must equal __val[0] and its low 32 bits __val[1], as the checks below
  // require.
  const QString id = CardFormat::Identity(FolderVolume(folder));
  const QStringList parts = id.split(u':');
  ASSERT_EQ(parts.size(), 4) << id.toStdString();
  EXPECT_EQ(parts[0], QStringLiteral("folder"));
  EXPECT_EQ(parts[1].toULongLong(), quint64(st.st_dev));
  EXPECT_EQ(parts[2].toULongLong(), quint64(st.st_ino));
  bool ok = false;
  const quint64 fsid = parts[3].toULongLong(&ok, 16);
  ASSERT_TRUE(ok) << id.toStdString();
  EXPECT_EQ(quint32(fsid >> 32), quint32(fs.f_fsid.__val[0]));
  EXPECT_EQ(quint32(fsid), quint32(fs.f_fsid.__val[1]));
  // A folder that does not exist gives an empty identity, and Format refuses an empty expected
  // identity.
  EXPECT_EQ(CardFormat::Identity(FolderVolume(folder + QStringLiteral("/gone"))), QString());
}

// FAT32 and msdos both map to vfat, and the capitalised exFAT maps to exfat.
TEST(CardFormatNames, FileSystemTypes) {
  EXPECT_EQ(CardFormat::NormalizedFileSystem(QStringLiteral("FAT32")), QStringLiteral("vfat"));
  EXPECT_EQ(CardFormat::NormalizedFileSystem(QStringLiteral("vfat")), QStringLiteral("vfat"));
  EXPECT_EQ(CardFormat::NormalizedFileSystem(QStringLiteral("msdos")), QStringLiteral("vfat"));
  EXPECT_EQ(CardFormat::NormalizedFileSystem(QStringLiteral("exFAT")), QStringLiteral("exfat"));
}

}  // namespace
