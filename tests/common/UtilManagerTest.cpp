/*
 * Checks the text helpers of CUtilHelpers, StripFileName and SleepSelect, then file and folder
 * work in a temporary folder, and last RunProgram. The UtilManagerFiles fixture gives each case
 * its own QTemporaryDir and helpers that take paths relative to it. Product folders get a
 * windows-949 version file whose first line is a "|"-separated header with the product name in its
 * fourth field. The delete tests mix in read-only entries and symbolic links that point out of the
 * tree, to show what is removed and what is left.
 */
#include "common/UtilManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextCodec.h"

namespace {

// ---------------------------------------------------------------- text helpers

struct FieldCase {
  const char* text;
  const char* delimiter;
  int index;
  // This is the expected return; the expected field is "" whenever it is FALSE.
  BOOL result;
  const char* field;
};

TEST(UtilManagerText, GetDelimitedFieldTable) {
  // Fields are counted from 0, so n occurrences give n + 1 fields. In "xaaay" the delimiter "aa"
  // is found at 1 and again at 2, so the fields are "x", the empty span between the overlapping
  // hits, and "y".
  const FieldCase cases[] = {
      {"a#!#b#!#c", "#!#", 0, TRUE, "a"},
      {"a#!#b#!#c", "#!#", 1, TRUE, "b"},
      {"a#!#b#!#c", "#!#", 2, TRUE, "c"},
      {"a#!#b#!#c", "#!#", 3, FALSE, ""},
      {"a||b", "|", 0, TRUE, "a"},
      {"a||b", "|", 1, TRUE, ""},
      {"a||b", "|", 2, TRUE, "b"},
      {"no delimiter", "|", 0, TRUE, "no delimiter"},
      {"no delimiter", "|", 1, FALSE, ""},
      {"", "|", 0, TRUE, ""},
      {"", "|", 1, FALSE, ""},
      {"a|", "|", 1, TRUE, ""},  // after the last occurrence: empty
      {"a|", "|", 2, FALSE, ""},
      {"|a", "|", 0, TRUE, ""},
      // "|*|" occurs at 0 and 2: the field between overlapping occurrences
      // is empty, never a negative span.
      {"|*|*|", "|*|", 0, TRUE, ""},
      {"|*|*|", "|*|", 1, TRUE, ""},
      {"|*|*|", "|*|", 2, TRUE, ""},
      {"|*|*|", "|*|", 3, FALSE, ""},
      {"xaaay", "aa", 0, TRUE, "x"},
      {"xaaay", "aa", 1, TRUE, ""},
      {"xaaay", "aa", 2, TRUE, "y"},
      {"*|2|3|Product|U1|0|0|1", "|", 3, TRUE, "Product"},
      {"a|b", "", 0, TRUE, "a|b"},  // an empty delimiter never occurs
      {"a|b", "", 1, FALSE, ""},
      {"a|b", "|", -1, FALSE, ""},
  };
  for (const FieldCase& c : cases) {
    // out starts non-empty, so each case also shows that it is overwritten, and cleared on
    // failure.
    QString out = QStringLiteral("stale");
    const BOOL r = CUtilHelpers::GetDelimitedField(out, QString::fromUtf8(c.text), c.index,
                                                   QString::fromUtf8(c.delimiter));
    EXPECT_EQ(r, c.result) << c.text << " / " << c.delimiter << " / " << c.index;
    EXPECT_EQ(out, QString::fromUtf8(c.field)) << c.text << " / " << c.delimiter << " / " << c.index;
  }
}

TEST(UtilManagerText, GetDelimitedFieldKoreanFields) {
  QString out;
  ASSERT_TRUE(CUtilHelpers::GetDelimitedField(out, QStringLiteral("지도,카메라,안내"), 1,
                                              QStringLiteral(",")));
  EXPECT_EQ(out, QStringLiteral("카메라"));
}

// Collects every token NextToken yields from one cursor. The guard stops at 100 tokens, so a call
// that never moves the cursor fails the check instead of hanging.
template <typename Text>
std::vector<Text> AllTokens(const Text& text, const Text& delimiter) {
  std::vector<Text> tokens;
  qsizetype cursor = 0;
  Text token;
  for (int guard = 0; guard < 100 && CUtilHelpers::NextToken(text, cursor, delimiter, token);
       ++guard) {
    tokens.push_back(token);
  }
  return tokens;
}

TEST(UtilManagerText, NextTokenSplitsRepliesAndFields) {
  using V = std::vector<QString>;
  EXPECT_EQ(AllTokens(QStringLiteral("x\r\n\r\ny"), QStringLiteral("\r\n")),
            (V{QStringLiteral("x"), QString(), QStringLiteral("y")}));
  // A trailing delimiter adds no empty token at the end, a leading one gives an empty first token,
  // and empty text gives none.
  EXPECT_EQ(AllTokens(QStringLiteral("url,5,"), QStringLiteral(",")),
            (V{QStringLiteral("url"), QStringLiteral("5")}));
  EXPECT_EQ(AllTokens(QStringLiteral(",a"), QStringLiteral(",")),
            (V{QString(), QStringLiteral("a")}));
  EXPECT_EQ(AllTokens(QString(), QStringLiteral(",")), V{});
  // An empty delimiter takes the rest at once instead of looping forever.
  EXPECT_EQ(AllTokens(QStringLiteral("a,b"), QString()), (V{QStringLiteral("a,b")}));

  using B = std::vector<QByteArray>;
  // The byte version works the same way: a windows-949 reply split on "\r\n" keeps the Korean line
  // as bytes that decode back whole.
  const QByteArray reply = TextCodec::ToCp949(QStringLiteral("0\r\n홍길동\r\n"));
  const B tokens = AllTokens(reply, QByteArray("\r\n"));
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], QByteArray("0"));
  EXPECT_EQ(TextCodec::FromCp949(tokens[1]), QStringLiteral("홍길동"));
}

