/*
 * Reads product descriptions, line-based text fetched from the server, into ProductInfo and then
 * into ProductRecord lists. ParseFileInfoInf decodes the body from the Korean code page and feeds
 * each line to Parser, which keeps product-wide keys as key-value pairs until the first [FILE_ or
 * [FOLDER_ header, then fills one PackageFile per section, vetting names, addresses, sizes and
 * duplicate paths. A single refused value rejects the whole description. ReadProductInf fetches
 * one description per record through FetchFileInfoInf, reusing one ProductInfo, and
 * CompleteProduct copies keys and files into the record with extra entries and size sums; paired
 * records are merged last.
 */
#include "server/ProductInf.h"

#include <algorithm>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

#include "common/WebPost.h"
#include "platform/NumberText.h"
#include "platform/TextCodec.h"
#include "server/ServerNames.h"
#include "server/ServerText.h"

// Messages below warning are off by default, so the qCDebug lines appear only when this category
// is enabled.
Q_LOGGING_CATEGORY(lcProductInf, "kv.server.inf", QtWarningMsg)

namespace {

const QString kInstallerExe = QStringLiteral("Install_Rolo.exe");
const QString kRoloSetup = QStringLiteral("rolosetup.txt");

// The section keys, in the order a line's key is matched against them.
enum class SectionKey {
  kError,
  kFileInfoPath,
  kDestPath,
  kProductInfo,
  kFileName,
  kFileSize,
  kFolderSize,
  kDepth,
  kFolderName,
  kFileCrc,
  kNumSpan,
  kZipName,
  kLastName,
  kZipSize,
  kPackage,
  kVer,
};

struct SectionKeyName {
  const char* text;
  SectionKey key;
};

// Keys are matched by substring in this order and the first hit wins, so a key containing ERROR
// anywhere is read as the error code.
constexpr SectionKeyName kSectionKeys[] = {
    {"ERROR", SectionKey::kError},           {"FILEINFO_PATH", SectionKey::kFileInfoPath},
    {"DEST_PATH", SectionKey::kDestPath},    {"PRODUCT_INFO", SectionKey::kProductInfo},
    {"AG_FILENAME", SectionKey::kFileName},  {"AG_FILESIZE", SectionKey::kFileSize},
    {"AG_FOLDERSIZE", SectionKey::kFolderSize}, {"AG_DEPTH", SectionKey::kDepth},
    {"FOLDER_NAME", SectionKey::kFolderName}, {"AG_FILECRC", SectionKey::kFileCrc},
    {"AG_NUMSPAN", SectionKey::kNumSpan},    {"AG_ZIPNAME", SectionKey::kZipName},
    {"AG_LASTNAME", SectionKey::kLastName},  {"AG_ZIPSIZE", SectionKey::kZipSize},
    {"AG_PACKAGE", SectionKey::kPackage},    {"AG_VER", SectionKey::kVer},
};

// Clamps the leading integer to the int32 range, so "9999999999" gives 2147483647 rather than
// wrapping.
std::int32_t ToInt32(const QString& text) {
  const std::int64_t v = NumberText::LeadingInt64(text);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(v);
}

// A fresh section entry; the four carried values come from the previous one.
void ResetEntry(PackageFile& entry) {
  // Versions and depth start at -1 and both need flags at 1 for each entry; only the description
  // address, folder, zip name and last name carry over, so a section may omit them when the
  // previous one set them.
  PackageFile fresh;
  fresh.m_nPcVer = -1;
  fresh.m_nCardVer = -1;
  fresh.m_nDepth = -1;
  fresh.m_bNeedDownload = 1;
  fresh.m_bNeedCopy = 1;
  fresh.m_strFileInfoPath = entry.m_strFileInfoPath;
  fresh.m_strFolder = entry.m_strFolder;
  fresh.m_strZipName = entry.m_strZipName;
  fresh.m_strLastName = entry.m_strLastName;
  entry = fresh;
}

// The value of a line: the first two pieces of the text after the first
// '=', pieces split at double quotes, CR and LF, empty pieces skipped.
QString RawValue(const QString& afterEquals, const QString& joiner) {
  QStringList pieces;
  QString piece;
  // A quote, CR or LF closes the current piece and reading stops once two pieces are kept, so
  // x"y"z gives x and y, joined as "x y" with a space joiner and "xy" with an empty one.
  for (const QChar c : afterEquals) {
    if (c == u'"' || c == u'\r' || c == u'\n') {
      if (!piece.isEmpty()) pieces << piece;
      piece.clear();
      if (pieces.size() == 2) break;
    } else {
      piece += c;
    }
  }
  // Text after the last delimiter counts only while fewer than two pieces were taken; an unquoted
  // value such as 12 is a single piece.
  if (!piece.isEmpty() && pieces.size() < 2) pieces << piece;
  return pieces.join(joiner);
}

struct Line {
  QString key;
  QString afterEquals;
};

Line SplitLine(const QString& line) {
  qsizetype i = 0;
  while (i < line.size() && (line.at(i).isSpace() || line.at(i) == u'=')) ++i;
  const qsizetype eq = line.indexOf(u'=', i);
  if (eq < 0) return {line.mid(i), QString()};
  return {line.mid(i, eq - i), line.mid(eq + 1)};
}

// A relative folder as one text: "/" between its levels, none at either
// end, in lower case (the card's file system ignores case).
QString FolderKey(const QString& folder) {
  QStringList levels = QString(folder).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  return levels.join(u'/').toLower();
}

class Parser {
 public:
  Parser(ProductInfo& info, int maxSections) : m_info(info), m_maxSections(maxSections) {}

