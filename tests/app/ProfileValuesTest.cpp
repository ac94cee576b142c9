// The profile's names and forms: member sections, the data folder's stored
// form and the stored form of sign-in data.
#include "app/ProfileValues.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "common/SignInCodec.h"

namespace profile {

namespace {

// A private config folder (profile and per-user key) for one test.
class ProfileValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    saved = qgetenv("KV_CONFIG_DIR");
    qputenv("KV_CONFIG_DIR", QFile::encodeName(tmp.path()));
  }
  void TearDown() override {
    if (saved.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", saved);
  }
  QTemporaryDir tmp;
  QByteArray saved;
};

TEST(ProfileNames, EveryMemberIdIsASectionOfItsOwnBelowUser) {
  struct Case {
    const char* id;
    const char* section;
  };
  const Case cases[] = {
      {"kim", "USER/kim"},
      {"a/b", "USER/a%2Fb"},
      {"a\\b", "USER/a%5Cb"},
      {"100%", "USER/100%25"},
      {"%2F", "USER/%252F"},  // not the same section as "/"
      {"/", "USER/%2F"},
      {"", ""},               // no id: nothing is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(MemberSection(QString::fromUtf8(c.id)), QString::fromUtf8(c.section));
  }
  EXPECT_EQ(MemberNotiTimeSection(QStringLiteral("kim")), QStringLiteral("USER/kim/TRA_NOTI_TIME"));
  EXPECT_EQ(MemberNotiTimeSection(QString()), QString());
}

TEST(ProfileNames, DataFolderStoredForm) {
  struct Case {
    const char* path;
    bool loading;
    const char* result;
  };
  const Case cases[] = {
      {"/home/u/Maps", true, "/home/u/Maps/"},       // separator appended
      {"/home//u/Maps//", true, "/home/u/Maps/"},    // doubled separators reduced, none appended
      {"D:\\Maps", true, "D:\\Maps/"},
      {"D:\\\\Maps//", true, "D:\\Maps/"},
      {"/home///u", true, "/home//u/"},              // one pass: "///" becomes "//"
      {"/", true, "/"},
      {"x", true, "x"},                              // one character: as it is when loading
      {"x", false, "x/"},
      {"", false, ""},                               // nothing stays nothing
      {"/data/", false, "/data/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NormaliseDataPath(QString::fromUtf8(c.path), c.loading), QString::fromUtf8(c.result));
  }
  EXPECT_TRUE(DefaultDataFolder().endsWith(QStringLiteral("/VELLGARD/Torvi Updater Plus/Data/")));
}

TEST(ProfileNames, SignInInfoBelongsToTheIdOnlyWithItsColon) {
  struct Case {
    const char* text;
    const char* id;
    bool matches;
    const char* info;
  };
  const Case cases[] = {
      {"kim:pw", "kim", true, "pw"},
      {"kim:", "kim", true, ""},
      {"kim:a:b", "kim", true, "a:b"},
      {"kimlee:pw", "kim", false, ""},  // another member's id that begins with this one
      {"kim", "kim", false, ""},
      {"Kim:pw", "kim", false, ""},
      {":pw", "", false, ""},           // an empty id matches nothing
      {"kim:pw", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto info = SignInInfoFor(QString::fromUtf8(c.text), QString::fromUtf8(c.id));
    ASSERT_EQ(info.has_value(), c.matches);
    if (c.matches) {
      EXPECT_EQ(*info, QString::fromUtf8(c.info));
    }
  }
}

TEST_F(ProfileValuesTest, SignInTextIsStoredProtectedAndOlderFormsStillRead) {
  const QString text = QStringLiteral("회원01:비밀 secretpw");
  const QString sealed = ProtectSignInText(text);
  ASSERT_TRUE(sealed.startsWith(QStringLiteral("P1:")));
  // Long enough that random Base64 never spells it by chance.
  EXPECT_FALSE(sealed.contains(QStringLiteral("secretpw")));
  EXPECT_NE(ProtectSignInText(text), sealed) << "a fresh nonce each time";
  EXPECT_EQ(StoredSignInForm(sealed), SignInForm::kProtected);
  EXPECT_EQ(UnprotectSignInText(sealed), text);

  CodecBuffer buffer;
  const QString legacy = EncodeSignInText(buffer, QStringLiteral("kim:pw"));
  FreeCodecBuffer(buffer);
  EXPECT_EQ(StoredSignInForm(legacy), SignInForm::kLegacy);
  EXPECT_EQ(UnprotectSignInText(legacy), QStringLiteral("kim:pw"));

  // What cannot be read gives nothing.
  QString changed = sealed;
  changed[changed.size() - 3] = changed[changed.size() - 3] == u'A' ? u'B' : u'A';
  const QString unreadable[] = {
      QString(),                // nothing stored
      changed,                  // changed bytes
      QStringLiteral("P1:%%%"), // not Base64
      QStringLiteral("kim:pw"), // clear text is no stored form
      QStringLiteral("ABC"),    // odd length
      QStringLiteral("abcd"),   // lower-case hex is no codec output
  };
  for (const QString& stored : unreadable) {
    SCOPED_TRACE(stored.toStdString());
    EXPECT_FALSE(UnprotectSignInText(stored).has_value());
  }
  EXPECT_EQ(StoredSignInForm(QString()), SignInForm::kEmpty);
  EXPECT_EQ(StoredSignInForm(QStringLiteral("abcd")), SignInForm::kUnknown);

  // Another user's key cannot read it.
  QTemporaryDir other;
  qputenv("KV_CONFIG_DIR", QFile::encodeName(other.path()));
  EXPECT_FALSE(UnprotectSignInText(sealed).has_value());
}

// What lies at the profile's place: missing and sound profiles are read;
// one that cannot be opened, or whose bytes are no profile, is not.
TEST_F(ProfileValuesTest, ProfileFileThatCannotBeRead) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: nothing there; "/": a folder
    int size;          // -1: the whole text
    ProfileFileState state;
  };
  const Case cases[] = {
      {"missing", nullptr, -1, ProfileFileState::kReadable},
      {"empty", "", -1, ProfileFileState::kReadable},
      {"a profile", "[USER]\nID=kim\n\n[PATH]\nDATA=/home/kim/maps/\n", -1, ProfileFileState::kReadable},
      {"a folder in its place", "/", -1, ProfileFileState::kUnreadable},
      {"binary bytes", "\x00\x01\x02\xff\xfe[USER]", 11, ProfileFileState::kCorrupt},
      {"a section left open", "[USER\nID=kim\n", -1, ProfileFileState::kCorrupt},
      {"text without one value", "the profile was overwritten by this\n", -1, ProfileFileState::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = tmp.filePath(QStringLiteral("%1.ini").arg(QLatin1String(c.name)));
    if (c.body != nullptr && QByteArray(c.body) == "/") {
      ASSERT_TRUE(QDir().mkpath(path));
    } else if (c.body != nullptr) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.body, c.size < 0 ? qint64(qstrlen(c.body)) : c.size);
    }
    EXPECT_EQ(CheckProfileFile(path), c.state);
    // Checking writes nothing.
    EXPECT_EQ(QFileInfo::exists(path), c.body != nullptr);
  }
}

