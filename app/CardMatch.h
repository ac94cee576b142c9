#pragma once
// Which product of a brand catalogue an attached navigation card belongs to:
// the rules every card match uses (software code, variant, the product test
// and its counting, the shared-update unit models), the start-up match over
// the three catalogues, the match after a drive change and the pages'
// fallback choice; plus the small look-ups over the frame's product list and
// drive map.
//
// Widget-free and network-free: the catalogues have been fetched already
// (app/MemberRefresh.h). The functions work on the frame's members through
// MatchTarget, on the user-interface thread; the popups they ask for are
// returned to the caller (OverlapPopup), never shown here.
#include <QString>

#include <cstdint>

#include "model/ProductRecord.h"
#include "model/StorageDrive.h"

namespace cardmatch {

// The medium a product must be written to for a card match.
inline const QString kMediumSdCard = QStringLiteral("SD카드");
inline const QString kGuestName = QStringLiteral("비회원");

enum class Block { kCV, kOV, kTV };
// "OV" and "TV" (any case) give those blocks; every other text "CV".
Block BlockOf(const QString& brand);
QString BrandOf(Block block);

// The drive's software version up to (not including) its third ".", every
// "KR" turned into "KOR"; empty when the text has fewer than three ".".
QString SoftwareCode(const QString& swVersion);
// Field 5 (from 0) of the software version split at "."; empty when none.
QString Variant(const QString& swVersion);
// TRUE when an entry of the "|"-separated list, cut before its third ".",
// equals code (any case). Entries with fewer than three "." match nothing.
bool MatchCodeInList(const QString& code, const QString& list);
bool IsModelCode452Or453(const QString& unitModel);

// Shared-update unit models. startupOv: the start-up match's "OV" block,
// whose tables leave out "383" and "468" (preferred: "468").
bool IsPairCode(const QString& unitModel, bool startupOv = false);
bool IsPreferredPairCode(const QString& unitModel, bool startupOv = false);
bool IsGroupCode(const QString& unitModel);
bool IsPreferredGroupCode(const QString& unitModel);

// Steps 1-2 of the product test for one drive and one product.
struct ProductTest {
  bool counts = false;
  bool confirmed = false;
};
ProductTest TestProduct(const ProductRecord& product, const QString& swCode, const QString& variant,
                        bool pdKorRule);

// The frame's members a match reads and writes.
struct MatchTarget {
  ProductList& listProduct;
  ProductList& catalogueCV;
  ProductList& catalogueOV;
  ProductList& catalogueTV;
  DriveMap& drives;
  ProductRecord*& curProduct;
  StorageDrive*& curDrive;
  int& cardProductListed;
  int& cardDataKind;
  ProductList& Catalogue(Block block);
};

// The shared-update popup a match asks its caller to show.
struct OverlapPopup {
  bool show = false;
  QString brand;
  int kind = 70;  // 71 when more than two products share the update
  QString name1, name2, name3, chosen;
};

// The software-code shortcut: a card of the "DHPE.KOR.SOP.05." family takes
// the first "436" product of the "CV", then the "OV" catalogue; the current
// product list becomes a copy of that catalogue. Sets cardDataKind for every
// drive with a software version.
bool MatchSoftwareCode(MatchTarget& t);

// The start-up match, one brand block at a time ("CV", "OV", "TV"); the
// caller fetches each block's catalogue before RunBlock and stops asking as
// soon as Found().
class StartupMatch {
 public:
  explicit StartupMatch(const MatchTarget& target);
  // Runs block b over its (filled) catalogue.
  void RunBlock(Block b);
  bool Found() const { return !m_found.isEmpty(); }
  QString FoundBrand() const { return m_found; }
  // The name passes over the catalogues, while nothing has been found.
  void NamePass();
  // The popup to show, when the match ended with shared-update products.
  OverlapPopup Overlap() const;

 private:
  MatchTarget m_t;
  QString m_found;
  int m_overlap = 0;
  QString m_name1, m_name2, m_name3, m_chosen;
};

// The match after a drive change in the brand block b, whose catalogue the
// caller has just refilled (ReplaceCatalogue). savedCode/savedModel: the
// product current before the refill. Returns matched-any.
struct DriveChangeMatch {
  bool matched = false;
  bool shortcut = false;  // chosen by MatchSoftwareCode
  OverlapPopup overlap;
};
DriveChangeMatch MatchAfterDriveChange(MatchTarget& t, Block b, const QString& brand, const QString& savedCode,
                                       const QString& savedModel);

// Replaces catalogue with fresh. When the old catalogue was not empty, the
// current product's code and unit model go to savedCode/savedModel; a
// current product inside the old catalogue becomes null.
void ReplaceCatalogue(MatchTarget& t, ProductList& catalogue, ProductList&& fresh, QString* savedCode,
                      QString* savedModel);

// The pages' fallback: TRUE when a card's product name (without "*") equals
// a product's code (without "*"); that product and drive become current.
// Otherwise a single product / single drive becomes current; FALSE.
bool SelectDefaultProduct(ProductList& list, DriveMap& drives, ProductRecord*& curProduct, StorageDrive*& curDrive);

// ---- Look-ups ----
StorageDrive* GetDriveAt(DriveMap& drives, int index);
StorageDrive* FindDrive(DriveMap& drives, const QString& text);
ProductRecord* GetProductAt(ProductList& list, int index);
// Car name equal, else equal once "*", "_" and " " are taken out of both.
ProductRecord* FindProduct(ProductList& list, const QString& name);
ProductRecord* FindProductOfKind(ProductList& list, const QString& name, int pairKind);
// The install page's drive-space verdict: -1 no product or a job runs; -3
// no drive (1 with the classic main window); 1 for update mode 200; -2 the
// copy does not fit; 1 it fits with 50,000 KB to spare; else 0.
int CheckDriveSpace(const ProductRecord* product, const StorageDrive* drive, bool jobRunning, bool mainWindow);

}  // namespace cardmatch
