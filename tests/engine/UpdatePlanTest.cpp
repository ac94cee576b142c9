/*
 * Table-driven tests of CUtilManager::BuildUpdatePlan, which decides for each file of a product
 * whether it must be downloaded or copied, gives it a state and sums the product's download and
 * copy totals. Each PlanCase sets the product's update mode, type, grade, format and themes and
 * lists files with catalogue marks, sizes, versions and flags before the plan; the parameterized
 * test plans against an empty folder and compares every file and total with the row. Further tests
 * cover refused plans, theme-name recognition, a file found in the folder and re-planning while
 * another thread moves a file's state.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/model/DataModelTestSupport.h"
#include "engine/UtilManager.h"

namespace datamodel_test {

namespace {

// One file row: the name, the four catalogue marks, sizes, versions, and the flags and state the
// file holds before the plan and those the plan must leave.
struct FileCase {
  const char* name;
  // catalogue: always, minimal, grade code, full
  int always, minimal, grade, full;
  std::int64_t size, zip;
  int s, p, c;  // server, PC and card versions
  int needDownload, needCopy, state;  // before the plan
  // Compared after the plan with m_bNeedDownload, m_bNeedCopy and State(), in the order the rows
  // are listed.
  int expNeedDownload, expNeedCopy, expState;
};

// One product scenario; mode goes into m_nUpdateMode, and the labels show the values 0, 1
// (minimal), 2 (grade), 4 (full), 100 (own selection) and 200 (safety data).
struct PlanCase {
  const char* label;
  int mode, type, grade, format, theme, cardTheme;
  // Sets m_bJobRunning, so the plan runs as a re-plan while a job is under way.
  bool running;
  std::vector<FileCase> files;
  // Expected m_nDownloadTotal and m_nCopyTotal. In "minimal set", 40 + 10 + 20 = 70 adds the zip
  // sizes of map.dat and cam.dat to prog.exe's size 10, its zip size being 0, while the copy total
  // adds the three plain sizes 100 + 10 + 30; extra.dat, outside the minimal set, adds nothing.
  std::uint64_t expDownload, expCopy;
  // Expected m_nTheme after the plan; 0 means the theme is not checked.
  int expTheme;
};

// Lets a failing case print its label rather than raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

// Columns: name | always min grade full | size zip | S P C | before: nd nc state | after: nd nc state
const PlanCase kCases[] = {
    {"minimal set", 1, 1, 2, 0, 1, 0, false,
     {
         {"map.dat", 0, 1, 1, 1, 100, 40, 5, -1, -1, 1, 1, 0, 1, 1, 1},
         {"extra.dat", 0, 0, 1, 1, 200, 80, 5, -1, -1, 1, 1, 0, 1, 0, 0},
         {"prog.exe", 1, 0, 0, 0, 10, 0, 5, 5, -1, 0, 1, 0, 0, 1, 5},
         {"cam.dat", 0, 1, 1, 1, 30, 20, 5, -1, 5, 1, 0, 0, 1, 1, 7},
     },
     40 + 10 + 20, 100 + 10 + 30, 1},
    {"grade set, Fenni grade 2 takes codes 1 and 3", 2, 2, 2, 0, 1, 0, false,
     {
         {"g1", 0, 0, 1, 0, 1, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
         {"g2", 0, 0, 2, 0, 2, 0, 1, -1, -1, 1, 1, 0, 1, 0, 0},
         {"g3", 0, 0, 3, 0, 4, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
         {"g0", 0, 0, 0, 0, 8, 0, 1, -1, -1, 1, 1, 0, 1, 0, 0},
     },
     1 + 4, 1 + 4, 1},
    {"grade set, Fenni grade 1 takes codes 1 and 2", 2, 2, 1, 0, 1, 0, false,
     {
         {"g1", 0, 0, 1, 0, 1, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
         {"g2", 0, 0, 2, 0, 2, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
         {"g3", 0, 0, 3, 0, 4, 0, 1, -1, -1, 1, 1, 0, 1, 0, 0},
     },
     1 + 2, 1 + 2, 1},
    {"grade set, Rolo takes every non-zero code, units none", 2, 1, 2, 0, 1, 0, false,
     {
         {"g3", 0, 0, 3, 0, 4, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
         {"g0", 0, 0, 0, 0, 8, 0, 1, -1, -1, 1, 1, 0, 1, 0, 0},
     },
     4, 4, 1},
    {"grade set never fits a unit of type 8", 2, 8, 1, 0, 1, 0, false,
     {
         {"g1", 0, 0, 1, 0, 4, 0, 1, -1, -1, 1, 1, 0, 1, 0, 0},
         {"always", 1, 0, 0, 0, 8, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
     },
     8, 8, 1},
    {"full set; card version equal wins over a pending download", 4, 1, 2, 0, 1, 0, false,
     {
         {"full.dat", 0, 0, 0, 1, 1000, 600, 7, -1, 7, 1, 1, 0, 1, 1, 7},
         {"part.dat", 0, 1, 1, 0, 50, 0, 7, -1, -1, 1, 1, 0, 1, 0, 0},
     },
     600, 1000, 1},
    {"mode 0: only files for every plan", 0, 1, 2, 0, 1, 0, false,
     {
         {"always", 1, 0, 0, 0, 5, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
         {"min", 0, 1, 1, 1, 5, 0, 1, -1, -1, 1, 1, 0, 1, 0, 0},
     },
     5, 5, 1},
    {"own selection (100)", 100, 1, 2, 0, 1, 0, false,
     {
         {"unmarked", 0, 0, 0, 0, 10, 0, 3, -1, -1, 1, 1, 0, 1, 0, 0},
         {"current on card", 0, 0, 0, 0, 20, 15, 3, -1, 3, 1, 0, 1, 1, 1, 7},
         {"on the PC", 0, 0, 0, 0, 40, 30, 3, 3, -1, 0, 1, 1, 0, 1, 5},
         {"to fetch", 0, 0, 0, 0, 80, 0, 3, -1, -1, 1, 1, 1, 1, 1, 1},
     },
     15 + 30 + 80, 20 + 40 + 80, 0},
    {"own selection with the card formatted", 100, 1, 2, 1, 1, 0, false,
     {
         {"current on card", 0, 0, 0, 0, 20, 15, 3, -1, 3, 1, 0, 1, 1, 1, 5},
     },
     15, 20, 0},
    {"safety data (200) keeps needs-copy of unmarked files", 200, 2, 1, 0, 1, 0, false,
     {
         {"Korea.dp2", 0, 0, 0, 0, 20, 0, 4, -1, -1, 1, 1, 1, 1, 1, 1},
         {"kept flag", 0, 0, 0, 0, 10, 0, 4, -1, -1, 1, 1, 0, 1, 1, 0},
         {"cleared flag", 0, 0, 0, 0, 10, 0, 4, -1, 4, 1, 0, 0, 1, 0, 0},
     },
     20, 20, 0},
    {"theme variant 1: low files left out, normal ones counted once", 1, 1, 2, 0, 1, 1, false,
     {
         {"ThemeStyle_night.bin", 0, 1, 1, 1, 300, 100, 2, -1, -1, 1, 1, 0, 1, 1, 1},
         {"ThemeStyle_night_low.bin", 0, 1, 1, 1, 500, 200, 2, -1, -1, 1, 1, 0, 0, 0, 0},
         {"ThemeStyle_basic.bin", 0, 0, 0, 0, 7, 0, 2, 2, -1, 0, 1, 0, 0, 1, 5},
     },
     100 + 7, 300 + 7, 1},
    {"theme variant 2: normal files left out even when in the set", 1, 1, 2, 0, 2, 2, false,
     {
         {"ThemeStyle_night.bin", 1, 1, 1, 1, 300, 100, 2, -1, -1, 1, 1, 0, 0, 0, 0},
         {"ThemeStyle_night_low.bin", 0, 0, 0, 0, 500, 200, 2, -1, -1, 1, 1, 0, 1, 1, 1},
         {"ThemeStyle_mono_low.bin", 0, 0, 0, 0, 50, 0, 2, 2, 2, 0, 1, 0, 0, 0, 7},
     },
     200 + 50, 500 + 50, 2},
    {"theme file whose archive is on the PC but not extracted is fetched (state 1)", 1, 1, 2, 0, 1, 0, false,
     {
         {"ThemeStyle_basic.bin", 0, 0, 0, 0, 7, 3, 2, 2, -1, 1, 1, 0, 1, 1, 1},
         {"ThemeStyle_mono.bin", 0, 0, 0, 0, 5, 2, 2, 2, -1, 0, 1, 0, 0, 1, 5},
     },
     3 + 2, 7 + 5, 1},
    {"theme on the card of another variant is copied again", 1, 1, 2, 0, 2, 1, false,
     {
         {"ThemeStyle_mono_low.bin", 0, 0, 0, 0, 50, 0, 2, 2, 2, 0, 1, 0, 0, 1, 5},
     },
     50, 50, 2},
    {"no low theme in the package forces variant 1", 1, 1, 2, 0, 2, 0, false,
     {
         {"ThemeStyle_basic.bin", 0, 0, 0, 0, 9, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
         {"themestyle_basic_low.bin", 0, 1, 1, 1, 4, 0, 1, -1, -1, 1, 1, 0, 1, 1, 1},
     },
     9 + 4, 9 + 4, 1},
    {"re-plan while the threads run changes only states 0 and 1", 1, 1, 2, 0, 1, 0, true,
     {
         {"sent back", 0, 1, 1, 1, 10, 0, 2, 2, -1, 0, 1, 1, 0, 1, 5},
         {"extracting", 0, 1, 1, 1, 20, 0, 2, -1, -1, 1, 1, 4, 1, 1, 4},
         {"copying", 0, 0, 0, 0, 40, 0, 2, 2, -1, 0, 1, 6, 0, 1, 6},
         {"done", 0, 1, 1, 1, 80, 0, 2, 2, 2, 0, 0, 7, 0, 0, 7},
     },
     10 + 20 + 80, 10 + 20 + 80, 1},
    {"re-plan of an own selection counts every file of the job", 100, 1, 2, 0, 1, 0, true,
     {
         {"downloading", 0, 0, 0, 0, 10, 5, 2, -1, -1, 1, 1, 2, 1, 1, 2},
         {"done", 0, 0, 0, 0, 20, 0, 2, 2, 2, 0, 0, 7, 0, 0, 7},
         {"unmarked", 0, 0, 0, 0, 40, 0, 2, -1, -1, 1, 1, 0, 1, 0, 0},
     },
     5 + 20, 10 + 20, 0},
};

// Runs one test per entry of kCases.
class UpdatePlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(UpdatePlanTable, DecidesFlagsStatesAndTotals) {
  const PlanCase& c = GetParam();
  QTemporaryDir folder;  // empty: nothing found on the PC
  ASSERT_TRUE(folder.isValid());
  ProductRecord product = MakeProduct(QStringLiteral("P"), c.type);
  product.m_nGrade = c.grade;
  product.m_nUpdateMode = c.mode;
  product.m_bFormat = c.format;
  product.m_nTheme = c.theme;
  product.m_nCardTheme = c.cardTheme;
  // The plan must recount m_nCopyCount rather than add to it; the check against the counted ready
  // files below fails if this 99 survives.
  product.m_nCopyCount = 99;  // left over from an earlier plan
  for (const FileCase& f : c.files) {
    PackageFile file = MakeFile(QStringLiteral("Data"), QString::fromUtf8(f.name), f.size, f.s);
    file.m_nZipSize = f.zip;
    file.m_bAlways = f.always;
    file.m_bMinimalSet = f.minimal;
    file.m_nGrade = f.grade;
    file.m_bFullSet = f.full;
    file.m_nPcVer = f.p;
    file.m_nCardVer = f.c;
    file.m_bNeedDownload = f.needDownload;
    file.m_bNeedCopy = f.needCopy;
    file.SetState(f.state);
    product.m_listFile.push_back(file);
  }

  CUtilManager plan;
  plan.m_bJobRunning = c.running;
  // A return of 1 means the plan was made; the refusal test shows 0 otherwise.
  ASSERT_EQ(CUtilManager::BuildUpdatePlan(&plan, folder.path(), &product), 1);
  EXPECT_EQ(plan.m_nPlanMode, c.mode);
  EXPECT_EQ(plan.m_pPlanProduct, &product);

  // Walks the product's list in step with the rows, so this relies on the plan keeping the files
  // in their order and number.
  auto it = product.m_listFile.begin();
  int ready = 0;
  for (const FileCase& f : c.files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(it->m_bNeedDownload, f.expNeedDownload);
    EXPECT_EQ(it->m_bNeedCopy, f.expNeedCopy);
    EXPECT_EQ(it->State(), f.expState);
    // Only files left ready to copy or copying count toward the expected copy count.
    if (f.expState == kStateReadyToCopy || f.expState == kStateCopying) ++ready;
    ++it;
  }
  EXPECT_EQ(product.m_nDownloadTotal, c.expDownload);
  EXPECT_EQ(product.m_nCopyTotal, c.expCopy);
  EXPECT_EQ(product.m_nCopyCount, ready);
  if (c.expTheme != 0) {
    EXPECT_EQ(product.m_nTheme, c.expTheme);
  }
}

// Cases are named by index as "case0", "case1", ... because the labels hold spaces and punctuation
// that test names cannot contain.
INSTANTIATE_TEST_SUITE_P(Modes, UpdatePlanTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Three refusals in turn: an empty folder, a null product and mode -1; none of them may touch the
// product.
TEST(UpdatePlanTest, RefusesWithoutFolderProductOrMode) {
  ProductRecord product = MakeProduct(QStringLiteral("P"), 1);
  product.m_listFile.push_back(MakeFile({}, QStringLiteral("a"), 1, 1));
  product.m_nDownloadTotal = 77;
  CUtilManager plan;
  EXPECT_EQ(CUtilManager::BuildUpdatePlan(&plan, QString(), &product), 0);
  EXPECT_EQ(CUtilManager::BuildUpdatePlan(&plan, QStringLiteral("/tmp"), nullptr), 0);
  product.m_nUpdateMode = -1;
  EXPECT_EQ(CUtilManager::BuildUpdatePlan(&plan, QStringLiteral("/tmp"), &product), 0);
  // The total of 77 set before the calls must survive all three refusals.
  EXPECT_EQ(product.m_nDownloadTotal, 77u) << "a refused plan changes nothing";
  EXPECT_EQ(product.m_listFile.front().State(), kStateNotPlanned);
}

// A name counts as a normal theme (1) or a low theme (2) only when it matches exactly: a lowercase
// prefix, an uppercase extension, a trailing space or an unlisted style name all give 0.
TEST(UpdatePlanTest, ThemeNamesAreExact) {
  struct Case {
    const char* name;
    int kind;
  };
  const Case cases[] = {{"ThemeStyle_basic.bin", 1},     {"ThemeStyle_special.bin", 1},
                        {"ThemeStyle_mono_low.bin", 2},  {"ThemeStyle_special_low.bin", 2},
                        {"themestyle_basic.bin", 0},     {"ThemeStyle_basic.BIN", 0},
                        {"ThemeStyle_other.bin", 0},     {"ThemeStyle_basic_low.bin ", 0}};
  for (const Case& c : cases) {
    PackageFile file = MakeFile({}, QString::fromLatin1(c.name), 1, 1);
    EXPECT_EQ(CUtilManager::IsThemeStyleFile(&file), c.kind) << c.name;
  }
  // A null file is classified 0.
  EXPECT_EQ(CUtilManager::IsThemeStyleFile(nullptr), 0);
}

// Unlike the table cases, the folder here holds the file, so the plan's scan of the folder decides
// the result.
TEST(UpdatePlanTest, FilesAlreadyDownloadedAreReadyToCopy) {
  // The folder scan finds the file of the server version in its place.
  QTemporaryDir folder;
  ProductRecord product = MakeProduct(QStringLiteral("P"), kProductTypeRolo);
  product.m_nUpdateMode = kUpdateFull;
  product.m_bFormat = 0;
  PackageFile file = MakeFile({}, QStringLiteral("a.dat"), 5, 9);
  file.m_bFullSet = 1;
  file.m_nPcVer = 9;
  product.m_listFile.push_back(file);
  // The file goes below the folder "Vantor_Rolo/" with the catalogue's size of 5 bytes, so the
  // scan takes it for the server version 9 already on the PC.
  WriteSized(folder.path() + QStringLiteral("/Vantor_Rolo/a.dat"), 5);

  CUtilManager plan;
  ASSERT_EQ(CUtilManager::BuildUpdatePlan(&plan, folder.path(), &product), 1);
  EXPECT_EQ(product.m_listFile.front().m_bNeedDownload, 0);
  EXPECT_EQ(product.m_listFile.front().m_bOnPc, 1);
  EXPECT_EQ(product.m_listFile.front().State(), kStateReadyToCopy);
  // This single file, now ready to copy, is the whole copy count.
  EXPECT_EQ(product.m_nCopyCount, 1);
}

// Only the unzip thread moves busy.dat, so any failed transition there means the plan changed that
// state underneath it.
TEST(UpdatePlanTest, ReplanLeavesTheThreadsFilesAlone) {
  // The unzip thread moves its file between 3 and 4 while the download
  // thread plans again and again; the plan never takes that file over.
  QTemporaryDir folder;
  ProductRecord product = MakeProduct(QStringLiteral("P"), kProductTypeRolo);
  product.m_nUpdateMode = kUpdateFull;
  PackageFile busy = MakeFile(QStringLiteral("Data"), QStringLiteral("busy.dat"), 10, 2);
  busy.m_bFullSet = 1;
  busy.SetState(kStateDownloaded);
  product.m_listFile.push_back(busy);
  PackageFile fresh = MakeFile(QStringLiteral("Data"), QStringLiteral("fresh.dat"), 20, 2);
  fresh.m_bFullSet = 1;
  product.m_listFile.push_back(fresh);
  // The entry both threads work on, taken from the front of the list.
  PackageFile& entry = product.m_listFile.front();

  std::atomic<bool> stop{false};
  std::atomic<int> foreign{0};
  // Toggles busy.dat between kStateDownloaded and kStateExtracting until stopped, counting a move
  // that finds the state unexpected.
  std::thread unzip([&] {
    while (!stop) {
      if (entry.TryTransition(kStateDownloaded, kStateExtracting)) {
        if (!entry.TryTransition(kStateExtracting, kStateDownloaded)) ++foreign;
      } else {
        // The state was neither 3 nor being held in 4 by this thread, so the plan must have
        // changed it.
        ++foreign;
      }
    }
  });
  // Each round plans with a fresh manager marked as running, to catch the plan seizing the entry
  // in either state.
  for (int i = 0; i < 300; ++i) {
    CUtilManager plan;
    plan.m_bJobRunning = true;
    ASSERT_EQ(CUtilManager::BuildUpdatePlan(&plan, folder.path(), &product), 1);
    // 30 is 10 + 20, the sizes of both files with no zip size, so busy.dat keeps its share of the
    // total while the thread holds it.
    ASSERT_EQ(product.m_nDownloadTotal, 30u);
  }
  stop = true;
  unzip.join();
  EXPECT_EQ(foreign.load(), 0);
  // After the thread stops, busy.dat is back in kStateDownloaded, its last move having been from 4
  // to 3.
  EXPECT_EQ(entry.State(), kStateDownloaded);
  // fresh.dat, not held by any thread, was planned normally and waits for its download.
  EXPECT_EQ(product.m_listFile.back().State(), kStateToDownload);
}

}  // namespace

}  // namespace datamodel_test
