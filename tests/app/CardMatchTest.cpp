// The card-matching rules, the two matches and the look-ups, over small
// hand-made catalogues and drive maps.
#include "app/CardMatch.h"

#include <gtest/gtest.h>

namespace cardmatch {

namespace {

// One catalogue row as literals; an empty product makes Catalogue reuse the car name as the
// product code, and a medium other than the default one makes TestProduct skip the record, as the
// table's medium row shows.
struct P {
  const char* car;
  const char* model;     // unit model
  const char* codes;     // unit code list
  const char* product = "";
  int pairKind = 0;
  const char* medium = "SD카드";
};

// Builds one ProductRecord per row, in the order given, so tests can compare the pointer a match
// stores with &list.front() or &list.back().
ProductList Catalogue(std::initializer_list<P> products) {
  ProductList list;
  for (const P& p : products) {
    ProductRecord& r = list.emplace_back();
    r.m_strCarName = QString::fromUtf8(p.car);
    r.m_strUnitModel = QString::fromUtf8(p.model);
    r.m_strUnitCode = QString::fromUtf8(p.codes);
    // The first character being the terminator means no product was given, so the car name stands
    // in as the product code.
    r.m_strProductCode = *p.product ? QString::fromUtf8(p.product) : QString::fromUtf8(p.car);
    r.m_nPairKind = p.pairKind;
    r.m_strMedium = QString::fromUtf8(p.medium);
  }
  return list;
}

// Builds a drive whose root is the letter plus ":\\", so 'E' gives "E:\\"; the product name and
// unit code stay empty unless a test matches by name.
StorageDrive Card(char letter, const char* swVersion, const char* productName = "", const char* unitCode = "") {
  StorageDrive d;
  d.m_strRoot = QString(QChar(letter)) + QStringLiteral(":\\");
  d.m_strSwVersion = QString::fromUtf8(swVersion);
  // The has-version flag follows the text, so a card made with "" reads as having no version and
  // can only be matched by name.
  d.m_bHasSwVersion = d.m_strSwVersion.isEmpty() ? 0 : 1;
  d.m_strProductName = QString::fromUtf8(productName);
  d.m_strUnitCode = QString::fromUtf8(unitCode);
  return d;
}

// The frame's members a match works on.
struct World {
  // cv, ov and tv are the catalogues the blocks search; list receives a copy of the catalogue the
  // match took its product from.
  ProductList list, cv, ov, tv;
  DriveMap drives;
  // The match's outputs: product points into the catalogue it came from, not into list, and drive
  // points into drives.
  ProductRecord* product = nullptr;
  StorageDrive* drive = nullptr;
  // listed is set when the card's software code appears in a code list even if no unit is chosen;
  // the tests expect kind to be 1 after the CV-block cases and 0 after a TV name-only match.
  int listed = 0;
  int kind = 0;
  // The tests read the match's results back from these members after the call, so the target has
  // to reach them rather than work on copies.
  MatchTarget Target() { return MatchTarget{list, cv, ov, tv, drives, product, drive, listed, kind}; }
  // Keys the map by the root's first code unit, so "E:\\" is stored under u'E', the same key the
  // page tests use.
  void Add(const StorageDrive& d) { drives[d.m_strRoot.at(0).unicode()] = d; }
  // "(none)" keeps a failed expectation readable when nothing was chosen.
  QString Current() const { return product ? product->m_strCarName : QStringLiteral("(none)"); }
  // '-' stands for no drive chosen.
  QChar DriveLetter() const { return drive ? drive->Letter() : QChar(u'-'); }
};

}  // namespace

// The table pins the rules: the code is the text before the third dot with each KR field written
// KOR ("KR.KR.KR.x" gives "KOR.KOR.KOR"), and it is empty when there are fewer than three dots;
// the variant is the sixth field, empty when absent.
TEST(CardMatchRules, SoftwareCodeAndVariant) {
  struct Case {
    const char* version;
    const char* code;
    const char* variant;
  } cases[] = {
      {"PD.KR.1234.20.05.STD_A", "PD.KOR.1234", "STD_A"},
      {"PD.KOR.1234.20.05.INT_B", "PD.KOR.1234", "INT_B"},
      {"A.B.C", "", ""},  // two dots: no code
      {"A.B.C.", "A.B.C", ""},
      {"", "", ""},
      {"KR.KR.KR.x", "KOR.KOR.KOR", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(SoftwareCode(QString::fromLatin1(c.version)), QString::fromLatin1(c.code));
    EXPECT_EQ(Variant(QString::fromLatin1(c.version)), QString::fromLatin1(c.variant));
  }
}

// The list is split on '|', and an entry counts only if its first three dot fields equal the code,
// ignoring case. "PD.KOR.123" fails against "PD.KOR.1234...", so whole fields are compared and not
// a prefix. An entry with two dots never matches, an empty code or list matches nothing, and a
// trailing '|' does no harm.
TEST(CardMatchRules, MatchCodeInList) {
  struct Case {
    const char* code;
    const char* list;
    bool match;
  } cases[] = {
      {"E.F.G", "A.B.C.D|E.F.G", false},  // the second entry has two dots only
      {"A.B.C", "A.B.C.D|E.F.G", true},
      {"a.b.c", "A.B.C.D", true},          // any case
      {"PD.KOR.1234", "PD.KOR.1234.11.22.STD_A", true},
      {"PD.KOR.123", "PD.KOR.1234.11.22", false},
      {"A.B.C", "", false},
      {"", "A.B.C.D", false},
      {"X.Y.Z", "A.B.C.D|X.Y.Z.1|", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " in " + c.list);
    EXPECT_EQ(MatchCodeInList(QString::fromLatin1(c.code), QString::fromLatin1(c.list)), c.match);
  }
  // The model checks compare exact strings. With the second argument set, IsPairCode rejects "468"
  // and "383", and IsPreferredPairCode accepts "406" but not "468". An empty model is never a pair
  // code.
  EXPECT_TRUE(IsModelCode452Or453(QStringLiteral("452")));
  EXPECT_TRUE(IsModelCode452Or453(QStringLiteral("453")));
  EXPECT_FALSE(IsModelCode452Or453(QStringLiteral("454")));
  EXPECT_TRUE(IsPairCode(QStringLiteral("468")));
  EXPECT_FALSE(IsPairCode(QStringLiteral("468"), true));
  EXPECT_FALSE(IsPairCode(QStringLiteral("383"), true));
  EXPECT_TRUE(IsPreferredPairCode(QStringLiteral("406"), true));
  EXPECT_FALSE(IsPreferredPairCode(QStringLiteral("468"), true));
  EXPECT_FALSE(IsPairCode(QString()));
}

// counts keeps a record as a candidate; confirmed also needs its code list to back the card's
// variant. An INT_A card is confirmed by STD_A in the list but not by INT_B, and a STD_ card is
// confirmed by its INT_ twin. Any other variant is confirmed only if it appears as written. A
// lowercase version fails outright, although the code comparison on its own ignores case. Pair
// kind 2 and another medium are skipped before any code is compared.
TEST(CardMatchRules, ProductTestTable) {
  struct Case {
    const char* what;
    const char* version;
    P product;
    bool pdKor;
    bool counts;
    bool confirmed;
  } cases[] = {
      {"INT_ variant, list has its STD_ twin", "PD.KR.1234.20.05.INT_A", {"a", "1", "PD.KOR.1234.11.22.STD_A"}, false, true, true},
      {"INT_ variant, list has another INT_ only", "PD.KR.1234.20.05.INT_A", {"a", "1", "PD.KOR.1234.11.22.INT_B"}, false, false, false},
      {"STD_ variant, list has its INT_ twin", "PD.KOR.1234.20.05.STD_C", {"a", "1", "PD.KOR.1234.1.2.INT_C"}, false, true, true},
      {"other variant not in the list counts unconfirmed", "PD.KOR.1234.20.05.X9", {"a", "1", "PD.KOR.1234.1.2.Y"}, false, true, false},
      {"other variant in the list counts confirmed", "PD.KOR.1234.20.05.X9", {"a", "1", "PD.KOR.1234.1.2.X9"}, false, true, true},
      {"no variant counts unconfirmed", "PD.KOR.1234.20.05", {"a", "1", "PD.KOR.1234.1.2"}, false, true, false},
      {"case differences pass the code test but not the variant test", "pd.kor.1234.20.05.X9", {"a", "1", "PD.KOR.1234.1.2.X9"}, false, false, false},
      {"pair kind 2 is skipped", "PD.KOR.1234.20.05", {"a", "1", "PD.KOR.1234.1.2", "", 2}, false, false, false},
      {"another medium is skipped", "PD.KOR.1234.20.05", {"a", "1", "PD.KOR.1234.1.2", "", 0, "USB메모리"}, false, false, false},
      {"code not in the list", "PD.KOR.9999.20.05", {"a", "1", "PD.KOR.1234.1.2"}, false, false, false},
      {"0000 reaches SOP with the rule", "PD.KOR.0000.20.05", {"a", "1", "PD.KOR.SOP.1.2"}, true, true, false},
      {"0000 does not reach SOP without it", "PD.KOR.0000.20.05", {"a", "1", "PD.KOR.SOP.1.2"}, false, false, false},
      {"no software code", "PD.KOR", {"a", "1", "PD.KOR.1234.1.2"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProductList list = Catalogue({c.product});
    const QString version = QString::fromUtf8(c.version);
    // The code and variant are derived from the version exactly as a match would derive them.
    // pdKor is the only route from a 0000 code to a SOP entry, and even with it the record counts
    // without being confirmed.
    const ProductTest t = TestProduct(list.front(), SoftwareCode(version), Variant(version), c.pdKor);
    EXPECT_EQ(t.counts, c.counts);
    EXPECT_EQ(t.confirmed, c.confirmed);
  }
}

// A version starting "DHPE.KOR.SOP" is in no code list, yet the CV block ends at once on the
// record with model "436". cv's record is taken although ov has one too, and cv is then copied
// into list.
TEST(CardMatchStartup, ShortcutFamilyEndsInTheFirstBlock) {
  World w;
  w.cv = Catalogue({{"C1", "100", "X.Y.Z.1"}, {"C436", "436", ""}});
  w.ov = Catalogue({{"O436", "436", ""}});
  w.Add(Card('E', "DHPE.KOR.SOP.05.11.STD"));
  StartupMatch match(w.Target());
  match.RunBlock(Block::kCV);
  EXPECT_TRUE(match.Found());
  EXPECT_EQ(match.FoundBrand(), QStringLiteral("CV"));
  EXPECT_EQ(w.Current(), QStringLiteral("C436"));
  EXPECT_EQ(w.DriveLetter(), QChar(u'E'));
  // The current product is the catalogue's record; the list is a copy.
  EXPECT_EQ(w.product, &w.cv.back());
  EXPECT_EQ(w.list.size(), 2u);
  EXPECT_EQ(w.kind, 1);
}

// Both records list the card's code. Their models "223" and "278" form a pair, so the later one is
// chosen, and an overlap popup of kind 70 names both in catalogue order together with the chosen
// one.
TEST(CardMatchStartup, SharedUpdatePairChoosesThePreferredModel) {
  World w;
  w.cv = Catalogue({{"Car223", "223", "PD.KOR.1234.1.2"}, {"Car278", "278", "PD.KOR.1234.1.2"}});
  w.Add(Card('F', "PD.KR.1234.20.05"));
  StartupMatch match(w.Target());
  match.RunBlock(Block::kCV);
  ASSERT_TRUE(match.Found());
  EXPECT_EQ(w.Current(), QStringLiteral("Car278"));
  // Set because the card's code was found in a code list.
  EXPECT_EQ(w.listed, 1);
  const OverlapPopup popup = match.Overlap();
  EXPECT_TRUE(popup.show);
  EXPECT_EQ(popup.kind, 70);
  EXPECT_EQ(popup.brand, QStringLiteral("CV"));
  EXPECT_EQ(popup.name1, QStringLiteral("Car223"));
  EXPECT_EQ(popup.name2, QStringLiteral("Car278"));
  EXPECT_EQ(popup.chosen, QStringLiteral("Car278"));
}

// cv is empty, so the CV block finds nothing and the OV block decides. It chooses the third record
// of the three and asks with kind 71, with name2 and name3 taken from the second and third
// records.
TEST(CardMatchStartup, GroupOfThreeAsksWithTheThreeModelPopup) {
  World w;
  w.ov = Catalogue({{"G274", "274", "PD.KOR.1.1.2"}, {"G305", "305", "PD.KOR.1.1.2"}, {"G286", "286", "PD.KOR.1.1.2"}});
  w.Add(Card('E', "PD.KOR.1.9.9"));
  StartupMatch match(w.Target());
  match.RunBlock(Block::kCV);
  EXPECT_FALSE(match.Found());
  match.RunBlock(Block::kOV);
  ASSERT_TRUE(match.Found());
  EXPECT_EQ(w.Current(), QStringLiteral("G286"));
  const OverlapPopup popup = match.Overlap();
  EXPECT_TRUE(popup.show);
  EXPECT_EQ(popup.kind, 71);
  EXPECT_EQ(popup.name2, QStringLiteral("G305"));
  EXPECT_EQ(popup.name3, QStringLiteral("G286"));
}

// Two candidates whose models form no pair leave product and drive null after all three blocks,
// and no overlap popup is raised.
TEST(CardMatchStartup, TwoUnrelatedProductsChooseNothing) {
  World w;
  w.tv = Catalogue({{"T1", "111", "PD.KOR.7.1.2"}, {"T2", "222", "PD.KOR.7.1.2"}});
  w.Add(Card('E', "PD.KOR.7.9.9"));
  StartupMatch match(w.Target());
  for (Block b : {Block::kCV, Block::kOV, Block::kTV}) match.RunBlock(b);
  EXPECT_FALSE(match.Found());
  EXPECT_EQ(w.product, nullptr);
  EXPECT_EQ(w.drive, nullptr);
  EXPECT_EQ(w.listed, 1);  // the card's code is listed, the unit is not decided
  EXPECT_FALSE(match.Overlap().show);
}

// "452" is skipped by the CV block only, so the same card then finds the OV record, and list holds
// ov's single record.
TEST(CardMatchStartup, Model452IsSkippedOnlyInTheCvBlock) {
  World w;
  w.cv = Catalogue({{"C452", "452", "PD.KOR.5.1.2"}});
  w.ov = Catalogue({{"O452", "452", "PD.KOR.5.1.2"}});
  w.Add(Card('E', "PD.KOR.5.9.9"));
  StartupMatch match(w.Target());
  match.RunBlock(Block::kCV);
  EXPECT_FALSE(match.Found());
  match.RunBlock(Block::kOV);
  EXPECT_EQ(match.FoundBrand(), QStringLiteral("OV"));
  EXPECT_EQ(w.Current(), QStringLiteral("O452"));
  EXPECT_EQ(w.list.size(), 1u);
}

// In the OV block a card coded PD.KOR.0000 reaches the "PD.KOR.SOP" entry, so Osop is chosen there
// and the TV block is never run.
TEST(CardMatchStartup, OvBlockReachesTheSopListFromA0000Card) {
  World w;
  w.ov = Catalogue({{"Osop", "999", "PD.KOR.SOP.1.2"}});
  w.tv = Catalogue({{"Tsop", "999", "PD.KOR.SOP.1.2"}});
  w.Add(Card('G', "PD.KOR.0000.20.05"));
  StartupMatch match(w.Target());
  match.RunBlock(Block::kCV);
  match.RunBlock(Block::kOV);
  EXPECT_EQ(match.FoundBrand(), QStringLiteral("OV"));
  EXPECT_EQ(w.Current(), QStringLiteral("Osop"));
}

// The name comparison ignores case ("navi_t" finds "NAVI_T"), and list becomes a copy of tv with
// its two records.
TEST(CardMatchStartup, NamePassMatchesACardWithoutSoftwareVersion) {
  World w;
  w.cv = Catalogue({{"A", "300", "", "NAVI_A"}});
  w.tv = Catalogue({{"T", "301", "", "NAVI_T"}, {"U", "", "", "NAVI_U"}});
  // A card with too few dots in its version matches by name only; an empty
  // unit model never matches an empty unit code.
  w.Add(Card('E', "PD.KOR", "navi_t", ""));
  StartupMatch match(w.Target());
  for (Block b : {Block::kCV, Block::kOV, Block::kTV}) match.RunBlock(b);
  EXPECT_FALSE(match.Found());
  // Called after all three blocks have found nothing, which is the order this test follows.
  match.NamePass();
  EXPECT_EQ(match.FoundBrand(), QStringLiteral("TV"));
  EXPECT_EQ(w.Current(), QStringLiteral("T"));
  EXPECT_EQ(w.list.size(), 2u);
}

// The record's variant Y does not back the card's X, so no confirmed product exists. The
// unconfirmed one is still matched and sets product, drive and listed.
TEST(CardMatchDriveChange, UnconfirmedProductIsMatchedInPassTwo) {
  World w;
  w.ov = Catalogue({{"K7", "111", "RL.KOR.1042.1.2.Y"}});
  w.Add(Card('E', "RL.KOR.1042.20.05.X"));
  MatchTarget t = w.Target();
  const DriveChangeMatch r = MatchAfterDriveChange(t, Block::kOV, QStringLiteral("OV"), {}, {});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(w.Current(), QStringLiteral("K7"));
  EXPECT_EQ(w.DriveLetter(), QChar(u'E'));
  EXPECT_EQ(w.listed, 1);
}

// The card has no version but its product name and unit code equal the record's, so it is matched
// by name while listed and kind stay 0.
TEST(CardMatchDriveChange, NameOnlyMatchLeavesListedAlone) {
  World w;
  w.tv = Catalogue({{"M5", "TU5", "", "TV_M5_UNIT"}});
  w.Add(Card('E', "", "TV_M5_UNIT", "TU5"));
  MatchTarget t = w.Target();
  const DriveChangeMatch r = MatchAfterDriveChange(t, Block::kTV, QStringLiteral("TV"), {}, {});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(w.Current(), QStringLiteral("M5"));
  EXPECT_EQ(w.listed, 0);
  EXPECT_EQ(w.kind, 0);
}

// Unlike at startup, two unrelated candidates after a drive change leave listed at 0; kind still
// becomes 1 for the CV block.
TEST(CardMatchDriveChange, TwoUnrelatedProductsRunNoSecondPass) {
  World w;
  w.cv = Catalogue({{"C1", "111", "PD.KOR.7.1.2"}, {"C2", "222", "PD.KOR.7.1.2"}});
  w.Add(Card('E', "PD.KOR.7.9.9"));
  MatchTarget t = w.Target();
  const DriveChangeMatch r = MatchAfterDriveChange(t, Block::kCV, QStringLiteral("CV"), {}, {});
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(w.product, nullptr);
  EXPECT_EQ(w.listed, 0);
  EXPECT_EQ(w.kind, 1);
}

// The pair "340" then "406" chooses the later record, and the popup has the startup shape with the
// brand that was passed in.
TEST(CardMatchDriveChange, PairThreeFortyThenFourOSixChoosesTheLater) {
  World w;
  w.tv = Catalogue({{"Car340", "340", "PD.KOR.8.1.2"}, {"Car406", "406", "PD.KOR.8.1.2"}});
  w.Add(Card('E', "PD.KOR.8.9.9"));
  MatchTarget t = w.Target();
  const DriveChangeMatch r = MatchAfterDriveChange(t, Block::kTV, QStringLiteral("TV"), {}, {});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(w.Current(), QStringLiteral("Car406"));
  EXPECT_TRUE(r.overlap.show);
  EXPECT_EQ(r.overlap.brand, QStringLiteral("TV"));
  EXPECT_EQ(r.overlap.kind, 70);
  EXPECT_EQ(r.overlap.name1, QStringLiteral("Car340"));
  EXPECT_EQ(r.overlap.name2, QStringLiteral("Car406"));
  EXPECT_EQ(r.overlap.chosen, QStringLiteral("Car406"));
}

// E's version is confirmed by K7's list and F's matches nothing; the confirmation must stay with
// E, so K7 is chosen on drive E and not on F.
TEST(CardMatchDriveChange, ConfirmationOfOneCardDoesNotMatchAnother) {
  World w;
  w.ov = Catalogue({{"K7", "111", "RL.KOR.1042.1.2.X"}, {"S3", "222", "FN.KOR.2007.1.2"}});
  w.Add(Card('E', "RL.KOR.1042.20.05.X"));  // confirmed by K7
  w.Add(Card('F', "ZZ.KOR.1.1.1.Q"));       // nothing of the catalogue
  MatchTarget t = w.Target();
  const DriveChangeMatch r = MatchAfterDriveChange(t, Block::kOV, QStringLiteral("OV"), {}, {});
  EXPECT_TRUE(r.matched);
  EXPECT_EQ(w.Current(), QStringLiteral("K7"));
  EXPECT_EQ(w.DriveLetter(), QChar(u'E'));
}

// ReplaceCatalogue swaps cv for the new list and clears product, which pointed into the old list.
// It hands back the old product's code and model, which after the failed match pick "Again" out of
// the new catalogue.
TEST(CardMatchDriveChange, NoMatchRestoresTheEarlierProduct) {
  World w;
  w.cv = Catalogue({{"Old", "501", "A.B.C.D", "CODE_OLD"}});
  w.product = &w.cv.front();
  MatchTarget t = w.Target();
  QString code, model;
  ReplaceCatalogue(t, w.cv, Catalogue({{"Other", "777", "", "CODE_X"}, {"Again", "501", "", "CODE_OLD"}}), &code,
                   &model);
  EXPECT_EQ(w.product, nullptr) << "the old catalogue's record has gone";
  EXPECT_EQ(code, QStringLiteral("CODE_OLD"));
  EXPECT_EQ(model, QStringLiteral("501"));
  w.Add(Card('E', "", "UNKNOWN", ""));
  const DriveChangeMatch r = MatchAfterDriveChange(t, Block::kCV, QStringLiteral("CV"), code, model);
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(w.Current(), QStringLiteral("Again"));
}

// BlockOf ignores case and maps an empty brand to CV. A version holding DHPE.KOR.SOP after another
// field still takes the shortcut, which finds ov's record and sets r.shortcut.
TEST(CardMatchDriveChange, EmptyBrandRunsTheCvBlockWithItsShortcut) {
  EXPECT_EQ(BlockOf(QString()), Block::kCV);
  EXPECT_EQ(BlockOf(QStringLiteral("tv")), Block::kTV);
  EXPECT_EQ(BlockOf(QStringLiteral("Ov")), Block::kOV);
  World w;
  w.ov = Catalogue({{"O436", "436", ""}});
  w.Add(Card('E', "X.DHPE.KOR.SOP.05.1"));
  MatchTarget t = w.Target();
  const DriveChangeMatch r = MatchAfterDriveChange(t, BlockOf(QString()), QStringLiteral("CV"), {}, {});
  EXPECT_TRUE(r.shortcut);
  EXPECT_EQ(w.Current(), QStringLiteral("O436"));
  EXPECT_EQ(w.list.size(), 1u);
}

// The name match ignores '*' in the drive's name ("Navi*2020" finds "Navi2020") and returns true;
// F, which has no name, is passed over.
TEST(CardMatchPages, SelectDefaultProduct) {
  ProductList list = Catalogue({{"A", "1", "", "Navi2020"}, {"B", "2", "", "Other"}});
  DriveMap drives;
  drives[u'E'] = Card('E', "", "Navi*2020");
  drives[u'F'] = Card('F', "");
  ProductRecord* product = nullptr;
  StorageDrive* drive = nullptr;
  EXPECT_TRUE(SelectDefaultProduct(list, drives, product, drive));
  EXPECT_EQ(product, &list.front());
  EXPECT_EQ(drive, &drives[u'E']);

  // No name match: a single product and a single drive become current.
  ProductList one = Catalogue({{"Only", "1", "", "P1"}});
  DriveMap single;
  single[u'G'] = Card('G', "", "Q");
  product = nullptr;
  drive = nullptr;
  EXPECT_FALSE(SelectDefaultProduct(one, single, product, drive));
  EXPECT_EQ(product, &one.front());
  EXPECT_EQ(drive, &single[u'G']);
}

// FindProduct ignores '_', ' ' and '*' but keeps case, so "abc" finds nothing. FindProductOfKind
// also requires m_nPairKind to equal the kind. The At look-ups return null outside 0..size-1.
// FindDrive takes a root in any case, and GetDriveAt counts in letter order, E before F, whatever
// the insertion order.
TEST(CardMatchPages, LookUps) {
  ProductList list = Catalogue({{"ABC", "1", "", "", 0}, {"X", "2", "", "", 2}, {"Y", "3", "", "", 1}});
  EXPECT_EQ(FindProduct(list, QStringLiteral("A_B C*")), &list.front());
  EXPECT_EQ(FindProduct(list, QStringLiteral("ABC")), &list.front());
  EXPECT_EQ(FindProduct(list, QStringLiteral("abc")), nullptr);
  EXPECT_EQ(FindProductOfKind(list, QStringLiteral("Y"), 1), &list.back());
  EXPECT_EQ(FindProductOfKind(list, QStringLiteral("Y"), 0), nullptr);
  EXPECT_EQ(GetProductAt(list, 1), &list.back());
  EXPECT_EQ(GetProductAt(list, 2), nullptr);
  EXPECT_EQ(GetProductAt(list, -1), nullptr);

  DriveMap drives;
  drives[u'F'] = Card('F', "");
  drives[u'E'] = Card('E', "");
  EXPECT_EQ(FindDrive(drives, QStringLiteral("e:\\")), &drives[u'E']);
  EXPECT_EQ(FindDrive(drives, QString()), nullptr);
  EXPECT_EQ(FindDrive(drives, QStringLiteral("G")), nullptr);
  EXPECT_EQ(GetDriveAt(drives, 0), &drives[u'E']);
  EXPECT_EQ(GetDriveAt(drives, 1), &drives[u'F']);
  EXPECT_EQ(GetDriveAt(drives, 2), nullptr);
}

// The table's verdicts are -1 for no product or a running job, and -3 for no drive unless
// mainWindow is set, which gives 1. Mode 200 gives 1 whatever the room. In mode 4, with 100000 KB
// to copy, a total of 150000 KB gives 1, 140000 gives 0 and 99999 gives -2. With backup on, free
// 60000 plus folder 90000 passes, while 50000 plus 40000 gives -2.
TEST(CardMatchPages, CheckDriveSpaceTable) {
  struct Case {
    const char* what;
    bool product, drive, job, mainWindow;
    int mode, backup;
    std::uint32_t totalKb, freeKb, folderKb;
    std::uint64_t copyKb;
    int verdict;
  } cases[] = {
      {"no product", false, true, false, false, 0, 0, 0, 0, 0, 0, -1},
      {"job running", true, true, true, false, 0, 0, 0, 0, 0, 0, -1},
      {"no drive", true, false, false, false, 0, 0, 0, 0, 0, 0, -3},
      {"no drive, classic window", true, false, false, true, 0, 0, 0, 0, 0, 0, 1},
      {"safety data only", true, true, false, false, 200, 0, 10, 0, 0, 100000, 1},
      {"tight", true, true, false, false, 4, 0, 140000, 0, 0, 100000, 0},
      {"fits", true, true, false, false, 4, 0, 150000, 0, 0, 100000, 1},
      {"too small", true, true, false, false, 4, 0, 99999, 0, 0, 100000, -2},
      {"backup: card folder and free", true, true, false, false, 4, 1, 900000, 60000, 90000, 100000, 1},
      {"backup: too small", true, true, false, false, 4, 1, 900000, 50000, 40000, 100000, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProductRecord product;
    product.m_nUpdateMode = c.mode;
    product.m_bBackup = c.backup;
    // The copy size is given in bytes, so 100000 KB becomes 102400000.
    product.m_nCopyTotal = c.copyKb * 1024;
    StorageDrive drive;
    drive.m_nTotalKB = c.totalKb;
    drive.m_nFreeKB = c.freeKb;
    drive.m_nCardFolderKB = c.folderKb;
    EXPECT_EQ(CheckDriveSpace(c.product ? &product : nullptr, c.drive ? &drive : nullptr, c.job, c.mainWindow),
              c.verdict);
  }
}

}  // namespace cardmatch