  // Each section header counts against maxSections; the first one switches the parser to section
  // lines for good and reads PACKAGE_TYPE at that moment, so the product type must appear before
  // any section.
  bool Feed(const QString& line) {
    const Line parts = SplitLine(line);
    const QString key = parts.key.trimmed();
    if (key.contains(QLatin1String("[FILE_")) || key.contains(QLatin1String("[FOLDER_"))) {
      if (++m_sections > m_maxSections) return Refuse(QStringLiteral("more sections than allowed"));
      if (!m_inSections) {
        m_inSections = true;
        m_sawDescriptionKey = true;
        // m_rolo only changes the PC path key built in TakeOnce.
        m_rolo = TypeGradeForPackageType(FindInfValue(&m_info, QStringLiteral("PACKAGE_TYPE"))).type ==
                 kProductTypeRolo;
      }
    }
    if (!m_inSections) return ProductLine(key, parts.afterEquals);
    return SectionLine(key, parts.afterEquals);
  }

  // Whether any line held a key a description has: a product-wide key or
  // a file section.
  bool SawDescriptionKey() const { return m_sawDescriptionKey; }

 private:
  bool Refuse(const QString& why) {
    m_info.m_strError = why;
    return false;
  }

  // A size within [0, kMaxPackageFileSize]; false refuses the description.
  // A value that is not a number at all (no digit after an optional sign)
  // is refused too; an empty one reads as 0.
  bool Size(const QString& key, const QString& value, AtomicValue<std::int64_t>& out) {
    // Digits, with one '-' in front at most: "12ab" is no size.
    const qsizetype first = value.startsWith(u'-') ? 1 : 0;
    const bool digits = std::all_of(value.cbegin() + first, value.cend(), [](QChar c) { return c.isDigit(); });
    // first skips one leading '-': a lone "-" has size() <= first and is refused, while "-5"
    // passes here and is left to ParseInfSize.
    if (!value.isEmpty() && (value.size() <= first || !digits)) {
      return Refuse(key + QStringLiteral(": size is not a number: ") + value);
    }
    // ParseInfSize maps a minus sign to 2^32 minus the digits, so -5 becomes 4294967291 before the
    // range check; -99999999999 goes negative and is refused.
    const std::int64_t size = ParseInfSize(value);
    if (size < 0 || size > kMaxPackageFileSize) return Refuse(key + QStringLiteral(": size out of range: ") + value);
    out = size;
    return true;
  }