// A profile moved aside keeps its bytes under a name not yet taken; the
// message names where it is (or the file itself when it stayed).
TEST_F(ProfileValuesTest, UnreadableProfileIsKeptAsideAndNamed) {
  const QString path = tmp.filePath(QStringLiteral("p.ini"));
  const QByteArray bytes("[USER\nID=kim\n");
  for (const QString& aside : {path + QStringLiteral(".unreadable"), path + QStringLiteral(".unreadable2")}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    EXPECT_EQ(SetProfileAside(path), aside);
    EXPECT_FALSE(QFileInfo::exists(path));
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes);
  }
  EXPECT_EQ(SetProfileAside(tmp.filePath(QStringLiteral("none.ini"))), QString());

  EXPECT_EQ(UnreadableProfileText(ProfileFileState::kCorrupt, path, path + QStringLiteral(".unreadable")),
            QStringLiteral("설정 파일이 손상되어 읽을 수 없습니다.\r\n저장된 설정 대신 기본 설정으로 시작합니다.\r\n"
                           "원래 설정 파일은 '") +
                path + QStringLiteral(".unreadable'에 보관되어 있습니다."));
  EXPECT_EQ(UnreadableProfileText(ProfileFileState::kUnreadable, path, QString()),
            QStringLiteral("설정 파일을 읽을 수 없습니다.\r\n저장된 설정 대신 기본 설정으로 시작합니다.\r\n설정 파일: ") +
                path);
}

}  // namespace

}  // namespace profile
