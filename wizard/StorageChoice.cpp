/*
 * Turns the drive map into the storage list's rows and back, and checks whether a place holds a
 * product's files. RowText builds each drive's row, and BuildRows and ChooseRow use it. DriveOfRow
 * maps a row back to a drive by its first character. ShortRowText shortens a row for drawing, with
 * MountPointStart finding where the path begins. CheckFiles compares a version file's lines with
 * the product's package files. NewestMapPresent runs it for a card or the PC folder and adds
 * PcHeaderIsNewest's header test there, while PackageReady runs it for the PC folder alone.
 */
#include "wizard/StorageChoice.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>

#include <cstdint>

#include "engine/CardPath.h"
#include "engine/ProductPaths.h"
#include "engine/UtilManager.h"
#include "platform/SafePath.h"
#include "platform/TextCodec.h"

namespace storage_choice {

QString RowText(const StorageDrive& drive) {
  // The shift truncates to whole MB: 15,518,720 KB gives 15,155 MB, which is above 1024, so the
  // row shows 15155/1024 = "14.8 GBytes".
  const std::uint32_t mb = drive.m_nTotalKB >> 10;
  const QChar letter = drive.Letter();
  QString text;
  // The thresholds are strict, so exactly 1024 MB shows as "1024.0 MBytes" rather than 1.0 GBytes.
  if (mb > 1048576u)
    text = QStringLiteral("%1: 드라이브 (%2 TBytes)").arg(letter).arg(double(mb) / 1048576.0, 4, 'f', 1);
  else if (mb > 1024u)
    text = QStringLiteral("%1: 드라이브 (%2 GBytes)").arg(letter).arg(double(mb) / 1024.0, 4, 'f', 1);
  else
    text = QStringLiteral("%1: 드라이브 (%2 MBytes)").arg(letter).arg(double(mb), 4, 'f', 1);
  if (!drive.m_strVolumeLabel.isEmpty()) text += QStringLiteral(" [%1]").arg(drive.m_strVolumeLabel);
  QString mountPoint = drive.m_strRootPath;
  // A trailing slash is dropped, except on "/" alone, so the row still ends in a path beginning
  // with "/" that MountPointStart can find.
  if (mountPoint.size() > 1 && mountPoint.endsWith(u'/')) mountPoint.chop(1);
  if (!mountPoint.isEmpty()) text += u' ' + mountPoint;
  return text;
}

namespace {

// Where the mount point begins in a row of RowText: the "/" after the
// size's ")" and, when there is one, the label's "]". -1 when the row has
// none.
int MountPointStart(const QString& row) {
  // The first ")" is the size's, because nothing before it in a RowText row contains one.
  int from = row.indexOf(u')');
  if (from < 0) return -1;
  ++from;
  // A label is skipped up to the first "] /" after it, so a "]" inside the label that is not
  // followed by " /" does not end the search early.
  if (QStringView(row).mid(from).startsWith(u" [")) {
    const int close = int(row.indexOf(QStringLiteral("] /"), from));
    if (close < 0) return -1;
    from = close + 1;
  }
  // The result is the index of the "/" itself, one past the space before it.
  return QStringView(row).mid(from).startsWith(u" /") ? from + 1 : -1;
}

}  // namespace

QString ShortRowText(const QString& row, const QFontMetrics& metrics, int room) {
  if (metrics.horizontalAdvance(row) <= room) return row;
  const int start = MountPointStart(row);
  if (start < 0) return metrics.elidedText(row, Qt::ElideRight, room);
  const QString head = row.left(start);
  const QString path = row.mid(start);
  // The space left for the path may be zero or negative when the head alone overflows. Both tests
  // below then fail, and the whole row is cut at its end.
  const int left = room - metrics.horizontalAdvance(head);
  const QString ellipsis(QChar(0x2026));
  // The last folder whole, then as much of the start as fits before it.
  const int slash = int(path.lastIndexOf(u'/'));
  // last keeps its leading slash ("/MAPCARD"). The test slash > 0 needs a folder below the root,
  // because the path always starts with "/".
  const QString last = path.mid(slash);
  if (slash > 0 && metrics.horizontalAdvance(ellipsis + last) <= left) {
    int keep = 0;
    while (keep + 1 < slash && metrics.horizontalAdvance(path.left(keep + 1) + ellipsis + last) <= left) ++keep;
    // Backs off one unit when the prefix would end in half of a surrogate pair, so "…" never
    // splits a character.
    if (keep > 0 && path.at(keep - 1).isHighSurrogate()) --keep;
    return head + path.left(keep) + ellipsis + last;
  }
  // Not even the last folder: as much of the end as fits.
  const QString end = metrics.elidedText(path, Qt::ElideLeft, left);
  // A result of at most one character is only "…" or nothing, so the whole row is cut at its end
  // instead.
  if (end.size() > 1) return head + end;
  return metrics.elidedText(row, Qt::ElideRight, room);
}

QStringList BuildRows(const DriveMap& drives, bool hardDiskOnly) {
  // The hard-disk row always comes first, and drive rows follow in the map order that DriveAt
  // counts.
  QStringList rows{kHardDiskRow};
  if (hardDiskOnly) return rows;
  for (const auto& entry : drives) rows << RowText(entry.second);
  return rows;
}

QString ChooseRow(const DriveMap& drives, const StorageDrive* current, const QString& productCode) {
  // With drives present, the result is always some drive's row and never kHardDiskRow.
  if (drives.empty()) return kHardDiskRow;
  QString chosen;
  bool first = true;
  for (const auto& [key, drive] : drives) {
    const bool byCurrent = current != nullptr && drive.Letter() == current->Letter();
    const bool byProduct = current == nullptr && !productCode.isEmpty() && drive.m_strProductName == productCode;
    // Later matches overwrite earlier ones, so among several matching drives the last in map order
    // wins. The product code is consulted only when there is no current drive.
    if (first || byCurrent || byProduct) chosen = RowText(drive);
    first = false;
  }
  return chosen;
}

StorageDrive* DriveOfRow(DriveMap& drives, const QString& row) {
  if (row.isEmpty() || row == kHardDiskRow) return nullptr;
  for (auto& entry : drives)
    if (entry.second.Letter() == row.at(0)) return &entry.second;
  return nullptr;
}

StorageDrive* DriveAt(DriveMap& drives, int index) {
  if (index < 0) return nullptr;
  for (auto& entry : drives)
    if (index-- == 0) return &entry.second;
  return nullptr;
}

bool IsTolerantlyMissing(const QString& fileName) {
  static const QStringList kNames{QStringLiteral("HTML.exe"), QStringLiteral("IMAGE.exe"),
                                  QStringLiteral("SPOT.exe"), QStringLiteral("MAP.exe")};
  return kNames.contains(fileName, Qt::CaseInsensitive);
}

FilesCheck CheckFiles(const QString& verFilePath, const ProductRecord& product, const QString& baseFolder,
                      QString* header) {
  QFile file(verFilePath);
  // An unreadable file is reported apart from Wrong, and header is left untouched.
  if (!file.open(QIODevice::ReadOnly)) return FilesCheck::NoVerFile;
  const QString text = TextCodec::FromCp949(file.readAll());
  QStringList lines = text.split(QLatin1Char('\n'));
  // The header is trimmed and capped at 255 characters, and the remaining lines are entries.
  if (header != nullptr) *header = lines.isEmpty() ? QString() : lines.first().trimmed().left(255);
  if (!lines.isEmpty()) lines.removeFirst();

  struct Listed {
    QString folder;
    QString name;
    std::int64_t size;
  };
  std::vector<Listed> files;
  {
    // The package list is copied under the product's lock, which is released at the block's end,
    // before the disk lookups below.
    const auto lock = product.Lock();
    for (const PackageFile& f : product.m_listFile) files.push_back({f.m_strFolder, f.m_strFileName, f.DownloadSize()});
  }

  // Fields after the second are not read. Lines that match no package file are not checked at all.
  for (QString line : lines) {
    line.remove(QLatin1Char('\r'));
    if (line.isEmpty()) continue;
    const QStringList fields = line.split(QLatin1Char('|'));
    if (fields.size() < 2) continue;
    const QString folder = fields.at(0);
    const QString name = fields.at(1);
    if (folder == QStringLiteral("*")) continue;
    for (const Listed& f : files) {
      if (f.folder.compare(folder, Qt::CaseInsensitive) != 0 || f.name.compare(name, Qt::CaseInsensitive) != 0)
        continue;
      // Each component matched without case where the exact one is missing
      // (cards are FAT file systems).
      QString path;
      const PathLookup found =
          CardPath::Look(baseFolder, folder.isEmpty() ? name : folder + QLatin1Char('/') + name, &path);
      if (found == PathLookup::kRefused) return FilesCheck::Wrong;  // a name that leaves the folder
      const QFileInfo info(path);
      if (found == PathLookup::kFound && info.exists()) {
        // A directory or a size differing from the download size fails, while a missing file fails
        // unless it is one of the tolerated names.
        if (!info.isFile() || info.size() != f.size) return FilesCheck::Wrong;
      } else if (!IsTolerantlyMissing(name)) {
        return FilesCheck::Wrong;
      }
    }
  }
  // The result is also Complete when no line matched any package file.
  return FilesCheck::Complete;
}

bool PcHeaderIsNewest(const QString& header, const ProductRecord& product) {
  const QStringList f = header.split(QLatin1Char('|'));
  // Fields 0, 4, 5 and 6 are not compared. Field 3 must equal the code exactly, with case.
  if (f.size() < 8) return false;
  bool ok1 = false;
  bool ok2 = false;
  const int v1 = f.at(1).trimmed().toInt(&ok1);
  const int v2 = f.at(2).trimmed().toInt(&ok2);
  return ok1 && ok2 && v1 == product.m_nMapVersion && v2 == product.m_nCameraVersion &&
         f.at(3) == product.m_strProductCode && f.at(7).trimmed() == QStringLiteral("1");
}

bool NewestMapPresent(const ProductRecord& product, const StorageDrive* drive, const QString& dataPath) {
  const QString code = product.m_strProductCode;
  // A code that is not a safe relative path is rejected before it is used to build a folder path.
  if (code.isEmpty() || !SafePath::IsSafeRelative(code)) return false;
  if (drive != nullptr) {
    // For a card, the versions, product name and completion flag come from the drive record, and
    // any active job of the product fails the test.
    if (drive->m_nMapVersion != product.m_nMapVersion || drive->m_nCameraVersion != product.m_nCameraVersion ||
        drive->m_strProductName != code || drive->m_nComplete != 1 || product.m_bJobActive != 0)
      return false;
    // The card's version file lies where the copy wrote it (the card
    // folder, or the folder the unit's line keeps it in).
    const QString verFile = CUtilManager::FindCardVerFile(drive, &product);
    if (verFile.isEmpty()) return false;
    return CheckFiles(verFile, product, drive->m_strCardFolder) == FilesCheck::Complete;
  }
  const QString base = ProductPaths::Folder(dataPath, code);
  QString header;
  // Only the PC branch tests the header, which CheckFiles fills in.
  if (CheckFiles(ProductPaths::VerFilePath(base, code), product, base, &header) != FilesCheck::Complete) return false;
  return PcHeaderIsNewest(header, product);
}

bool PackageReady(const ProductRecord& product, const QString& dataPath) {
  const QString code = product.m_strProductCode;
  if (code.isEmpty() || !SafePath::IsSafeRelative(code)) return false;
  const QString base = ProductPaths::Folder(dataPath, code);
  // The same file check as NewestMapPresent's PC branch, without the header test.
  return CheckFiles(ProductPaths::VerFilePath(base, code), product, base) == FilesCheck::Complete;
}

}  // namespace storage_choice