  bool ProductLine(const QString& key, const QString& afterEquals) {
    // Comment lines and bracketed headers before the sections are ignored.
    if (key.startsWith(u'#') || key.startsWith(u'[')) return true;
    for (const char* known : {"PACKAGE_TYPE", "NOTIFY_URL", "ENABLE_AUTOSTART_QRDINSTALLER", "MODEL_CAPTION", "ROOT_URL"}) {
      if (key.contains(QLatin1String(known))) m_sawDescriptionKey = true;
    }
    // Pieces are joined with a space and $KEY$ references to earlier pairs are replaced, so a
    // value can build on USERID, PASSWORD or any key read before it.
    const QString value = ExpandInfValue(&m_info, RawValue(afterEquals, QStringLiteral(" ")), 1).trimmed();
    // Both address keys are checked after expansion, so a reference cannot bring in an address the
    // check would refuse.
    if ((key.contains(QLatin1String("ROOT_URL")) || key.contains(QLatin1String("NOTIFY_URL"))) &&
        !ServerNames::IsAllowedAddress(value)) {
      return Refuse(key + QStringLiteral(": address refused"));
    }
    AddInfKeyValue(&m_info, key, value);
    // Only an exact ROOT_URL key sets the root, with '/' appended; FILEINFO_PATH values are
    // appended to it, so ROOT_URL must precede the sections that use it.
    if (key == QLatin1String("ROOT_URL")) m_info.m_strRootUrl = value + u'/';
    return true;
  }

  // Two entries of one file would share the file on the PC and on the card:
  // each path may appear once. The PC path is the folder (a Rolo package
  // keeps files without one in "Vantor_Rolo") and the name; on the card
  // "메모리카드데이터/" becomes "Program Files/" for one unit family and
  // vanishes for the others, so both forms are checked.
  bool TakeOnce(const PackageFile& entry) {
    const QString folder = FolderKey(entry.m_strFolder);
    const QString name = entry.m_strFileName.toLower();
    // With no folder, outside the package type tested in Feed, a file named a.txt gives the PC key
    // "/a.txt" and both card keys "a.txt".
    const QString pc = (folder.isEmpty() && m_rolo ? QStringLiteral("vantor_rolo") : folder) + u'/' + name;
    const QString memoryCard = QStringLiteral("메모리카드데이터/");
    const QString onCard = folder.isEmpty() ? QString() : folder + u'/';
    const QString cards[] = {QString(onCard).replace(memoryCard, QString()) + name,
                             QString(onCard).replace(memoryCard, QStringLiteral("program files/")) + name};
    // Folder and name are lowered, so duplicates differing only in case are caught; any overlap
    // refuses the whole description.
    if (m_pcPaths.contains(pc) || m_cardPaths.contains(cards[0]) || m_cardPaths.contains(cards[1])) {
      return Refuse(QStringLiteral("one file named twice: ") + entry.m_strFileName);
    }
    m_pcPaths.insert(pc);
    m_cardPaths.insert(cards[0]);
    m_cardPaths.insert(cards[1]);
    return true;
  }

