// Whole-or-nothing file writes: the target holds the old bytes or the new
// ones, never a mix, and no temporary file is left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "platform/AtomicFile.h"

namespace {

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int Mode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
  QString Path(const char* name) const { return m_tmp.path() + u'/' + QLatin1String(name); }
  // Every entry of the folder, hidden ones included.
  QStringList Entries() const {
    return QDir(m_tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
  QTemporaryDir m_tmp;
};

TEST_F(AtomicFileTest, WritesAndReplacesWithoutLeftovers) {
  const QString path = Path("PRODUCT.ver");
  ASSERT_TRUE(AtomicFile::Write(path, "first, a longer text\r\n"));
  ASSERT_TRUE(AtomicFile::Write(path, "second\r\n"));
  EXPECT_EQ(Read(path), "second\r\n");
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("PRODUCT.ver")});
}

// The mode asked, the usual one (0666 less the umask) or the one the
// existing file has, with an existing file narrowed to 0600 or none at all.
TEST_F(AtomicFileTest, ModeOfTheFileWritten) {
  struct Case {
    const char* name;
    int mode;
    bool existing;  // a file of mode 0600 is there first
    int expected;
  };
  const Case cases[] = {
      {"usual-new", AtomicFile::kUsualMode, false, 0640},
      {"usual-over-private", AtomicFile::kUsualMode, true, 0640},
      {"keep-new", AtomicFile::kKeepMode, false, 0640},
      {"keep-over-private", AtomicFile::kKeepMode, true, 0600},
      {"asked-new", 0604, false, 0604},
      {"asked-over-private", 0644, true, 0644},
  };
  const mode_t saved = ::umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Path(c.name);
    if (c.existing) {
      ASSERT_TRUE(AtomicFile::Write(path, "old"));
      ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    ASSERT_TRUE(AtomicFile::Write(path, "new", c.mode));
    EXPECT_EQ(Read(path), "new");
    EXPECT_EQ(Mode(path), c.expected);
  }
  ::umask(saved);
}

// A file that must not be replaced: the first writer wins, the later one is
// told and changes nothing.
TEST_F(AtomicFileTest, FirstWriterWinsWhenReplacingIsRefused) {
  const QString path = Path("user.key");
  AtomicFile::Options once;
  once.mode = 0600;
  once.replace = false;
  EXPECT_EQ(AtomicFile::Write(path, "first", once), AtomicFile::Result::kWritten);
  EXPECT_EQ(AtomicFile::Write(path, "second", once), AtomicFile::Result::kExists);
  EXPECT_EQ(Read(path), "first");
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("user.key")});
}

TEST_F(AtomicFileTest, MissingFolderFailsAndChangesNothing) {
  EXPECT_FALSE(AtomicFile::Write(Path("no-such-folder/file"), "x"));
  EXPECT_TRUE(Entries().isEmpty());
}

}  // namespace
