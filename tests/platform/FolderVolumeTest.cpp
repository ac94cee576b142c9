// The volume that holds a folder: longest mount-point prefix, by whole
// components; drive paths by their letter; mount roots recognised.
#include "platform/FolderVolume.h"

#include <gtest/gtest.h>

namespace {

// Builds a VolumeInfo whose root text comes from VolumeTable::RootText, so drive-letter cases are
// matched in the same form the code produces.
VolumeInfo Volume(QChar letter, const QString& folder, UINT type) {
  VolumeInfo v;
  v.letter = letter;
  v.root = VolumeTable::RootText(letter);
  v.folder = folder;
  v.driveType = type;
  return v;
}

// F is mounted inside E and G ends in a slash, so the cases reach nested mounts and trailing-slash
// handling.
const QList<VolumeInfo> kVolumes = {
    Volume(QLatin1Char('C'), QStringLiteral("/"), DRIVE_FIXED),
    Volume(QLatin1Char('E'), QStringLiteral("/media/user/CARD"), DRIVE_REMOVABLE),
    Volume(QLatin1Char('F'), QStringLiteral("/media/user/CARD/inner"), DRIVE_REMOTE),
    Volume(QLatin1Char('G'), QStringLiteral("/srv/net/"), DRIVE_REMOTE),
};

struct Case {
  const char* folder;
  UINT type;
  bool mountRoot;
  char letter;  // 0: none
};

TEST(FolderVolumeTest, LongestPrefixByComponents) {
  // '.' and '..' are resolved before matching, so CARD/./inner/../Maps lands on E, not F. A drive
  // path with an unknown letter, a relative path and an empty string all give DRIVE_NO_ROOT_DIR
  // and no volume.
  const Case cases[] = {
      {"/home/user/Documents/VELLGARD/", DRIVE_FIXED, false, 'C'},
      {"/", DRIVE_FIXED, true, 'C'},
      {"/media/user/CARD", DRIVE_REMOVABLE, true, 'E'},
      {"/media/user/CARD/", DRIVE_REMOVABLE, true, 'E'},
      {"/media/user/CARD/Maps", DRIVE_REMOVABLE, false, 'E'},
      {"/media/user/CARD2/Maps", DRIVE_FIXED, false, 'C'},  // not a component prefix of E
      {"/media/user/CARD/inner/x", DRIVE_REMOTE, false, 'F'},
      {"/media/user/CARD/./inner/../Maps", DRIVE_REMOVABLE, false, 'E'},
      {"/srv/net", DRIVE_REMOTE, true, 'G'},
      {"E:\\", DRIVE_REMOVABLE, true, 'E'},
      {"e:/Maps", DRIVE_REMOVABLE, false, 'E'},
      {"Q:\\", DRIVE_NO_ROOT_DIR, false, 0},
      {"relative/folder", DRIVE_NO_ROOT_DIR, false, 0},
      {"", DRIVE_NO_ROOT_DIR, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const FolderVolume found = FindFolderVolume(kVolumes, QString::fromUtf8(c.folder));
    EXPECT_EQ(found.driveType, c.type);
    EXPECT_EQ(found.mountRoot, c.mountRoot);
    // ASSERT ends this case before an absent volume would be dereferenced.
    ASSERT_EQ(found.volume.has_value(), c.letter != 0);
    if (c.letter) {
      EXPECT_EQ(found.volume->letter, QLatin1Char(c.letter));
    }
  }
}

TEST(FolderVolumeTest, NoVolumeHoldsAFolderOutsideEveryMount) {
  const QList<VolumeInfo> volumes = {Volume(QLatin1Char('C'), QStringLiteral("/home"), DRIVE_FIXED)};
  // '/homework' shares the text '/home' but not a whole component, so no volume holds it.
  EXPECT_EQ(FindFolderVolume(volumes, QStringLiteral("/tmp/maps")).driveType, DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(FindFolderVolume(volumes, QStringLiteral("/homework")).driveType, DRIVE_NO_ROOT_DIR);
}

}  // namespace