  bool SectionLine(const QString& key, const QString& afterEquals) {
    if (key.startsWith(u'#')) {
      // A '#' line closes the current entry: it is stored only when it has a file name and passes
      // the count and duplicate checks, and the next entry then starts with the carried values. An
      // entry is added only when such a line follows it.
      if (!m_entry.m_strFileName.isEmpty()) {
        // Entries closed without section lines count as sections too.
        if (m_info.m_listFile.size() >= std::size_t(std::max(m_maxSections, 0))) {
          return Refuse(QStringLiteral("more sections than allowed"));
        }
        if (!TakeOnce(m_entry)) return false;
        m_info.m_listFile.push_back(m_entry);
      }
      ResetEntry(m_entry);
      return true;
    }
    if (key.startsWith(u'[')) return true;
    const SectionKeyName* match = nullptr;
    for (const SectionKeyName& candidate : kSectionKeys) {
      if (key.contains(QLatin1String(candidate.text))) {
        match = &candidate;
        break;
      }
    }
    // Unknown keys are skipped, not refused.
    if (match == nullptr) return true;
    // Section values are joined with nothing between pieces, unlike product values.
    const QString raw = RawValue(afterEquals, QString());
    const QString value = ExpandInfValue(&m_info, raw, 1).trimmed();
    PackageFile& e = m_entry;
    switch (match->key) {
      case SectionKey::kError: e.m_nError = ToInt32(value); break;
      case SectionKey::kFileInfoPath: {
        const QString address = m_info.m_strRootUrl + value;
        if (!ServerNames::IsAllowedAddress(address)) return Refuse(QStringLiteral("FILEINFO_PATH refused"));
        e.m_strFileInfoPath = address;
        break;
      }
      case SectionKey::kDestPath: {
        // DEST_PATH expands the raw value with flag 0, so references to known keys are dropped
        // instead of replaced; CleanRelativeFolder then decides whether the folder is taken.
        const std::optional<QString> folder = ServerNames::CleanRelativeFolder(ExpandInfValue(&m_info, raw, 0).trimmed());
        if (!folder) return Refuse(QStringLiteral("DEST_PATH refused"));
        e.m_strFolder = *folder;
        break;
      }
      case SectionKey::kProductInfo: e.m_strProductInfo = value; break;
      case SectionKey::kFileName:
        // An empty name is accepted here; an entry with no name is simply not stored when its '#'
        // line closes it.
        if (!value.isEmpty() && !ServerNames::IsBareFileName(value)) return Refuse(QStringLiteral("AG_FILENAME refused"));
        e.m_strFileName = value;
        break;
      case SectionKey::kFileSize:
        if (!Size(key, value, e.m_nFileSize)) return false;
        break;
      // The folder size goes through ParseInfSize without the range check file and zip sizes get.
      case SectionKey::kFolderSize: e.m_nFolderSize = ParseInfSize(value); break;
      case SectionKey::kDepth: e.m_nDepth = ToInt32(value); break;
      case SectionKey::kFolderName: {
        const std::optional<QString> folder = ServerNames::CleanRelativeFolder(value);
        if (!folder) return Refuse(QStringLiteral("FOLDER_NAME refused"));
        e.m_strFolderName = *folder;
        break;
      }
      // Written signed, or unsigned above 2^31: the low 32 bits either way.
      case SectionKey::kFileCrc: e.m_nCrc = std::int32_t(std::uint32_t(NumberText::LeadingInt64(value))); break;
      case SectionKey::kNumSpan: {
        // 0 is a file fetched in one piece; a negative count describes no
        // file that can be fetched, and no more parts than their names can
        // carry.
        const std::int64_t parts = NumberText::LeadingInt64(value);
        // The range is checked on the 64-bit value before ToInt32, so large counts are refused
        // instead of clamped.
        if (parts < 0 || parts > kMaxInfParts) return Refuse(key + QStringLiteral(": part count out of range: ") + value);
        e.m_nNumSpan = ToInt32(value);
        break;
      }
      case SectionKey::kZipName:
        if (!value.isEmpty() && !ServerNames::IsBareFileName(value)) return Refuse(QStringLiteral("AG_ZIPNAME refused"));
        e.m_strZipName = value;
        break;
      case SectionKey::kLastName:
        if (!value.isEmpty() && !ServerNames::IsBareFileName(value)) return Refuse(QStringLiteral("AG_LASTNAME refused"));
        e.m_strLastName = value;
        break;
      case SectionKey::kZipSize:
        if (!Size(key, value, e.m_nZipSize)) return false;
        break;
      // Keeps the low 32 bits of ParseInfSize, so "-1" gives 2^32 - 1 and then -1.
      case SectionKey::kPackage: e.m_nPackage = std::int32_t(std::uint32_t(ParseInfSize(value))); break;
      case SectionKey::kVer: e.m_nServerVer = ToInt32(value); break;
    }
    return true;
  }

