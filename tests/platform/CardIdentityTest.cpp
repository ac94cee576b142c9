// A card's identity: the mount that holds a folder, the serial a boot sector
// carries, udev's record, how identities match, and two exFAT cards of one
// reader (a loop device) mounted in turn on one folder.
#include "platform/CardIdentity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/Format.h"
#include "testing/CardImage.h"

namespace {

TEST(CardIdentity, MountHoldingAFolder) {
  // Lines follow the kernel's mountinfo layout; "\040" and "\134" are octal escapes for a space
  // and a backslash, and the expected folders and sources show them undone.
  const QByteArray mountinfo =
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "30 22 7:0 / /media/my\\040card rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
      "31 22 8:17 / /media/cards rw - vfat /dev/sdb1 rw\n"
      "32 31 8:33 / /media/cards/B rw - vfat /dev/sdc1 rw\n"
      "33 30 7:1 / /media/my\\040card rw - fuseblk /dev/loop1 rw\n"  // mounted over the first
      "34 22 8:49 / /media/back\\134slash rw - exfat /dev/disk/by-id/usb\\040card rw\n"
      "35 22 0:52 / /mnt/ram rw - tmpfs kv-card rw\n";
  const QList<MountEntry> mounts = VolumeParse::ParseMountInfo(mountinfo);
  // The entry whose mount point is the longest prefix of the folder on a path boundary wins, so
  // "/media/cards/Bx" falls to "/media/cards"; of two entries on one mount point, the one with the
  // folder's device number wins, and otherwise the later line does.
  const struct {
    const char* folder;
    const char* devNumber;
    const char* mountPoint;  // nullptr: none holds it
    const char* source;
  } cases[] = {
      {"/media/my card", "7:1", "/media/my card", "/dev/loop1"},
      {"/media/my card/Photos", "7:1", "/media/my card", "/dev/loop1"},
      // No entry of the folder's device: the later of the two mounts.
      {"/media/my card", "9:9", "/media/my card", "/dev/loop1"},
      // The earlier mount's device, should the folder still be on it.
      {"/media/my card", "7:0", "/media/my card", "/dev/loop0"},
      {"/media/cards/B", "8:33", "/media/cards/B", "/dev/sdc1"},
      {"/media/cards/Bx", "8:17", "/media/cards", "/dev/sdb1"},
      {"/media/back\\slash", "8:49", "/media/back\\slash", "/dev/disk/by-id/usb card"},
      {"/mnt/ram", "0:52", "/mnt/ram", "kv-card"},
      {"/home/owner/card", "8:1", "/", "/dev/sda1"},
      {"", "8:1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::optional<MountEntry> m =
        CardIdentity::MountHolding(mounts, QString::fromUtf8(c.folder), QString::fromLatin1(c.devNumber));
    // A wrong presence ends the whole test at once, so the dereferences below only run on a found
    // entry.
    ASSERT_EQ(m.has_value(), c.mountPoint != nullptr);
    if (!m) continue;
    EXPECT_EQ(m->mountPoint, QString::fromUtf8(c.mountPoint));
    EXPECT_EQ(m->source, QString::fromUtf8(c.source));
  }
  // An empty mount list finds nothing, even for a folder that would match an entry.
  EXPECT_FALSE(CardIdentity::MountHolding({}, QStringLiteral("/media/card"), QStringLiteral("8:1")).has_value());
}

// A first sector as mkfs writes one: FAT32, FAT12/16 or exFAT.
enum class Kind { kFat32, kFat16, kExfat, kNtfs };
// Builds a 512-byte first sector: three fixed opening bytes, 55 AA at 510, the type text at 3,
// then the kind's own fields; the changes are laid over last, so a case can blank or replace any
// one of them.
QByteArray Sector(Kind kind, std::initializer_list<std::pair<int, QByteArray>> changes = {}) {
  QByteArray s(512, '\0');
  const auto put = [&s](int at, const QByteArray& bytes) { s.replace(at, bytes.size(), bytes); };
  put(0, QByteArray("\xEB\x58\x90", 3));
  put(510, QByteArray("\x55\xAA", 2));
  switch (kind) {
    case Kind::kExfat:
      put(3, "EXFAT   ");
      put(0x64, QByteArray("\xD7\xE8\x37\x6B", 4));
      break;
    case Kind::kNtfs:
      put(3, "NTFS    ");
      put(0x0B, QByteArray("\x00\x02\x08", 3));  // 512 bytes a sector, 8 a cluster, no FAT
      put(0x48, QByteArray("\x12\x34\x56\x78", 4));
      break;
    case Kind::kFat32:
    case Kind::kFat16:
      put(3, "mkfs.fat");
      put(0x0B, QByteArray("\x00\x02\x04", 3));  // 512 bytes a sector, 4 a cluster
      put(0x10, QByteArray("\x02", 1));          // two FATs
      if (kind == Kind::kFat32) {
        // The extended boot signature 0x29 at 0x42 is followed by the four serial bytes at 0x43
        // that the FAT32 case reads.
        put(0x42, QByteArray("\x29\x78\x56\xab\x0c", 5));
        put(0x52, "FAT32   ");
      } else {
        // For FAT12/16 the same signature and serial sit at 0x26 and 0x27.
        put(0x26, QByteArray("\x29\x01\x00\xFF\x9a", 5));
        put(0x36, "FAT16   ");
      }
      break;
  }
  for (const auto& [at, bytes] : changes) put(at, bytes);
  return s;
}

// Expected serials read the four bytes as a little-endian number in two groups of four hex digits:
// 78 56 AB 0C gives 0CAB-5678, and D7 E8 37 6B at 0x64 gives 6B37-E8D7.
TEST(CardIdentity, BootSectorSerials) {
  const struct {
    const char* name;
    QByteArray sector;
    const char* serial;
  } cases[] = {
      {"FAT32 (0x43)", Sector(Kind::kFat32), "0CAB-5678"},
      {"FAT16 (0x27)", Sector(Kind::kFat16), "9AFF-0001"},
      {"FAT12 (0x27)", Sector(Kind::kFat16, {{0x36, "FAT12   "}}), "9AFF-0001"},
      {"FAT with the short boot signature 0x28", Sector(Kind::kFat16, {{0x26, QByteArray("\x28", 1)}}), "9AFF-0001"},
      {"exFAT (0x64)", Sector(Kind::kExfat), "6B37-E8D7"},
      {"a longer read", Sector(Kind::kExfat) + QByteArray(3584, '\xFF'), "6B37-E8D7"},
      {"FAT without the extended boot signature", Sector(Kind::kFat16, {{0x26, QByteArray(1, '\0')}}), ""},
      {"FAT32 without the extended boot signature", Sector(Kind::kFat32, {{0x42, QByteArray(1, '\0')}}), ""},
      {"FAT text without FAT parameters", Sector(Kind::kFat32, {{0x0B, QByteArray(2, '\0')}}), ""},
      {"a sector size that is no power of two", Sector(Kind::kFat16, {{0x0B, QByteArray("\x00\x03", 2)}}), ""},
      {"no FAT", Sector(Kind::kFat16, {{0x10, QByteArray(1, '\0')}}), ""},
      {"exFAT without the boot signature", Sector(Kind::kExfat, {{510, QByteArray(2, '\0')}}), ""},
      {"NTFS", Sector(Kind::kNtfs), ""},
      {"zeros (ext4's first sector)", QByteArray(512, '\0'), ""},
      {"less than a sector", Sector(Kind::kExfat).left(511), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardIdentity::BootSectorSerial(c.sector), QString::fromLatin1(c.serial)) << c.name;
  }
}

TEST(CardIdentity, UdevRecords) {
  // Only ID_FS_UUID is taken; a record with just ID_FS_UUID_ENC, or an empty one, gives an empty
  // string.
  EXPECT_EQ(CardIdentity::UdevRecordUuid("S:disk/by-uuid/6B37-E8D7\nE:ID_FS_TYPE=exfat\nE:ID_FS_UUID=6B37-E8D7\n"
                                         "E:ID_FS_UUID_ENC=6B37-E8D7\n"),
            QStringLiteral("6B37-E8D7"));
  EXPECT_EQ(CardIdentity::UdevRecordUuid("E:ID_FS_UUID_ENC=6B37-E8D7\nE:ID_FS_TYPE=exfat\n"), QString());
  EXPECT_EQ(CardIdentity::UdevRecordUuid(""), QString());
}

TEST(CardIdentity, Matches) {
  using M = CardFormat::IdentityMatch;
  // A folder identity is colon-separated, with the serial after its last colon; cardA and noSerial
  // differ only in that serial.
  const QString cardA = QStringLiteral("folder:1792:1:0000000000000000:6B37-E8D7");
  const QString noSerial = QStringLiteral("folder:1792:1:0000000000000000:");
  const QString folder = QStringLiteral("folder:2049:131:00c0ffee00000001");
  // An identity with fewer fields, or an empty serial on either side, is kUnsure when the shared
  // fields agree; a plain folder's shorter form is kSame because the current one carries no serial
  // field; any differing field, a uuid against a folder, or an empty side gives kOther.
  const struct {
    const char* name;
    QString recorded;
    QString current;
    M match;
  } cases[] = {
      {"card A again", cardA, cardA, M::kSame},
      {"card B in card A's reader", QStringLiteral("folder:1792:1:0000000000000000:1111-2222"), cardA, M::kOther},
      {"card A as the version before named it", QStringLiteral("folder:1792:1:0000000000000000"), cardA, M::kUnsure},
      {"card A as earlier versions named it", QStringLiteral("folder:1792:1"), cardA, M::kUnsure},
      {"card A when its serial could not be read", noSerial, cardA, M::kUnsure},
      {"no serial now", cardA, noSerial, M::kUnsure},
      {"no serial then and now", noSerial, noSerial, M::kUnsure},
      {"another folder", QStringLiteral("folder:1792:2:0000000000000000:6B37-E8D7"), cardA, M::kOther},
      {"another device", QStringLiteral("folder:1793:1:0000000000000000"), cardA, M::kOther},
      {"another file-system id", QStringLiteral("folder:1792:1:0000000000000001:6B37-E8D7"), cardA, M::kOther},
      {"a real card's serial", QStringLiteral("uuid:6B37-E8D7"), cardA, M::kOther},
      {"a plain folder", folder, folder, M::kSame},
      {"a plain folder as earlier versions named it", QStringLiteral("folder:2049:131"), folder, M::kSame},
      {"another file system on a plain folder", QStringLiteral("folder:2049:131:00c0ffee00000002"), folder, M::kOther},
      {"a real card", QStringLiteral("uuid:1234-ABCD"), QStringLiteral("uuid:1234-ABCD"), M::kSame},
      {"another real card", QStringLiteral("uuid:1234-ABCE"), QStringLiteral("uuid:1234-ABCD"), M::kOther},
      {"nothing noted", QString(), cardA, M::kOther},
      {"nothing read", cardA, QString(), M::kOther},
  };
  // The recorded identity is the first argument and the one read now is the second.
  for (const auto& c : cases) EXPECT_EQ(CardFormat::MatchIdentity(c.recorded, c.current), c.match) << c.name;
}

// Two exFAT cards in one reader: mounted in turn on one folder through one
// loop device, they differ only in the serial, which the identity carries.
TEST(CardIdentity, TwoExfatCardsOfOneReaderDiffer) {
  // Skipped with the helper's reason when this machine cannot make an exFAT card image.
  const QString why = testing_support::ExfatCard::WhyNotAvailable();
  if (!why.isEmpty()) GTEST_SKIP() << "no exFAT card on this machine: " << why.toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The canonical path, free of symbolic links, is the base of every path below.
  const QString base = QFileInfo(dir.path()).canonicalFilePath();
  const QString folder = base + QStringLiteral("/card");
  ASSERT_TRUE(QDir().mkpath(folder));
  // A removable volume backed by the mount folder, whose identity is then read after each
  // insertion.
  VolumeInfo volume;
  volume.letter = u'E';
  volume.root = QStringLiteral("E:\\");
  volume.folder = folder;
  volume.driveType = DRIVE_REMOVABLE;
  volume.folderBacked = true;

  testing_support::ExfatCard reader;
  ASSERT_TRUE(reader.Mount(base + QStringLiteral("/a.img"), folder, 8)) << reader.ErrorText().toStdString();
  const QString serialA = CardIdentity::FileSystemSerial(reader.Device());
  const QString cardA = CardFormat::Identity(volume);
  ASSERT_FALSE(serialA.isEmpty());
  // The identity read through the volume ends with a colon and the serial read straight from the
  // device.
  EXPECT_TRUE(cardA.endsWith(u':' + serialA)) << cardA.toStdString();

  // Card A's image is saved so it can be put back, then a fresh image B goes into the same reader
  // and folder.
  ASSERT_TRUE(reader.Pull(base + QStringLiteral("/a.saved"))) << reader.ErrorText().toStdString();
  ASSERT_TRUE(reader.MakeImage(base + QStringLiteral("/b.img"), 8)) << reader.ErrorText().toStdString();
  ASSERT_TRUE(reader.Insert(base + QStringLiteral("/b.img"))) << reader.ErrorText().toStdString();
  const QString cardB = CardFormat::Identity(volume);
  EXPECT_NE(cardB, cardA);
  // Everything before the last colon agrees, so only the serial tells the cards apart, and that is
  // enough for kOther.
  EXPECT_EQ(cardB.left(cardB.lastIndexOf(u':')), cardA.left(cardA.lastIndexOf(u':')));
  EXPECT_EQ(CardFormat::MatchIdentity(cardA, cardB), CardFormat::IdentityMatch::kOther);

  ASSERT_TRUE(reader.Pull(base + QStringLiteral("/b.saved"))) << reader.ErrorText().toStdString();
  // Putting card A back must give exactly the first identity, so the identity depends on the card
  // and not on the order of insertions.
  ASSERT_TRUE(reader.Insert(base + QStringLiteral("/a.saved"))) << reader.ErrorText().toStdString();
  EXPECT_EQ(CardFormat::Identity(volume), cardA);
  EXPECT_TRUE(reader.Unmount());
}

}  // namespace