TEST(UtilManagerText, NextTokenAtEndLeavesOutAndCursorAlone) {
  QString out = QStringLiteral("kept");
  const QString text = QStringLiteral("ab");
  // The cursor is tried at the end, past it and negative. Each returns false and changes neither
  // the cursor nor out.
  for (qsizetype start : {qsizetype(2), qsizetype(7), qsizetype(-1)}) {
    qsizetype cursor = start;
    EXPECT_FALSE(CUtilHelpers::NextToken(text, cursor, QStringLiteral(","), out)) << start;
    EXPECT_EQ(cursor, start);
    EXPECT_EQ(out, QStringLiteral("kept"));
  }
}

TEST(UtilManagerText, FormatSizeTextTable) {
  struct Case {
    quint64 kb;
    const char* largest;
    const char* text;
  };
  // Sizes are given in KB, so kMB is the number of KB in a megabyte.
  const quint64 kMB = 1024, kGB = kMB * 1024, kTB = kGB * 1024;
  // A value moves up a unit only while it is above 1024. 1024 KB stays "1024.0 KB", while 1025
  // gives 1025 / 1024 = "1.0 MB". 5000000 gives 4882.8 MB, which becomes 4.8 GB. 0 has no unit.
  // "M" or "G" caps the unit.
  const Case cases[] = {
      {0, "", "0"},
      {1, "", "1.0 KB"},
      {512, "", "512.0 KB"},
      {1024, "", "1024.0 KB"},
      {1025, "", "1.0 MB"},
      {1536, "", "1.5 MB"},
      {5000000, "M", "4882.8 MB"},
      {5000000, "", "4.8 GB"},
      {3 * kTB, "G", "3072.0 GB"},
      {2 * kTB, "", "2.0 TB"},
      {2000 * kTB, "", "2000.0 TB"},  // above 1024 TB stays in TB
      {0xFFFFFFFFull, "", "4.0 TB"},
      {2048, "K", "2.0 MB"},  // "K" is never reached by a step
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CUtilHelpers::FormatSizeText(c.kb, QString::fromLatin1(c.largest)),
              QString::fromLatin1(c.text))
        << c.kb << " " << c.largest;
  }
}

TEST(UtilManagerText, StripFileNameKeepsTheFolderPart) {
  // Keeps everything up to and including the last "/", and gives empty text when there is none.
  EXPECT_EQ(StripFileName(QStringLiteral("a/b/c.zip")), QStringLiteral("a/b/"));
  EXPECT_EQ(StripFileName(QStringLiteral("c.zip")), QString());
  EXPECT_EQ(StripFileName(QStringLiteral("/c.zip")), QStringLiteral("/"));
  EXPECT_EQ(StripFileName(QStringLiteral("http://h/p/")), QStringLiteral("http://h/p/"));
  EXPECT_EQ(StripFileName(QString()), QString());
}