  ProductInfo& m_info;
  const int m_maxSections;
  int m_sections = 0;
  bool m_rolo = false;
  QSet<QString> m_pcPaths;
  QSet<QString> m_cardPaths;
  bool m_inSections = false;
  bool m_sawDescriptionKey = false;
  // The first entry starts from the ResetEntry defaults with empty carried values.
  PackageFile m_entry = [] {
    PackageFile e;
    ResetEntry(e);
    return e;
  }();
};

void AddToSums(ProductRecord& product, const PackageFile& file) {
  const std::uint64_t size = std::uint64_t(file.m_nFileSize.load());
  // Minimal and full sums take a file only when its flag is exactly 1.
  if (file.m_bMinimalSet == 1) product.m_nMinimalSize += size;
  if (file.m_bFullSet == 1) product.m_nFullSize += size;
  const std::int32_t code = file.m_nGrade;
  const std::int32_t grade = product.m_nGrade;
  // A nonzero file grade always counts for type kProductTypeRolo; otherwise product grade 1 takes
  // file grades 1 and 2 and grade 2 takes 1 and 3, so a grade-3 file in a grade-1 product adds
  // nothing.
  if (code != 0 && (product.m_nType == kProductTypeRolo || (grade == 1 && (code == 1 || code == 2)) ||
                    (grade == 2 && (code == 1 || code == 3)))) {
    product.m_nGradeSize += size;
  }
}

void AddToAllSums(ProductRecord& product, const PackageFile& file) {
  const std::uint64_t size = std::uint64_t(file.m_nFileSize.load());
  product.m_nMinimalSize += size;
  product.m_nGradeSize += size;
  product.m_nFullSize += size;
}

bool IsInstallerFile(const PackageFile& file) {
  return file.m_strFileName.compare(kInstallerExe, Qt::CaseInsensitive) == 0 ||
         file.m_strFileName.compare(kRoloSetup, Qt::CaseInsensitive) == 0;
}

// Steps 4 to 9 for one product whose description was read into info.
void CompleteProduct(ProductRecord& product, const ProductInfo& info,
                     const std::list<PackageExtraEntry>* extras) {
  // The reset and the whole rebuild happen under one hold of the record's lock.
  auto lock = product.Lock();
  product.m_bDescMissing = 0;
  product.m_nMinimalSize = 0;
  product.m_nGradeSize = 0;
  product.m_nFullSize = 0;
  // A record read again starts its file list afresh.
  product.m_listFile.clear();

  product.m_strNotifyUrl = FindInfValue(&info, QStringLiteral("NOTIFY_URL"));
  product.m_bAutoStartInstaller = FindInfValue(&info, QStringLiteral("ENABLE_AUTOSTART_QRDINSTALLER")) == u"1" ? 1 : 0;
  if (product.m_strModel == u"PDA") product.m_strCarName = FindInfValue(&info, QStringLiteral("MODEL_CAPTION"));
  const ProductTypeGrade tg = TypeGradeForPackageType(FindInfValue(&info, QStringLiteral("PACKAGE_TYPE")));
  product.m_nType = tg.type;
  product.m_nGrade = tg.grade;

  // The description's files are copied so entries can be moved out with splice while info stays as
  // read.
  std::list<PackageFile> files = info.m_listFile;
  product.m_nTheme = 1;
  for (const PackageFile& file : files) {
    // The theme is decided on the full list, before installer files are dropped below.
    if (file.m_strFileName.toLower() == kRoloSetup) product.m_nTheme = 2;
  }

  if (extras != nullptr) {
    // Each extra entry walks the remaining files from the front: installer files met on the way
    // are erased, and when the entry's product type matches the record's it is applied to the next
    // file, which moves to the record; an entry that does not apply to all stops after one file,
    // and with a mismatched type the walk only erases installer files.
    for (const PackageExtraEntry& line : *extras) {
      auto it = files.begin();
      while (it != files.end()) {
        if (IsInstallerFile(*it)) {
          it = files.erase(it);
          continue;
        }
        if (line.m_nProductType != product.m_nType) {
          ++it;
          continue;
        }
        line.ApplyTo(*it);
        AddToSums(product, *it);
        // The iterator is advanced before the splice, since afterwards the taken node belongs to
        // the record's list.
        const auto taken = it++;
        product.m_listFile.splice(product.m_listFile.end(), files, taken);
        if (!line.AppliesToAll()) break;
      }
    }
  }
  // Files no extra entry took, installer files included when no walk passed them, get
  // SetUncataloguedValues and count in all three sums, then follow the taken ones.
  for (PackageFile& file : files) {
    SetUncataloguedValues(file);
    AddToAllSums(product, file);
  }
  product.m_listFile.splice(product.m_listFile.end(), files);
}

void MergePair(ProductRecord& first, const ProductRecord& second) {
  // first is locked before second, and both stay locked while totals and files are combined.
  auto lockFirst = first.Lock();
  auto lockSecond = second.Lock();
  if (second.m_bDescMissing) first.m_bDescMissing = 1;
  // Versions take the higher value, counts and totals add up, either record's missing-description
  // or autostart flag sets first's, and the unit code comes from second.
  first.m_nMapVersion = std::max(first.m_nMapVersion.load(), second.m_nMapVersion.load());
  first.m_nCameraVersion = std::max(first.m_nCameraVersion.load(), second.m_nCameraVersion.load());
  first.m_strUnitCode = second.m_strUnitCode;
  first.m_nCopyCount += second.m_nCopyCount;
  first.m_nDownloadTotal += second.m_nDownloadTotal;
  first.m_nCopyTotal += second.m_nCopyTotal;
  first.m_nResumeBytes += second.m_nResumeBytes;
  if (second.m_bAutoStartInstaller) first.m_bAutoStartInstaller = 1;
  // Files are copied, so second keeps its list; each copy counts in all three of first's sums
  // regardless of its flags.
  for (const PackageFile& file : second.m_listFile) {
    AddToAllSums(first, file);
    first.m_listFile.push_back(file);
  }
}

}  // namespace

