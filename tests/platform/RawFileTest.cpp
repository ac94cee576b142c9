// Files for block copies and read-backs: what is opened, what is refused,
// and who may read a file that holds a secret.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include "platform/RawFile.h"

namespace {

// Each test starts with a ten-byte plain.bin, a symbolic link link.bin to it and an empty folder.
class RawFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    Write("plain.bin", "0123456789");
    ASSERT_TRUE(QFile::link(Path("plain.bin"), Path("link.bin")));
    ASSERT_TRUE(QDir().mkpath(Path("folder")));
  }
  QString Path(const char* name) const { return m_dir.path() + u'/' + QString::fromLatin1(name); }
  void Write(const char* name, const QByteArray& data) {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }

  QTemporaryDir m_dir;
};

TEST_F(RawFileTest, OpensRegularFilesOnly) {
  struct Case {
    const char* name;
    bool opens;
    int error;  // errno when refused
  };
  // Only the regular file opens: the link is not followed and gives ELOOP, the folder gives EINVAL
  // and the missing file ENOENT, and Error reports that errno after the failed open.
  const Case cases[] = {
      {"plain.bin", true, 0},
      {"link.bin", false, ELOOP},
      {"folder", false, EINVAL},
      {"missing.bin", false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRawFile file;
    EXPECT_EQ(file.OpenRead(Path(c.name)), c.opens);
    EXPECT_EQ(file.IsOpen(), c.opens);
    if (!c.opens) {
      EXPECT_EQ(file.Error(), c.error);
    }
  }
}

TEST_F(RawFileTest, WritesSyncsAndReadsBack) {
  {
    CRawFile out;
    ASSERT_TRUE(out.OpenWrite(Path("copy.bin")));
    ASSERT_TRUE(out.WriteAll("abc", 3));
    ASSERT_TRUE(out.WriteAll("defg", 4));
    EXPECT_TRUE(out.Sync());
    out.DropCache();
    EXPECT_TRUE(out.Close());
    EXPECT_TRUE(out.Close());  // closing twice is harmless
  }
  CRawFile in;
  ASSERT_TRUE(in.OpenRead(Path("copy.bin")));
  // Seven bytes, the 3 and the 4 written above.
  EXPECT_EQ(in.Size(), 7);
  in.AdviseSequential();
  char buffer[16] = {};
  // Four bytes, then a request for 12 gets the 3 left, then 0 at the end of the file.
  EXPECT_EQ(in.Read(buffer, 4), 4);
  EXPECT_EQ(in.Read(buffer + 4, 12), 3);
  EXPECT_EQ(in.Read(buffer, 12), 0);
  EXPECT_EQ(QByteArray(buffer, 7), QByteArray("abcdefg"));
  // Writing through a link is refused: the file it points at stays.
  CRawFile through;
  // OpenWrite refuses the link as OpenRead does.
  EXPECT_FALSE(through.OpenWrite(Path("link.bin")));
  QFile plain(Path("plain.bin"));
  ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
  EXPECT_EQ(plain.readAll(), QByteArray("0123456789"));
}

TEST_F(RawFileTest, FoldersSyncAndFilesTellWhoMayReadThem) {
  EXPECT_TRUE(SyncFolder(m_dir.path()));
  EXPECT_TRUE(SyncFileSystem(m_dir.path()));
  // A missing path and a plain file both fail to sync as folders.
  EXPECT_FALSE(SyncFolder(Path("missing")));
  EXPECT_FALSE(SyncFolder(Path("plain.bin")));

  struct Case {
    const char* name;
    QFile::Permissions permissions;
    FileAccess access;
  };
  // Owner-only requires that no group or other bit be set: one read bit for the group or only the
  // execute bit for others already makes the file shared.
  const Case cases[] = {
      {"owner.key", QFile::ReadOwner | QFile::WriteOwner, FileAccess::kOwnerOnly},
      {"group.key", QFile::ReadOwner | QFile::ReadGroup, FileAccess::kShared},
      {"world.key", QFile::ReadOwner | QFile::ExeOther, FileAccess::kShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, "k");
    ASSERT_TRUE(QFile::setPermissions(Path(c.name), c.permissions));
    EXPECT_EQ(AccessOf(Path(c.name)), c.access);
  }
  // A file that does not exist is reported as missing.
  EXPECT_EQ(AccessOf(Path("none.key")), FileAccess::kMissing);
}

}  // namespace