TEST(UtilManagerText, SleepSelectWaitsAtLeastTheTime) {
  SleepSelect(0, 0);  // only yields
  const auto start = std::chrono::steady_clock::now();
  // The second argument is in microseconds: 30000 must take at least 30 ms.
  SleepSelect(0, 30000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  SleepSelect(-1, -5);  // nonsense waits nothing
}

// ---------------------------------------------------------------- folders

class UtilManagerFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }

  // rel is appended as given, so a "\" in it reaches the code under test unchanged.
  QString Path(const QString& rel) const { return tmp_.path() + QLatin1Char('/') + rel; }

  void WriteFile(const QString& rel, const QByteArray& content = "data") const {
    const QString p = Path(rel);
    // Parent folders are made first, so a deep path can be written in one call.
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << p.toStdString();
    f.write(content);
  }

  void MakeDir(const QString& rel) const { ASSERT_TRUE(QDir().mkpath(Path(rel))); }

  // Makes a symbolic link at rel pointing to target; target is used as given, not relative to the
  // temporary folder.
  void Link(const QString& target, const QString& rel) const {
    ASSERT_TRUE(QFile::link(target, Path(rel))) << rel.toStdString();
  }

  bool Exists(const QString& rel) const { return QFileInfo::exists(Path(rel)); }
  bool LinkExists(const QString& rel) const { return QFileInfo(Path(rel)).isSymLink(); }

  static void Chmod(const QString& p, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
  }

  // A product download folder as the engine leaves it.
  void WriteProduct(const QString& folder, const QString& verName, const QString& header) const {
    // Writes a header line and a MAP line in windows-949, plus a part file, so the folder holds
    // more than the version file.
    WriteFile(folder + QLatin1Char('/') + verName, TextCodec::ToCp949(header + QStringLiteral("\r\nMAP|a.bin|3|1\r\n")));
    WriteFile(folder + QStringLiteral("/part.000"));
  }

  QTemporaryDir tmp_;
};

TEST_F(UtilManagerFiles, CreateFolderPathMakesEveryLevel) {
  EXPECT_TRUE(CUtilHelpers::CreateFolderPath(Path(QStringLiteral("a/b/c"))));
  EXPECT_TRUE(QFileInfo(Path(QStringLiteral("a/b/c"))).isDir());
  // "\" separates too, a trailing separator is fine, an existing folder is fine.
  EXPECT_TRUE(CUtilHelpers::CreateFolderPath(Path(QStringLiteral("x\\y\\z\\"))));
  EXPECT_TRUE(QFileInfo(Path(QStringLiteral("x/y/z"))).isDir());
  EXPECT_TRUE(CUtilHelpers::CreateFolderPath(Path(QStringLiteral("a/b"))));
  EXPECT_TRUE(CUtilHelpers::CreateFolderPath(Path(QStringLiteral("지도/데이터"))));
  EXPECT_TRUE(QFileInfo(Path(QStringLiteral("지도/데이터"))).isDir());
}

TEST_F(UtilManagerFiles, CreateFolderPathReportsFailure) {
  WriteFile(QStringLiteral("file"));
  // A file in the way fails, whether it is the folder itself or a parent; an empty path fails too.
  EXPECT_FALSE(CUtilHelpers::CreateFolderPath(Path(QStringLiteral("file"))));
  EXPECT_FALSE(CUtilHelpers::CreateFolderPath(Path(QStringLiteral("file/sub"))));
  EXPECT_FALSE(CUtilHelpers::CreateFolderPath(QString()));
}