std::int64_t ParseInfSize(const QString& text) {
  if (text.contains(u'-')) {
    QString digits = text;
    digits.remove(u'-');
    // Every '-' is removed and the rest taken from 2^32, so "-5" gives 4294967291 and "1-2" gives
    // 2^32 - 12.
    return (std::int64_t(1) << 32) - NumberText::LeadingInt64(digits);
  }
  return NumberText::LeadingInt64(text);
}

void AddInfKeyValue(ProductInfo* info, const QString& key, const QString& value) {
  if (info != nullptr) info->m_listKeyValue.push_back({key, value});
}

QString FindInfValue(const ProductInfo* info, const QString& key) {
  if (info == nullptr) return {};
  for (const InfKeyValue& kv : info->m_listKeyValue) {
    // A stored key matches when it contains key and the earliest pair wins, so a stored
    // MY_PACKAGE_TYPE read before PACKAGE_TYPE answers a search for PACKAGE_TYPE.
    if (kv.m_strKey.contains(key)) return kv.m_strValue;
  }
  return {};
}

QString ExpandInfValue(const ProductInfo* info, const QString& value, int flag) {
  const QString text = value.trimmed();
  if (!text.contains(u'$')) return text;
  // Each segment is looked up as a key: for $USERID$/maps the segments are empty, USERID and
  // /maps; the leading empty one is skipped, USERID becomes its value with flag 1 or vanishes with
  // any other flag, and /maps, not a key, is kept.
  const QStringList segments = text.split(u'$');
  QString out;
  for (qsizetype i = 0; i < segments.size(); ++i) {
    const QString& segment = segments.at(i);
    if (segment.isEmpty()) {
      if (i == 0) continue;
      // An empty segment after the first ends the expansion, so a$$b gives a.
      break;
    }
    const InfKeyValue* found = nullptr;
    if (info != nullptr) {
      for (const InfKeyValue& kv : info->m_listKeyValue) {
        // Keys must match exactly here, unlike FindInfValue.
        if (kv.m_strKey == segment) {
          found = &kv;
          break;
        }
      }
    }
    if (found == nullptr) {
      out += segment;
    } else if (flag == 1) {
      out += found->m_strValue;
    }
  }
  return out;
}

BOOL ParseFileInfoInf(ProductInfo* info, const QByteArray& body, const ServerSettings& bounds) {
  if (info == nullptr) return FALSE;
  info->m_listFile.clear();
  info->m_listKeyValue.clear();
  info->m_strRootUrl.clear();
  info->m_strError.clear();
  // One ProductInfo serves every product, so earlier results are cleared first; the caller's user
  // id and password are then seeded as the first pairs so lines can refer to $USERID$ and
  // $PASSWORD$.
  AddInfKeyValue(info, QStringLiteral("USERID"), info->m_strUserId);
  AddInfKeyValue(info, QStringLiteral("PASSWORD"), info->m_strPassword);
  // The bound applies to the raw body before any decoding.
  if (body.size() > bounds.descriptionMaxBytes) {
    info->m_strError = QStringLiteral("larger than a description may be");
    qCWarning(lcProductInf) << "description refused:" << info->m_strError;
    return FALSE;
  }

  Parser parser(*info, bounds.descriptionMaxSections);
  // Lines are taken one at a time from the decoded text: a large
  // description is never held as a list of lines besides.
  const qsizetype zero = body.indexOf('\0');
  // Everything from the first NUL byte on is ignored; the rest is decoded from the Korean code
  // page.
  const QString text = TextCodec::FromCp949(zero >= 0 ? body.left(zero) : body);
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    // Trimming each line also drops the CR of CRLF endings.
    const QString line = QStringView(text).mid(start, end - start).trimmed().toString();
    start = end + 1;
    if (line.isEmpty()) continue;
    // A line containing "# END" stops reading before it reaches the parser.
    if (line.contains(QLatin1String("# END"))) break;
    if (!parser.Feed(line)) {
      qCWarning(lcProductInf) << "description refused:" << info->m_strError;
      // A refused description keeps no files, but pairs read before the refusal stay in
      // m_listKeyValue.
      info->m_listFile.clear();
      return FALSE;
    }
  }
  // A body with none of the description keys, such as an error page, is refused even though no
  // line failed.
  if (!parser.SawDescriptionKey()) {
    info->m_strError = QStringLiteral("not a description: none of its keys");
    qCWarning(lcProductInf) << "description refused:" << info->m_strError;
    info->m_listFile.clear();
    return FALSE;
  }
  return TRUE;
}

