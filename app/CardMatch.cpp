/*
 * Decides which catalogue product an attached card belongs to. Each drive's software version is
 * cut into a software code and a variant, and TestProduct judges one product against them. The
 * counting steps (CountShared) record when several products share the update, and PopupFor turns
 * that into a popup request. StartupMatch runs this block by block and keeps the found brand and
 * counting names between blocks, while MatchAfterDriveChange runs once after ReplaceCatalogue has
 * refilled a block. Results go through the MatchTarget references into the frame's members, and
 * curProduct points into a catalogue, not into the copy made for listProduct.
 */
#include "app/CardMatch.h"

#include <QStringList>

#include <array>

namespace cardmatch {

namespace {

// Unit models whose products share one update. The preferred tables name the member that a shared
// match makes current.
constexpr std::array kPairCodes{"223", "278", "275", "304", "284", "331", "291", "352",
                                "257", "372", "351", "387", "340", "406", "383", "468"};
constexpr std::array kPreferredPairCodes{"278", "304", "331", "352", "372", "387", "406", "468"};
constexpr std::array kGroupCodes{"274", "305", "350", "286", "306", "308"};
constexpr std::array kPreferredGroupCodes{"286", "350"};

// left1 and left2 name table entries to pass over, which is how the start-up OV block drops "383"
// and "468". Comparison is case-insensitive, and an empty code matches nothing.
template <std::size_t N>
bool InTable(const std::array<const char*, N>& table, const QString& code, const char* left1 = nullptr,
             const char* left2 = nullptr) {
  if (code.isEmpty()) return false;
  for (const char* entry : table) {
    if ((left1 != nullptr && qstrcmp(entry, left1) == 0) || (left2 != nullptr && qstrcmp(entry, left2) == 0))
      continue;
    if (code.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
// Empty texts never match each other.
bool SameNonEmpty(const QString& a, const QString& b) { return !a.isEmpty() && Same(a, b); }

// Text before the third ".", or a null string when there are fewer.
QString BeforeThirdDot(const QString& text) {
  int at = -1;
  for (int i = 0; i < 3; ++i) {
    // Each search starts just after the previous dot. For example, "A.B.C.D" stops at the third
    // dot and gives "A.B.C", while "A.B.C" has only two dots and gives a null string.
    at = text.indexOf(u'.', at + 1);
    if (at < 0) return {};
  }
  return text.left(at);
}

// The counting state of one match.
struct Counting {
  int overlap = 0;
  QString name1, name2, name3, chosen;
};

// Step 4 of the product test for the n-th counting product (n >= 2).
void CountShared(Counting& c, int n, ProductRecord& p, StorageDrive& drive, bool startupOv, MatchTarget& t) {
  const QString& model = p.m_strUnitModel;
  if (IsPairCode(model, startupOv)) {
    // A pair code fixes overlap at 1 whatever n is, and each further pair product overwrites
    // name2.
    c.overlap = 1;
    c.name2 = p.m_strCarName;
    if (IsPreferredPairCode(model, startupOv)) {
      c.chosen = p.m_strCarName;
      t.curProduct = &p;
      t.curDrive = &drive;
    }
  } else if (IsGroupCode(model)) {
    (n == 2 ? c.name2 : c.name3) = p.m_strCarName;
    c.overlap = n - 1;
    if (IsPreferredGroupCode(model)) {
      c.chosen = p.m_strCarName;
      t.curProduct = &p;
      t.curDrive = &drive;
    }
  }
}

OverlapPopup PopupFor(const Counting& c, const QString& brand, const ProductRecord* current) {
  OverlapPopup popup;
  // No popup is requested unless something shared the update and the product left current is the
  // chosen one. A later step that moved curProduct to another product suppresses it.
  if (c.overlap <= 0 || current == nullptr || current->m_strCarName != c.chosen) return popup;
  popup.show = true;
  popup.brand = brand;
  // overlap above 1 only arises from three or more group products, since pair codes set it to 1.
  popup.kind = c.overlap > 1 ? 71 : 70;
  popup.name1 = c.name1;
  popup.name2 = c.name2;
  popup.name3 = c.name3;
  popup.chosen = c.chosen;
  return popup;
}

}  // namespace

Block BlockOf(const QString& brand) {
  if (Same(brand, QStringLiteral("OV"))) return Block::kOV;
  if (Same(brand, QStringLiteral("TV"))) return Block::kTV;
  return Block::kCV;
}

QString BrandOf(Block block) {
  switch (block) {
    case Block::kOV: return QStringLiteral("OV");
    case Block::kTV: return QStringLiteral("TV");
    case Block::kCV: break;
  }
  return QStringLiteral("CV");
}

ProductList& MatchTarget::Catalogue(Block block) {
  switch (block) {
    case Block::kOV: return catalogueOV;
    case Block::kTV: return catalogueTV;
    case Block::kCV: break;
  }
  return catalogueCV;
}

QString SoftwareCode(const QString& swVersion) {
  QString code = BeforeThirdDot(swVersion);
  // For example, "X.KR.Y.Z" gives "X.KOR.Y". The replacement runs on the cut code only, so a "KR"
  // after the third dot is untouched.
  if (code.isNull()) return {};
  code.replace(QStringLiteral("KR"), QStringLiteral("KOR"));
  return code;
}

// value(5) yields an empty string when the version has fewer than six fields, so "A.B.C.D.E" has
// no variant.
QString Variant(const QString& swVersion) { return swVersion.split(u'.').value(5); }

bool MatchCodeInList(const QString& code, const QString& list) {
  if (code.isEmpty() || list.isEmpty()) return false;
  for (const QString& entry : list.split(u'|')) {
    // Each list entry is cut the same way as the drive's version, so only the first three fields
    // are compared.
    const QString cut = BeforeThirdDot(entry);
    if (!cut.isNull() && Same(cut, code)) return true;
  }
  return false;
}

bool IsModelCode452Or453(const QString& unitModel) {
  return Same(unitModel, QStringLiteral("452")) || Same(unitModel, QStringLiteral("453"));
}

bool IsPairCode(const QString& unitModel, bool startupOv) {
  return startupOv ? InTable(kPairCodes, unitModel, "383", "468") : InTable(kPairCodes, unitModel);
}
bool IsPreferredPairCode(const QString& unitModel, bool startupOv) {
  return startupOv ? InTable(kPreferredPairCodes, unitModel, "468") : InTable(kPreferredPairCodes, unitModel);
}
bool IsGroupCode(const QString& unitModel) { return InTable(kGroupCodes, unitModel); }
bool IsPreferredGroupCode(const QString& unitModel) { return InTable(kPreferredGroupCodes, unitModel); }

ProductTest TestProduct(const ProductRecord& p, const QString& swCode, const QString& v, bool pdKorRule) {
  ProductTest r;
  // Pair kind 2 products, products whose medium is not kMediumSdCard, and cards without a code
  // never count.
  if (p.m_nPairKind == 2 || !Same(p.m_strMedium, kMediumSdCard) || swCode.isEmpty()) return r;
  const QString& list = p.m_strUnitCode;
  bool codeOk = MatchCodeInList(swCode, list);
  // With pdKorRule, a code containing PD.KOR.0000 may match the list under PD.KOR.SOP, and the
  // other way round. This test is a plain substring search over the whole list, not per entry.
  if (!codeOk && pdKorRule) {
    const QString zero = QStringLiteral("PD.KOR.0000");
    const QString sop = QStringLiteral("PD.KOR.SOP");
    if (swCode.contains(zero)) {
      codeOk = list.contains(QString(swCode).replace(zero, sop));
    } else if (swCode.contains(sop)) {
      codeOk = list.contains(QString(swCode).replace(sop, zero));
    }
  }
  if (!codeOk) return r;
  // Without a variant, the code match alone counts the product, unconfirmed.
  if (v.isEmpty()) {
    r.counts = true;
    return r;
  }
  // With a variant, the full software code must also appear verbatim somewhere in the list.
  if (!list.contains(swCode)) return r;
  const auto swapped = [&v](const char* from, const char* to) {
    return QString(v).replace(QLatin1String(from), QLatin1String(to));
  };
  // An INT_ or STD_ variant counts only when confirmed, and it accepts the other prefix too:
  // variant "INT_X" is met by "INT_X" or "STD_X" in the list. Any other variant counts, and is
  // confirmed only when it is listed.
  if (v.contains(QLatin1String("INT_"))) {
    r.counts = r.confirmed = list.contains(v) || list.contains(swapped("INT_", "STD_"));
  } else if (v.contains(QLatin1String("STD_"))) {
    r.counts = r.confirmed = list.contains(v) || list.contains(swapped("STD_", "INT_"));
  } else {
    r.counts = true;
    r.confirmed = list.contains(v);
  }
  return r;
}

bool MatchSoftwareCode(MatchTarget& t) {
  for (auto& [letter, drive] : t.drives) {
    if (drive.m_bHasSwVersion == 0) continue;
    // cardDataKind takes the drive's flag value before the family test, so it reflects the last
    // drive with a version even when nothing matches.
    t.cardDataKind = drive.m_bHasSwVersion;
    if (!drive.m_strSwVersion.contains(QLatin1String("DHPE.KOR.SOP.05."))) continue;
    // The TV catalogue is not searched. The first "436" product in CV, then in OV, wins and ends
    // the whole search.
    for (ProductList* catalogue : {&t.catalogueCV, &t.catalogueOV}) {
      for (ProductRecord& p : *catalogue) {
        if (!Same(p.m_strUnitModel, QStringLiteral("436"))) continue;
        // listProduct becomes a copy, while curProduct points into the catalogue itself.
        t.listProduct = *catalogue;
        t.curProduct = &p;
        t.curDrive = &drive;
        return true;
      }
    }
  }
  return false;
}

// ---- Start-up ----

StartupMatch::StartupMatch(const MatchTarget& target) : m_t(target) { m_t.cardProductListed = 0; }

void StartupMatch::RunBlock(Block b) {
  const QString brand = BrandOf(b);
  // The shortcut applies to CV and OV only. When it hits, the block is found and no counting state
  // changes.
  if (b != Block::kTV && MatchSoftwareCode(m_t)) {
    m_found = brand;
    return;
  }
  ProductList& catalogue = m_t.Catalogue(b);
  const bool ov = b == Block::kOV;
  // overlap restarts at 0 for each block, but the names carry over from earlier blocks, so a block
  // that counts nothing keeps the previous names.
  Counting c{0, m_name1, m_name2, m_name3, m_chosen};
  for (auto& [letter, drive] : m_t.drives) {
    if (drive.m_bHasSwVersion == 0) continue;
    m_t.cardDataKind = 1;
    const QString code = SoftwareCode(drive.m_strSwVersion);
    // A drive whose version has fewer than three dots is skipped here, though it has already set
    // cardDataKind.
    if (code.isEmpty()) continue;
    const QString variant = Variant(drive.m_strSwVersion);
    // The confirmation of one card says nothing about another card.
    bool confirmed = false;
    int n = 0;
    for (ProductRecord& p : catalogue) {
      // Models 452 and 453 are left out in the CV block only.
      if (b == Block::kCV && IsModelCode452Or453(p.m_strUnitModel)) continue;
      const ProductTest test = TestProduct(p, code, variant, ov);
      if (!test.counts) continue;
      if (test.confirmed) {
        confirmed = true;
        // A confirmed product becomes current here only when it is the first counting one; later
        // confirmed products do not replace it.
        if (n == 0) {
          m_t.curProduct = &p;
          m_t.curDrive = &drive;
        }
      }
      ++n;
      m_t.cardProductListed = 1;
      if (n == 1) {
        c.name1 = c.chosen = p.m_strCarName;
        m_t.curDrive = &drive;
        m_found = brand;
        // At n == 1, confirmed can only come from this product, so the first counting product
        // always becomes current.
        if (!confirmed || test.confirmed) m_t.curProduct = &p;
      } else {
        CountShared(c, n, p, drive, ov, m_t);
      }
    }
    // c.overlap carries over from drive to drive. Once any drive counted shared products, the
    // brand stays found; otherwise two or more counting products are ambiguous. In that case the
    // current product, drive and found brand are cleared, even when an earlier drive set them.
    if (c.overlap > 0) {
      m_found = brand;
    } else if (n > 1) {
      m_t.curProduct = nullptr;
      m_t.curDrive = nullptr;
      m_found.clear();
    }
  }
  m_overlap = c.overlap;
  m_name1 = c.name1;
  m_name2 = c.name2;
  m_name3 = c.name3;
  m_chosen = c.chosen;
  // listProduct becomes a copy of this block's catalogue only when this block set the found brand.
  if (m_found == brand) m_t.listProduct = catalogue;
}

void StartupMatch::NamePass() {
  for (Block b : {Block::kCV, Block::kOV, Block::kTV}) {
    // Stops at the first block in which a drive's product name or unit code matched.
    if (Found()) return;
    ProductList& catalogue = m_t.Catalogue(b);
    for (auto& [letter, drive] : m_t.drives) {
      if (drive.m_strProductName.isEmpty()) continue;
      for (ProductRecord& p : catalogue) {
        // A product matches when its code equals the drive's product name or its unit model equals
        // the drive's unit code, both non-empty. There is no break, so the last matching product
        // of the last matching drive becomes current.
        if (!SameNonEmpty(p.m_strProductCode, drive.m_strProductName) &&
            !SameNonEmpty(p.m_strUnitModel, drive.m_strUnitCode)) {
          continue;
        }
        m_t.curProduct = &p;
        m_t.curDrive = &drive;
        m_found = BrandOf(b);
      }
    }
    if (Found()) m_t.listProduct = catalogue;
  }
}

OverlapPopup StartupMatch::Overlap() const {
  // The stored counting state is rebuilt so the popup is judged against whatever product is
  // current now.
  return PopupFor(Counting{m_overlap, m_name1, m_name2, m_name3, m_chosen}, m_found, m_t.curProduct);
}

// ---- After a drive change ----

void ReplaceCatalogue(MatchTarget& t, ProductList& catalogue, ProductList&& fresh, QString* savedCode,
                      QString* savedModel) {
  // The codes are saved before the pointer is dropped, so MatchAfterDriveChange can find the same
  // product again in the fresh catalogue.
  if (!catalogue.empty() && t.curProduct != nullptr) {
    if (savedCode != nullptr) *savedCode = t.curProduct->m_strProductCode;
    if (savedModel != nullptr) *savedModel = t.curProduct->m_strUnitModel;
  }
  // Only a pointer into the old catalogue is cleared. One into another catalogue or into
  // listProduct is kept.
  for (const ProductRecord& p : catalogue) {
    if (&p == t.curProduct) t.curProduct = nullptr;
  }
  catalogue.swap(fresh);
}

DriveChangeMatch MatchAfterDriveChange(MatchTarget& t, Block b, const QString& brand, const QString& savedCode,
                                       const QString& savedModel) {
  DriveChangeMatch result;
  t.cardProductListed = 0;
  // As in the start-up match, the shortcut skips the TV block and returns at once, with no popup.
  if (b != Block::kTV && MatchSoftwareCode(t)) {
    result.matched = result.shortcut = true;
    return result;
  }
  ProductList& catalogue = t.Catalogue(b);
  const bool ov = b == Block::kOV;
  // The popup brand stays "OV" unless a non-OV match path sets it to the block's brand.
  QString popupBrand = QStringLiteral("OV");
  // One Counting serves all drives, so names and overlap accumulate across cards rather than
  // restarting for each one.
  Counting c;
  for (auto& [letter, drive] : t.drives) {
    if (drive.m_bHasSwVersion != 0) {
      t.cardDataKind = 1;
      const QString code = SoftwareCode(drive.m_strSwVersion);
      const QString variant = Variant(drive.m_strSwVersion);
      bool confirmed = false;  // per card
      bool matchedHere = false;
      int n = 0;
      // Pass 1.
      for (ProductRecord& p : catalogue) {
        const ProductTest test = TestProduct(p, code, variant, ov);
        if (!test.counts) continue;
        if (test.confirmed) {
          confirmed = true;
          if (n == 0) {
            t.curProduct = &p;
            t.curDrive = &drive;
          }
        }
        ++n;
        if (n == 1) {
          c.name1 = c.chosen = p.m_strCarName;
          // Unlike the start-up match, the first counting product becomes current only when it is
          // confirmed or its model is a preferred pair code, checked against the full tables.
          if (IsPreferredPairCode(p.m_strUnitModel)) {
            t.curProduct = &p;
            t.curDrive = &drive;
          }
        } else {
          CountShared(c, n, p, drive, false, t);
        }
      }
      // Pass 2.
      if (!code.isEmpty() && (n == 1 || (n >= 2 && c.overlap >= 1))) {
        for (ProductRecord& p : catalogue) {
          if (p.m_nPairKind == 2) continue;
          if (ov) {
            if (!Same(p.m_strMedium, kMediumSdCard)) continue;
            // A confirmed card marks the drive matched on the first eligible product, without
            // changing the current product.
            if (confirmed) {
              matchedHere = true;
              continue;
            }
            // The OV block accepts the code as a substring of the unit-code list, while other
            // blocks need an entry match via MatchCodeInList.
            if (p.m_strUnitCode.contains(code)) {
              // The current product moves only for a single counting product, and the last product
              // passing pass 2 wins.
              if (n == 1) {
                t.curProduct = &p;
                t.curDrive = &drive;
              }
              matchedHere = true;
            }
          } else {
            if (confirmed) {
              matchedHere = true;
              popupBrand = brand;
              continue;
            }
            if (!Same(p.m_strMedium, kMediumSdCard) || !MatchCodeInList(code, p.m_strUnitCode)) continue;
            if (n == 1) {
              t.curProduct = &p;
              t.curDrive = &drive;
            }
            matchedHere = true;
            popupBrand = brand;
          }
        }
      }
      if (matchedHere) {
        result.matched = true;
        t.cardProductListed = 1;
      }
    } else if (!drive.m_strProductName.isEmpty()) {
      for (ProductRecord& p : catalogue) {
        if (!SameNonEmpty(p.m_strProductCode, drive.m_strProductName) &&
            !SameNonEmpty(p.m_strUnitModel, drive.m_strUnitCode)) {
          continue;
        }
        t.curProduct = &p;
        t.curDrive = &drive;
        result.matched = true;
        if (b != Block::kOV) popupBrand = brand;
      }
    }
  }
  // When nothing matched, the product current before the refill is looked up again by code or
  // model. The last match wins, and curDrive is left as it is.
  if (!result.matched && !savedCode.isEmpty()) {
    for (ProductRecord& p : catalogue) {
      if (SameNonEmpty(p.m_strProductCode, savedCode) || SameNonEmpty(p.m_strUnitModel, savedModel))
        t.curProduct = &p;
    }
  }
  // The popup is judged against the final current product, after the saved-product fallback.
  result.overlap = PopupFor(c, popupBrand, t.curProduct);
  return result;
}

// ---- The pages' fallback and look-ups ----

bool SelectDefaultProduct(ProductList& list, DriveMap& drives, ProductRecord*& curProduct, StorageDrive*& curDrive) {
  for (auto& [letter, drive] : drives) {
    if (drive.m_strProductName.isEmpty()) continue;
    // Both names drop every "*" before the case-insensitive comparison, so "NAVI*" meets "navi".
    const QString name = QString(drive.m_strProductName).remove(u'*');
    for (ProductRecord& p : list) {
      if (Same(QString(p.m_strProductCode).remove(u'*'), name)) {
        curDrive = &drive;
        curProduct = &p;
        return true;
      }
    }
  }
  // Without a name match, a one-product list or a one-drive map still fills that pointer.
  // Otherwise the pointers keep their earlier values.
  if (list.size() == 1) curProduct = &list.front();
  if (drives.size() == 1) curDrive = &drives.begin()->second;
  return false;
}

StorageDrive* GetDriveAt(DriveMap& drives, int index) {
  if (index < 0) return nullptr;
  for (auto& [letter, drive] : drives) {
    // index counts drives in the map's key order; for example, index 1 with drives D and E gives
    // E.
    if (index-- == 0) return &drive;
  }
  return nullptr;
}

StorageDrive* FindDrive(DriveMap& drives, const QString& text) {
  if (text.isEmpty()) return nullptr;
  // Only the first character counts, upper-cased, so "e:" finds drive E.
  const QChar wanted = text.at(0).toUpper();
  for (auto& [letter, drive] : drives) {
    if (QChar(letter).toUpper() == wanted) return &drive;
  }
  return nullptr;
}

ProductRecord* GetProductAt(ProductList& list, int index) {
  if (index < 0) return nullptr;
  for (ProductRecord& p : list) {
    // Pair kind 2 products are not counted, so index runs over the other products only.
    if (p.m_nPairKind == 2) continue;
    if (index-- == 0) return &p;
  }
  return nullptr;
}

namespace {
QString Plain(QString text) {
  text.remove(u'*');
  text.remove(u'_');
  text.remove(u' ');
  return text;
}
ProductRecord* Find(ProductList& list, const QString& name, const int* kind) {
  const QString plain = Plain(name);
  for (ProductRecord& p : list) {
    if (kind != nullptr && p.m_nPairKind != *kind) continue;
    // The exact car name, or the name with "*", "_" and " " removed, matches. The first such
    // product in list order is returned.
    if (p.m_strCarName == name || Plain(p.m_strCarName) == plain) return &p;
  }
  return nullptr;
}
}  // namespace

ProductRecord* FindProduct(ProductList& list, const QString& name) { return Find(list, name, nullptr); }
ProductRecord* FindProductOfKind(ProductList& list, const QString& name, int pairKind) {
  return Find(list, name, &pairKind);
}

int CheckDriveSpace(const ProductRecord* product, const StorageDrive* drive, bool jobRunning, bool mainWindow) {
  if (product == nullptr || jobRunning) return -1;
  if (drive == nullptr) return mainWindow ? 1 : -3;
  if (product->m_nUpdateMode == 200) return 1;
  // With backup on, room is the card folder plus the free space; otherwise it is the whole card.
  // Both are computed in 64 bits, so the sum does not overflow int.
  const std::int64_t room = product->m_bBackup != 0
                                ? std::int64_t(drive->m_nCardFolderKB) + std::int64_t(drive->m_nFreeKB)
                                : std::int64_t(drive->m_nTotalKB);
  const std::int64_t need = std::int64_t(product->m_nCopyTotal / 1024);
  if (need > room) return -2;
  // For example, room 100000 with need 40000 gives 1. Need 60000 gives 0, since less than 50000 is
  // left spare, and need 120000 gives -2.
  if (room >= need + 50000) return 1;
  return 0;
}

}  // namespace cardmatch
