/*
 * Produces the special archives by way of ZipFixtures. Each function builds an ordinary archive
 * with names in windows-949, then alters it or wraps it. The adjusted self-extracting form goes
 * through files in a temporary folder.
 */
#include "testing/PackageVariants.h"

#include <QTemporaryDir>

#include "platform/TextCodec.h"
#include "testing/fixtures/ZipFixtures.h"

namespace PackageVariants {

using ZipFixtures::ArchiveOptions;
using ZipFixtures::Entry;

QByteArray SelfExtracting(const QMap<QString, QByteArray>& files, SelfExtractForm form) {
  QList<Entry> entries;
  // QMap iterates in key order, so entries are sorted by name.
  for (auto it = files.begin(); it != files.end(); ++it) entries << Entry(TextCodec::ToCp949(it.key()), it.value());
  const QByteArray archive = ZipFixtures::BuildArchive(entries);
  // The 1400 stub bytes go in front without touching the archive's offsets.
  if (form == SelfExtractForm::kStubInFront) return ZipFixtures::StubBytes(1400) + archive;

  QTemporaryDir work;
  if (!work.isValid()) return {};
  const QString zip = work.filePath(QStringLiteral("piece.zip"));
  const QString exe = work.filePath(QStringLiteral("piece.exe"));
  if (!ZipFixtures::WriteFile(zip, archive) || !ZipFixtures::MakeSelfExtracting(zip, exe, true)) return {};
  return ZipFixtures::ReadFile(exe);
}

QByteArray Zip64Archive(const QString& fileName, const QByteArray& content) {
  return ZipFixtures::BuildArchive({Entry(TextCodec::ToCp949(fileName), content)}, ArchiveOptions(true));
}

QByteArray DamagedArchive(const QString& fileName, const QByteArray& content, Damage damage) {
  const QByteArray name = TextCodec::ToCp949(fileName);
  if (damage == Damage::kRecordedCrc) {
    // Derived from the size: 10 bytes of content record 0xFFFFFFF5.
    const quint32 wrong = ~quint32(0) ^ quint32(content.size());
    return ZipFixtures::BuildArchive({Entry(name, content).RecordedCrc(wrong)});
  }
  QByteArray archive = ZipFixtures::BuildArchive({Entry(name, content)});
  switch (damage) {
    case Damage::kEndRecordCut:
      archive.chop(12);
      break;
    case Damage::kCentralDirectory: {
      // The first central-directory signature becomes "XXXX"; an archive without one is returned
      // unchanged.
      const qint64 cd = ZipFixtures::FindSignature(archive, QByteArray("PK\x01\x02", 4));
      if (cd >= 0) archive.replace(qsizetype(cd), 4, QByteArray("XXXX"));
      break;
    }
    case Damage::kEntryData: {
      const qint64 data = ZipFixtures::FirstEntryDataOffset(archive);
      const qint64 cd = ZipFixtures::FindSignature(archive, QByteArray("PK\x01\x02", 4));
      // 0xFF opens a deflate block of the reserved type: never valid data.
      for (qint64 i = data; i >= 0 && i < cd && i < data + 64; ++i) archive[qsizetype(i)] = char(0xFF);
      break;
    }
    case Damage::kRecordedCrc:
      break;
  }
  return archive;
}

}  // namespace PackageVariants
