// Descriptions are bounded in bytes and sections, and name every file once:
// one path on the PC and on the card for each entry.
#include "server/ProductInf.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/TextCodec.h"
#include "testing/RefServer.h"
#include "tests/server/InfText.h"

namespace {

using inftest::Inf;

// A section for each (folder, name); an empty folder writes no DEST_PATH,
// so the entry keeps the folder of the one before it.
QStringList Sections(const QList<QPair<QString, QString>>& files, int firstNumber = 1) {
  // Each pair becomes one section closed by a '#' line, with every entry given the same size of
  // 10, so tests that use it differ only in folder, name and count. Numbering starts at
  // firstNumber: three files with the default give [FILE_1], [FILE_2] and [FILE_3].
  QStringList lines;
  int n = firstNumber;
  for (const auto& [folder, name] : files) {
    lines << QStringLiteral("[FILE_%1]").arg(n++);
    // Only a null folder such as QString() skips DEST_PATH. An empty but non-null folder "" still
    // writes DEST_PATH = "", which is how the no-folder cases in EachFileOnce are built.
    if (!folder.isNull()) lines << QStringLiteral("DEST_PATH = \"%1\"").arg(folder);
    lines << QStringLiteral("AG_FILENAME = \"%1\"").arg(name) << QStringLiteral("AG_FILESIZE = \"10\"")
          << QStringLiteral("#");
  }
  return lines;
}

// The names f0.bin, f1.bin and so on all sit in Map and never repeat, so the file-once check
// cannot refuse them and only their count matters.
QList<QPair<QString, QString>> Numbered(int n) {
  QList<QPair<QString, QString>> files;
  for (int i = 0; i < n; ++i) files.append({QStringLiteral("Map"), QStringLiteral("f%1.bin").arg(i)});
  return files;
}

// Five sections and 4096 bytes are the bounds; each refused case must leave no files and a
// non-empty error.
TEST(ProductInfBounds, SectionsAndBytes) {
  ServerSettings bounds;
  bounds.descriptionMaxSections = 5;
  bounds.descriptionMaxBytes = 4096;
  const QStringList head{QStringLiteral("PACKAGE_TYPE = \"FENNI_LOW\"")};

  // Entries closed by '#' lines without a section line of their own.
  QStringList headless = head;
  // One section line followed by six '#'-closed entries. Refusing it shows that closed entries
  // count against the five-section bound even without a section line of their own.
  headless << QStringLiteral("[FILE_1]");
  for (int i = 0; i < 6; ++i) {
    headless << QStringLiteral("AG_FILENAME = \"h%1.bin\"").arg(i) << QStringLiteral("#");
  }
  QStringList manyHeadless = head;
  manyHeadless << QStringLiteral("[FILE_1]");
  // Each item carries its own CRLF and '#', so one list item adds an entry and its closing line;
  // 300 of them stay under the byte bound but far over the section bound.
  for (int i = 0; i < 300; ++i) manyHeadless << QStringLiteral("AG_FILENAME=x%1\r\n#").arg(i);
  // Section lines without files still count.
  QStringList emptySections = head;
  for (int i = 0; i < 6; ++i) emptySections << QStringLiteral("[FOLDER_%1]").arg(i) << QStringLiteral("#");
  // Padding in the product-wide part brings a description to an exact size.
  auto sized = [&](qsizetype bytes) {
    QStringList lines = head;
    lines << QStringLiteral("PAD = \"\"") << Sections(Numbered(2));
    const qsizetype now = Inf(lines).size();
    lines[1] = QStringLiteral("PAD = \"%1\"").arg(QString(bytes - now, u'p'));
    return Inf(lines);
  };

  struct Case {
    const char* what;
    QByteArray body;
    bool ok;
    // files is the number of entries expected after parsing, zero whenever the description is
    // refused.
    size_t files;
  } cases[] = {
      {"sections at the bound", Inf(head + Sections(Numbered(5))), true, 5},
      {"one section over", Inf(head + Sections(Numbered(6))), false, 0},
      {"entries without section lines over", Inf(headless), false, 0},
      {"many entries under one section line", Inf(manyHeadless), false, 0},
      {"section lines without files over", Inf(emptySections), false, 0},
      {"bytes at the bound", sized(4096), true, 2},
      {"one byte over", sized(4097), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProductInfo info;
    // ParseFileInfoInf returns a BOOL, so it is compared with FALSE. The error text is streamed on
    // mismatch to show why a case was refused.
    EXPECT_EQ(ParseFileInfoInf(&info, c.body, bounds) != FALSE, c.ok) << info.m_strError.toStdString();
    EXPECT_EQ(info.m_listFile.size(), c.files);
    EXPECT_EQ(info.m_strError.isEmpty(), c.ok);
  }
}

// Entries are compared by folder and name after case and separator differences are ignored.
// Refusing any duplicate refuses the whole description and leaves no entries.
TEST(ProductInfBounds, EachFileOnce) {
  using Files = QList<QPair<QString, QString>>;
  const QString memoryCard = QStringLiteral("메모리카드데이터");
  struct Case {
    const char* what;
    const char* packageType;
    Files files;
    bool ok;
  } cases[] = {
      {"two names", "FENNI_LOW", {{"Map", "a.bin"}, {"Map", "b.bin"}}, true},
      {"one name in two folders", "FENNI_LOW", {{"Map", "a.bin"}, {"Voice", "a.bin"}}, true},
      {"one name twice", "FENNI_LOW", {{"Map", "a.bin"}, {"Map", "a.bin"}}, false},
      {"one name in two cases", "FENNI_LOW", {{"Map", "a.bin"}, {"MAP", "A.BIN"}}, false},
      {"one folder written two ways", "FENNI_LOW", {{"Map\\Sub", "a.bin"}, {"/Map/Sub/", "a.bin"}}, false},
      {"the folder carried over", "FENNI_LOW", {{"Map", "a.bin"}, {QString(), "a.bin"}}, false},
      {"the memory-card folder and the card root", "FENNI_LOW",
       {{memoryCard + "/Map", "a.bin"}, {"Map", "a.bin"}}, false},
      {"the memory-card folder and Program Files", "FENNI_LOW",
       {{memoryCard + "/Map", "a.bin"}, {"Program Files/Map", "a.bin"}}, false},
      {"the memory-card folder alone", "FENNI_LOW", {{memoryCard + "/Map", "a.bin"}, {memoryCard + "/Voice", "a.bin"}},
       true},
      {"a Rolo file without folder and in Vantor_Rolo", "ROLO_v4", {{"", "a.bin"}, {"Vantor_Rolo", "a.bin"}}, false},
      {"another package without folder and in Vantor_Rolo", "FENNI_LOW", {{"", "a.bin"}, {"Vantor_Rolo", "a.bin"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList lines{QStringLiteral("PACKAGE_TYPE = \"%1\"").arg(QLatin1String(c.packageType))};
    lines << Sections(c.files);
    ProductInfo info;
    // This call passes no settings, so the default bounds apply; the few sections per case stay
    // under them.
    EXPECT_EQ(ParseFileInfoInf(&info, Inf(lines)) != FALSE, c.ok) << info.m_strError.toStdString();
    EXPECT_EQ(info.m_listFile.size(), c.ok ? size_t(c.files.size()) : 0u);
  }
}

// The fetch ends a description longer than the bound: the record is marked
// as without description and nothing of it is read.
TEST(ProductInfBounds, FetchStopsAtTheByteBound) {
  RefServer server;
  ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
  const QByteArray body = Inf(QStringList{QStringLiteral("PACKAGE_TYPE = \"FENNI_LOW\"")} + Sections(Numbered(3)));
  server.Route("GET", QStringLiteral("/inf/P.inf"), [&](const RecordedRequest&, Reply& reply) {
    reply.SetBody(body, "text/plain");
  });
  ServerSettings settings;
  settings.updateHost = server.HostSetting();
  settings.extraCaFile = server.CaFile();
  const QString folder = QStringLiteral("http://127.0.0.1:%1/inf").arg(server.HttpPort());
  // The exact body size is accepted, one byte less is refused, and 16 bytes ends the fetch well
  // inside the first line.
  for (const qsizetype bound : {body.size(), body.size() - 1, qsizetype(16)}) {
    SCOPED_TRACE(bound);
    settings.descriptionMaxBytes = int(bound);
    ProductInfo info;
    const bool ok = FetchFileInfoInf(&info, folder, QStringLiteral("P.inf"), settings) != FALSE;
    // Only a bound at least as large as the body may succeed; a refused fetch must leave no
    // entries.
    EXPECT_EQ(ok, bound >= body.size());
    EXPECT_EQ(info.m_listFile.size(), ok ? 3u : 0u);
  }
}

}  // namespace