TEST_F(UtilManagerFiles, DeleteFolderTreeRemovesEverythingButNeverFollowsLinks) {
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  const QString outsideFile = outside.path() + QStringLiteral("/precious.txt");
  {
    QFile f(outsideFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
  }

  WriteFile(QStringLiteral("tree/top.txt"));
  WriteFile(QStringLiteral("tree/.hidden"));
  WriteFile(QStringLiteral("tree/ro/readonly.txt"));
  WriteFile(QStringLiteral("tree/deep/er/still/file.bin"));
  // Three links go inside the tree: one to a folder outside, one from a deeper level to a file
  // outside, and one to a path that does not exist.
  Link(outside.path(), QStringLiteral("tree/out_dir"));
  Link(outsideFile, QStringLiteral("tree/deep/out_file"));
  Link(Path(QStringLiteral("tree/nowhere")), QStringLiteral("tree/dangling"));
  // The read-only file sits in a folder without write permission, and the whole tree must still
  // disappear.
  Chmod(Path(QStringLiteral("tree/ro/readonly.txt")), 0444);
  Chmod(Path(QStringLiteral("tree/ro")), 0555);
  // The outside file is made read-only too, so any permission change that followed a link would
  // show below.
  Chmod(outsideFile, 0444);

  CUtilHelpers::DeleteFolderTree(Path(QStringLiteral("tree")));

  EXPECT_FALSE(Exists(QStringLiteral("tree")));
  EXPECT_FALSE(LinkExists(QStringLiteral("tree/out_dir")));
  // The link targets outside the tree are untouched, permissions included.
  EXPECT_TRUE(QFileInfo::exists(outsideFile));
  EXPECT_EQ(QFileInfo(outsideFile).permissions() & QFile::WriteOwner, 0);
  QFile f(outsideFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}

TEST_F(UtilManagerFiles, DeleteFolderTreeOnALinkRemovesOnlyTheLink) {
  WriteFile(QStringLiteral("real/inside.txt"));
  Link(Path(QStringLiteral("real")), QStringLiteral("alias"));

  // With a trailing "/", the path leads through the link, yet only the link is removed and the
  // real folder keeps its file.
  CUtilHelpers::DeleteFolderTree(Path(QStringLiteral("alias/")));

  EXPECT_FALSE(LinkExists(QStringLiteral("alias")));
  EXPECT_TRUE(Exists(QStringLiteral("real/inside.txt")));
}

TEST_F(UtilManagerFiles, DeleteFolderTreeLeavesFilesAndMissingPathsAlone) {
  WriteFile(QStringLiteral("plain.txt"));
  // A plain file, a missing path and empty text each leave everything as it was.
  CUtilHelpers::DeleteFolderTree(Path(QStringLiteral("plain.txt")));
  EXPECT_TRUE(Exists(QStringLiteral("plain.txt")));
  CUtilHelpers::DeleteFolderTree(Path(QStringLiteral("missing")));
  CUtilHelpers::DeleteFolderTree(QString());
  EXPECT_TRUE(QFileInfo(tmp_.path()).isDir());
}

TEST_F(UtilManagerFiles, DeleteFileForce) {
  WriteFile(QStringLiteral("ro.txt"));
  Chmod(Path(QStringLiteral("ro.txt")), 0444);
  CUtilHelpers::DeleteFileForce(Path(QStringLiteral("ro.txt")));
  EXPECT_FALSE(Exists(QStringLiteral("ro.txt")));

  // A link goes, its read-only target stays read-only.
  WriteFile(QStringLiteral("target.txt"));
  Chmod(Path(QStringLiteral("target.txt")), 0444);
  Link(Path(QStringLiteral("target.txt")), QStringLiteral("link.txt"));
  CUtilHelpers::DeleteFileForce(Path(QStringLiteral("link.txt")));
  EXPECT_FALSE(LinkExists(QStringLiteral("link.txt")));
  EXPECT_TRUE(Exists(QStringLiteral("target.txt")));
  EXPECT_EQ(QFileInfo(Path(QStringLiteral("target.txt"))).permissions() & QFile::WriteOwner, 0);

  // Not a folder deleter.
  MakeDir(QStringLiteral("emptydir"));
  CUtilHelpers::DeleteFileForce(Path(QStringLiteral("emptydir")));
  EXPECT_TRUE(Exists(QStringLiteral("emptydir")));
}

TEST_F(UtilManagerFiles, DeleteProductFoldersDeletesOnlyMatchingProducts) {
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  {
    QDir().mkpath(outside.path() + QStringLiteral("/Linked"));
    QFile f(outside.path() + QStringLiteral("/Linked/Linked.ver"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("*|1|1|Linked|U|0|0|1\r\n");
  }

  WriteProduct(QStringLiteral("dl/RoloNavi"), QStringLiteral("RoloNavi.ver"),
               QStringLiteral("*|120|35|RoloNavi|U100|0|0|1"));
  WriteProduct(QStringLiteral("dl/Upper"), QStringLiteral("UPPER_Upper.VER"),
               QStringLiteral("*|1|1|Upper|U1|0|0|1"));
  WriteProduct(QStringLiteral("dl/지도"), QStringLiteral("지도.ver"),
               QStringLiteral("*|1|1|지도|U1|0|0|1"));
  WriteProduct(QStringLiteral("dl/Other"), QStringLiteral("Other.ver"),
               QStringLiteral("*|1|1|SomethingElse|U1|0|0|1"));
  WriteProduct(QStringLiteral("dl/NoName"), QStringLiteral("NoName.ver"),
               QStringLiteral("*|1|1||U1|0|0|1"));
  WriteProduct(QStringLiteral("dl/Short"), QStringLiteral("Short.ver"), QStringLiteral("*|1|1"));
  WriteFile(QStringLiteral("dl/Empty/Empty.ver"), QByteArray());
  WriteFile(QStringLiteral("dl/NoVer/readme.txt"));
  // A loose version file directly in dl is not a folder, so it stays even though its product name
  // matches.
  WriteFile(QStringLiteral("dl/RoloNavi.ver"), "*|1|1|RoloNavi|U|0|0|1\r\n");
  // The linked folder lives outside dl; its version file must still be there afterwards.
  Link(outside.path() + QStringLiteral("/Linked"), QStringLiteral("dl/Linked"));

  // A folder goes when its version file's product name occurs in that file's path. "Upper" in
  // ".../UPPER_Upper.VER" and "지도" in ".../지도.ver" match. "SomethingElse", an empty name, a
  // three-field header, an empty file and a folder without a version file do not.
  CUtilHelpers::DeleteProductFolders(Path(QStringLiteral("dl")));

  EXPECT_FALSE(Exists(QStringLiteral("dl/RoloNavi")));
  EXPECT_FALSE(Exists(QStringLiteral("dl/Upper")));
  EXPECT_FALSE(Exists(QStringLiteral("dl/지도")));
  for (const char* kept : {"dl/Other", "dl/NoName", "dl/Short", "dl/Empty", "dl/NoVer",
                           "dl/RoloNavi.ver", "dl"}) {
    EXPECT_TRUE(Exists(QString::fromUtf8(kept))) << kept;
  }
  EXPECT_TRUE(QFileInfo::exists(outside.path() + QStringLiteral("/Linked/Linked.ver")));
}

TEST_F(UtilManagerFiles, CheckVerFileNameLooksAtTheFirstVersionFileOnly) {
  WriteFile(QStringLiteral("p/a.ver"), "*|1|1|Nomatch|U|0|0|1\r\n");
  WriteFile(QStringLiteral("p/b.ver"), "*|1|1|p/b|U|0|0|1\r\n");
  // a.ver is taken before b.ver, so the match in b.ver is never looked at and the result is false.
  EXPECT_FALSE(CUtilHelpers::CheckVerFileName(Path(QStringLiteral("p"))));
  // The product name is searched case-sensitively in the file's full path.
  WriteFile(QStringLiteral("q/Navi.ver"), "*|1|1|navi|U|0|0|1\r\n");
  EXPECT_FALSE(CUtilHelpers::CheckVerFileName(Path(QStringLiteral("q"))));
  WriteFile(QStringLiteral("r/Navi.ver"), "*|1|1|Navi|U|0|0|1");
  // A header without "\r\n" still counts, and a trailing "/" on the folder makes no difference.
  EXPECT_TRUE(CUtilHelpers::CheckVerFileName(Path(QStringLiteral("r/"))));
  EXPECT_FALSE(CUtilHelpers::CheckVerFileName(Path(QStringLiteral("missing"))));
}

TEST_F(UtilManagerFiles, GetLatestBackupFolder) {
  MakeDir(QStringLiteral("prod/Backup_200101120000"));
  MakeDir(QStringLiteral("prod/Backup_210301090000"));
  MakeDir(QStringLiteral("prod/Backup_"));   // empty stamp: ignored
  MakeDir(QStringLiteral("prod/Backup"));    // the current backup: not a stamped one
  WriteFile(QStringLiteral("prod/Backup_991231235959"));  // a file, not a folder
  MakeDir(QStringLiteral("prod/Backup_991231235959.partial"));  // unfinished: never the latest
  // Only folders named "Backup_" plus a non-empty stamp count. The latest of the two stamped
  // folders is 210301090000. The entries that look later are an empty stamp, an unstamped folder,
  // a plain file and a ".partial" folder, and none of them count.
  EXPECT_EQ(CUtilHelpers::GetLatestBackupFolder(Path(QStringLiteral("prod"))),
            QStringLiteral("Backup_210301090000"));
  EXPECT_EQ(CUtilHelpers::GetLatestBackupFolder(Path(QStringLiteral("prod/"))),
            QStringLiteral("Backup_210301090000"));

  MakeDir(QStringLiteral("empty"));
  // With no stamped backup, and also for a missing folder, the bare prefix "Backup_" comes back.
  EXPECT_EQ(CUtilHelpers::GetLatestBackupFolder(Path(QStringLiteral("empty"))),
            QStringLiteral("Backup_"));
  EXPECT_EQ(CUtilHelpers::GetLatestBackupFolder(Path(QStringLiteral("missing"))),
            QStringLiteral("Backup_"));
}

TEST_F(UtilManagerFiles, CountFolderEntries) {
  MakeDir(QStringLiteral("empty"));
  EXPECT_EQ(CUtilHelpers::CountFolderEntries(Path(QStringLiteral("empty"))), 0);
  EXPECT_EQ(CUtilHelpers::CountFolderEntries(Path(QStringLiteral("missing"))), -1);

  WriteFile(QStringLiteral("full/a.txt"));
  WriteFile(QStringLiteral("full/.hidden"));
  MakeDir(QStringLiteral("full/sub"));
  Link(Path(QStringLiteral("nowhere")), QStringLiteral("full/dangling"));
  // The count is four: a.txt, .hidden, sub and the dangling link. Hidden entries and broken links
  // count; "." and ".." do not.
  EXPECT_EQ(CUtilHelpers::CountFolderEntries(Path(QStringLiteral("full"))), 4);
  EXPECT_EQ(CUtilHelpers::CountFolderEntries(Path(QStringLiteral("full/"))), 4);
  // A file is not a folder and gives -1, like a missing path.
  EXPECT_EQ(CUtilHelpers::CountFolderEntries(Path(QStringLiteral("full/a.txt"))), -1);
}

// ---------------------------------------------------------------- programs

bool WaitForFile(const QString& path) {
  // The loop makes 1000 tries of 20 ms each. The newline check waits for a complete last line, and
  // the tool writes args.tmp and then renames it, so the marker appears whole.
  for (int i = 0; i < 1000; ++i) {  // up to 20 s
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.readAll().endsWith('\n')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(UtilManagerFiles, RunProgramPassesArgumentsWithoutAShell) {
  MakeDir(QStringLiteral("work"));
  // Writes its arguments, one per line, into a file of its working folder.
  WriteFile(QStringLiteral("bin/tool.sh"),
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.tmp\n"
            "mv args.tmp marker.txt\n");
  Chmod(Path(QStringLiteral("bin/tool.sh")), 0755);

  // If these parameters went through a shell, ";" would start a second command and ${IFS} would
  // become a space, creating "injected". The quoted pair must also arrive as one argument.
  const QString params = QStringLiteral("-UPDATE \"two words\" ;touch${IFS}injected");
  ASSERT_TRUE(CUtilHelpers::RunProgram(Path(QStringLiteral("bin/tool.sh")), params,
                                       Path(QStringLiteral("work"))));
  // The tool writes its file on its own, so the test waits for the file instead of reading it
  // right after RunProgram returns.
  ASSERT_TRUE(WaitForFile(Path(QStringLiteral("work/marker.txt"))));
  QFile f(Path(QStringLiteral("work/marker.txt")));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // There is one line per argument: the quotes are removed and the rest is passed literally.
  EXPECT_EQ(f.readAll(), QByteArray("-UPDATE\ntwo words\n;touch${IFS}injected\n"));
  EXPECT_FALSE(Exists(QStringLiteral("work/injected")));
}

TEST_F(UtilManagerFiles, RunProgramRefusesWhatCannotRunHere) {
  // An .exe file starting with "MZ", a missing path and empty text are each refused with false.
  WriteFile(QStringLiteral("setup.exe"), "MZ");
  EXPECT_FALSE(CUtilHelpers::RunProgram(Path(QStringLiteral("setup.exe")), QString(), QString()));
  EXPECT_FALSE(CUtilHelpers::RunProgram(Path(QStringLiteral("missing/tool")),
                                        QStringLiteral("-UPDATE"), QString()));
  EXPECT_FALSE(CUtilHelpers::RunProgram(QString(), QString(), QString()));
}

}  // namespace
