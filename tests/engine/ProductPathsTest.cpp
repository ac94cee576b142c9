// The shared names of a product's files and the case-blind look-up on a
// card that the engine, the settings step and the tray all read through.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engine/CardPath.h"
#include "engine/ProductPaths.h"

namespace {

TEST(ProductPaths, FolderAndVersionFileNames) {
  struct Case {
    const char* what;
    QString dataPath;
    QString code;
    QString folder;
    QString verFile;  // in the product's folder on the PC
  };
  // Folder turns backslashes and doubled separators into single slashes and drops a trailing slash
  // before joining the code. With no data folder it gives the code alone. PcVerFilePath gives an
  // empty string when the data folder is empty or the code is not a plain file name (it holds a
  // separator, is "..", or is empty), while Folder still joins such codes as given.
  const Case cases[] = {
      {"folder without a slash", "/data/Torvi", "ZX100", "/data/Torvi/ZX100", "/data/Torvi/ZX100/ZX100.ver"},
      {"folder with a slash", "/data/Torvi/", "ZX100", "/data/Torvi/ZX100", "/data/Torvi/ZX100/ZX100.ver"},
      {"backslashes and doubled slashes", "/data\\\\Torvi//", "ZX100", "/data/Torvi/ZX100",
       "/data/Torvi/ZX100/ZX100.ver"},
      {"the file system root", "/", "ZX100", "/ZX100", "/ZX100/ZX100.ver"},
      {"Korean code", "/d", "지도A", "/d/지도A", "/d/지도A/지도A.ver"},
      {"no data folder", "", "ZX100", "ZX100", ""},
      {"a code with a folder is no file name", "/d", "a/b", "/d/a/b", ""},
      {"a code that climbs", "/d", "..", "/d/..", ""},
      {"an empty code", "/d", "", "/d/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProductPaths::Folder(c.dataPath, c.code), c.folder);
    EXPECT_EQ(ProductPaths::PcVerFilePath(c.dataPath, c.code), c.verFile);
  }
  // VerFileName only appends ".ver". VerFilePath keeps a single slash between folder and name, and
  // gives the bare name for an empty folder. A backslash in the code counts as a separator, so
  // "..\\x" gives an empty string.
  EXPECT_EQ(ProductPaths::VerFileName("ZX100"), "ZX100.ver");
  EXPECT_EQ(ProductPaths::VerFilePath("", "ZX100"), "ZX100.ver");
  EXPECT_EQ(ProductPaths::VerFilePath("/card/Fenni/", "ZX100"), "/card/Fenni/ZX100.ver");
  EXPECT_EQ(ProductPaths::VerFilePath("/card", "..\\x"), "");
}

// The fixture builds card/Fenni/MAP/Road.dat, card/Fenni/ZX100.VER and outside/secret.dat, plus
// three links. Escape points at the outside folder, Secret.dat at the outside file, and Same at
// card/Fenni/MAP.
class CardLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_card = m_dir.path() + "/card";
    m_outside = m_dir.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(m_card + "/Fenni/MAP"));
    ASSERT_TRUE(QDir().mkpath(m_outside));
    Write(m_card + "/Fenni/MAP/Road.dat");
    Write(m_card + "/Fenni/ZX100.VER");
    Write(m_outside + "/secret.dat");
    // Links that leave the card, and one that stays on it.
    ASSERT_TRUE(QFile::link(m_outside, m_card + "/Fenni/Escape"));
    ASSERT_TRUE(QFile::link(m_outside + "/secret.dat", m_card + "/Fenni/Secret.dat"));
    ASSERT_TRUE(QFile::link(m_card + "/Fenni/MAP", m_card + "/Fenni/Same"));
  }
  // Each file holds the single byte "x"; only its existence and name matter to the look-ups.
  static void Write(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }

  QTemporaryDir m_dir;
  QString m_card;
  QString m_outside;
};

TEST_F(CardLookTest, FindsAnyCaseAndRefusesWhatLeavesTheCard) {
  struct Case {
    const char* what;
    QString relative;
    PathLookup state;
    QString found;  // below the card, when found
  };
  // Each part is matched without regard to case, and the found path uses the casing on disk. A
  // link keeps its own name in the result, as "Same" does, instead of its target.
  // "Fenni/escape/none.dat" is refused rather than missing: the link out of the card is judged
  // before the file's absence. "Fenni/secret.dat" matches the link "Secret.dat" case-blindly and
  // is refused for leaving the card.
  const Case cases[] = {
      {"exact", "Fenni/MAP/Road.dat", PathLookup::kFound, "/Fenni/MAP/Road.dat"},
      {"every part in another case", "fenni/map/ROAD.DAT", PathLookup::kFound, "/Fenni/MAP/Road.dat"},
      {"the version file in upper case", "Fenni/zx100.ver", PathLookup::kFound, "/Fenni/ZX100.VER"},
      {"backslash separators", "Fenni\\MAP\\Road.dat", PathLookup::kFound, "/Fenni/MAP/Road.dat"},
      {"the card itself", "", PathLookup::kFound, ""},
      {"a link that stays on the card", "Fenni/same/road.dat", PathLookup::kFound, "/Fenni/Same/Road.dat"},
      {"a missing file", "Fenni/MAP/MAP.exe", PathLookup::kMissing, ""},
      {"a missing folder", "Fenni/HTML/index.htm", PathLookup::kMissing, ""},
      {"a folder link out of the card", "Fenni/Escape/secret.dat", PathLookup::kRefused, ""},
      {"a missing file behind a link out of the card", "Fenni/escape/none.dat", PathLookup::kRefused, ""},
      {"a file link out of the card", "Fenni/secret.dat", PathLookup::kRefused, ""},
      {"climbing out", "Fenni/../../outside/secret.dat", PathLookup::kRefused, ""},
      {"an absolute name", "/etc/passwd", PathLookup::kRefused, ""},
      {"a drive letter", "C:/Fenni", PathLookup::kRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The out string starts non-empty so the test proves Look clears it when the result is
    // kMissing or kRefused.
    QString path = QStringLiteral("left over");
    // The card is passed with a trailing slash, yet for the empty relative path the expected
    // result is m_card with no slash added.
    EXPECT_EQ(CardPath::Look(m_card + "/", c.relative, &path), c.state);
    EXPECT_EQ(path, c.state == PathLookup::kFound ? m_card + c.found : QString());
    // Resolve finds exactly what Look finds.
    const std::optional<QString> resolved = CardPath::Resolve(m_card, c.relative);
    EXPECT_EQ(resolved.has_value(), c.state == PathLookup::kFound);
  }
  // A card root that does not exist gives kMissing, and a null out pointer is accepted.
  EXPECT_EQ(CardPath::Look(m_dir.path() + "/no-card", "Fenni", nullptr), PathLookup::kMissing);
}

}  // namespace