BOOL FetchFileInfoInf(ProductInfo* info, const QString& urlFolder, const QString& fileName,
                      const ServerSettings& settings, const std::atomic<int>* stop) {
  if (info == nullptr) return FALSE;
  info->m_listFile.clear();
  const QString folder = urlFolder.trimmed();
  // The folder must be an allowed address and the name a bare file name before any request is
  // made.
  if (folder.isEmpty() || !ServerNames::IsAllowedAddress(folder) || !ServerNames::IsBareFileName(fileName)) {
    info->m_strError = QStringLiteral("no usable description address");
    return FALSE;
  }
  // The folder is passed through WithScheme and split into host, path and TLS flag; the flag picks
  // port 443 or 80 below.
  const ServerText::Address address = ServerText::SplitAddress(ServerNames::WithScheme(folder));
  CWebPOST client;
  client.SetCallerStop(stop);
  // A longer reply ends its transfer at the bound and reads as none.
  client.SetReplyLimit(settings.descriptionMaxBytes);
  if (!settings.extraCaFile.isEmpty()) client.SetExtraCaFile(settings.extraCaFile);
  WebBuffer reply;
  QString path = address.path;
  // A path without a trailing slash gets one, so folder path /inf and A.inf request /inf/A.inf.
  if (!path.endsWith(u'/')) path += u'/';
  if (!client.Request(address.host, path + fileName, &reply, address.tls ? 443 : 80, QStringLiteral("GET"),
                      address.tls ? TRUE : FALSE)) {
    qCDebug(lcProductInf) << "FetchFileInfoInf() - request failed:" << fileName;
    info->m_strError = QStringLiteral("request failed");
    return FALSE;
  }
  // Parsing uses the same settings, so the size bound is checked again on the body.
  return ParseFileInfoInf(info, reply.data, settings);
}

BOOL ReadProductInf(ProductInfo* info, const std::atomic<int>* stop, ProductList* list,
                    const std::list<PackageExtraEntry>* extras, const ServerSettings& settings) {
  if (info == nullptr || list == nullptr || list->empty()) return FALSE;
  for (ProductRecord& product : *list) {
    // A stop value of 1 ends the reading before the next product, with earlier products already
    // completed.
    if (stop != nullptr && stop->load() == 1) return FALSE;
    QString base;
    QString code;
    {
      auto lock = product.Lock();
      base = product.m_strInfBaseUrl;
      code = product.m_strProductCode;
    }
    if (!FetchFileInfoInf(info, base, code + QStringLiteral(".inf"), settings, stop)) {
      qCDebug(lcProductInf) << "ReadProductInf() - no description for" << code << info->m_strError;
      {
        // No files and no sums: what an earlier reading left would be
        // merged a second time.
        auto lock = product.Lock();
        product.m_bDescMissing = 1;
        product.m_listFile.clear();
        product.m_nMinimalSize = 0;
        product.m_nGradeSize = 0;
        product.m_nFullSize = 0;
      }
      // A stop that ended the request ends the reading here.
      if (stop != nullptr && stop->load() == 1) return FALSE;
      continue;
    }
    CompleteProduct(product, *info, extras);
  }
  // Each record of pair kind 1 merges the first kind-2 record with the same car name whose product
  // code equals its pair code; the kind-2 record stays in the list.
  for (ProductRecord& first : *list) {
    if (first.m_nPairKind != 1) continue;
    for (ProductRecord& second : *list) {
      if (&second == &first || second.m_nPairKind != 2) continue;
      if (second.m_strCarName != first.m_strCarName || second.m_strProductCode != first.m_strPairCode) continue;
      MergePair(first, second);
      break;
    }
  }
  // TRUE even when some descriptions were missing; those records carry m_bDescMissing.
  return TRUE;
}
