/*
 * Tests CUtilManager's model-group table, which LoadModelGroups reads from UTF-8 lines of the form
 * "model|group". GetModelGroupName maps a model name to its group and gives the name back
 * unchanged when no row matches. Both are static calls, so each test loads its own table before
 * any lookup. The cases cover exact whole-name matching, rejection of malformed tables with the
 * earlier table kept, and the consistency of the shipped res/Info/ModelGroups.txt.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "tests/model/DataModelTestSupport.h"
#include "engine/UtilManager.h"

namespace datamodel_test {

namespace {

// The raw UTF-8 bytes go to dir/name unchanged, and the full path is returned for LoadModelGroups.
QString WriteTable(const QTemporaryDir& dir, const char* name, const char* utf8) {
  const QString path = dir.path() + u'/' + QString::fromLatin1(name);
  WriteBytes(path, QByteArray(utf8));
  return path;
}

}  // namespace

TEST(ModelGroupsTest, ExactWholeNameMatches) {
  QTemporaryDir dir;
  // The table mixes a comment line, a CRLF line end, a blank line and a model name with a trailing
  // space. The first case expects "셀빅" with no carriage return, so the CR is dropped from the
  // group field.
  const QString path = WriteTable(dir, "groups.txt",
                                  "# comment\n"
                                  "셀빅 (SD카드)|셀빅\r\n"
                                  "\n"
                                  "셀빅|셀빅\n"
                                  "Orvane Pelo (SD)|Orvane Pelo\n"
                                  "더 뉴 셀빅 |셀빅\n");
  ASSERT_TRUE(CUtilManager::LoadModelGroups(path));
  struct Case {
    const char* model;
    const char* group;
  };
  // Matching is exact: no trimming and no case folding. "더 뉴 셀빅 " with its trailing space maps,
  // but the same name without the space does not. A comment line is not a row, so "# comment"
  // comes back as itself, and an empty name gives an empty result.
  const Case cases[] = {
      {"셀빅 (SD카드)", "셀빅"},
      {"셀빅", "셀빅"},                       // a group that is its own row
      {"Orvane Pelo (SD)", "Orvane Pelo"},
      {"Orvane Pelo", "Orvane Pelo"},         // a group that is no row comes back
      {"orvane pelo (sd)", "orvane pelo (sd)"},  // letter case counts
      {"셀빅 (SD카드) ", "셀빅 (SD카드) "},       // so does a trailing space
      {"더 뉴 셀빅 ", "셀빅"},
      {"더 뉴 셀빅", "더 뉴 셀빅"},
      {"", ""},
      {"# comment", "# comment"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CUtilManager::GetModelGroupName(QString::fromUtf8(c.model)), QString::fromUtf8(c.group)) << c.model;
  }
}

TEST(ModelGroupsTest, BadTableIsRefusedAndTheOldOneKept) {
  QTemporaryDir dir;
  ASSERT_TRUE(CUtilManager::LoadModelGroups(WriteTable(dir, "good.txt", "A1|A\n")));
  // The bad tables are, in order: one model listed with two groups, a single field, three fields,
  // an empty model and an empty group.
  const char* bad[] = {"B1|B\nB1|C\n", "B1\n", "B1|B|x\n", "|B\n", "B1|\n"};
  for (const char* text : bad) {
    EXPECT_FALSE(CUtilManager::LoadModelGroups(WriteTable(dir, "bad.txt", text))) << text;
    // After each refused load "A1" still gives "A", so a failed load leaves the earlier table in
    // place.
    EXPECT_EQ(CUtilManager::GetModelGroupName(QStringLiteral("A1")), QStringLiteral("A")) << text;
  }
  EXPECT_FALSE(CUtilManager::LoadModelGroups(dir.path() + QStringLiteral("/missing.txt")));
  EXPECT_EQ(CUtilManager::GetModelGroupName(QStringLiteral("A1")), QStringLiteral("A"));
}

TEST(ModelGroupsTest, ShippedTableIsValid) {
  const QString path = SourceFile(QStringLiteral("res/Info/ModelGroups.txt"));
  // The load must succeed first, since the loop below reads fields.at(1) on each non-comment line.
  ASSERT_TRUE(CUtilManager::LoadModelGroups(path)) << "malformed line or a detailed name listed twice";

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QSet<QString> groups;
  int rows = 0;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList fields = line.split(u'|');
    ++rows;
    groups.insert(fields.at(1));
    EXPECT_EQ(CUtilManager::GetModelGroupName(fields.at(0)), fields.at(1));
  }
  // More rows than distinct groups means at least one group gathers several models. For example,
  // rows A1|A and A2|A give 2 rows and 1 group.
  EXPECT_GT(rows, groups.size());
  // Every group name maps to itself, whether or not it is a row of its own.
  for (const QString& group : groups) EXPECT_EQ(CUtilManager::GetModelGroupName(group), group);
}

}  // namespace datamodel_test
