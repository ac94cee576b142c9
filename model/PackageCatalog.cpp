/*
 * Reads the package catalogue into two lists and copies catalogue values onto package files.
 * LoadPackageInfo decodes each line from windows-949 and splits it at '|'; lines before the first
 * "##" line become PackageEntry records, lines after it PackageExtraEntry records. ApplyTo gives a
 * file a matched block-2 line's values, and SetUncataloguedValues gives fixed values when no line
 * matched.
 */
#include "model/PackageCatalog.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include "model/PackageFile.h"
#include "platform/NumberText.h"
#include "platform/TextCodec.h"

void PackageExtraEntry::ApplyTo(PackageFile& file) const {
  file.m_strCaption = m_strCaption;
  file.m_nCatalogField1 = m_nCatalogField1;
  file.m_nCatalogField2 = m_nCatalogField2;
  file.m_bAlways = m_bAlways;
  file.m_bMinimalSet = m_bMinimalSet;
  file.m_nGrade = m_nGrade;
  file.m_bFullSet = m_bFullSet;
}

void SetUncataloguedValues(PackageFile& file) {
  file.m_strCaption = QStringLiteral("알수없음");
  file.m_nCatalogField1 = 255;
  file.m_bAlways = 1;
  file.m_nCatalogField2 = 1;
  file.m_bMinimalSet = 1;
  file.m_nGrade = 1;
  file.m_bFullSet = 1;
}

BOOL LoadPackageInfo(std::list<PackageEntry>& entries, std::list<PackageExtraEntry>& extras,
                     const QString& path) {
  entries.clear();
  extras.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return FALSE;
  const QByteArray bytes = file.readAll();

  QList<QByteArray> lines = bytes.split('\n');
  // Text ending in a break splits into a trailing empty element: "1|5|A\n" gives "1|5|A" and "",
  // which would otherwise add an empty block-1 entry.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // text after the last break
  bool firstBlock = true;
  for (QByteArray line : lines) {
    // Drops the '\r' of "\r\n" endings; field 8, the caption, is not trimmed and would keep it.
    if (line.endsWith('\r')) line.chop(1);
    const QStringList fields = TextCodec::FromCp949(line).split(u'|');
    // Fields past the line's end read as empty, so short lines need no size check.
    auto field = [&fields](int i) { return i < fields.size() ? fields.at(i) : QString(); };
    if (firstBlock) {
      if (field(0) == u"##") {
        firstBlock = false;
        continue;
      }
      PackageEntry entry;
      entry.m_cKind = line.isEmpty() || line.startsWith('|') ? 0 : line.at(0);
      entry.m_nNumber = NumberText::LeadingInt32(field(1));
      entry.m_strText = field(2).trimmed();
      entries.push_back(entry);
      continue;
    }
    // Block-2 lines without a pattern, blank lines among them, are skipped.
    if (field(7).isEmpty()) continue;
    PackageExtraEntry extra;
    extra.m_nProductType = NumberText::LeadingInt32(field(0));
    extra.m_nCatalogField1 = NumberText::LeadingInt32(field(1));
    extra.m_nCatalogField2 = NumberText::LeadingInt32(field(2));
    extra.m_bAlways = NumberText::LeadingInt32(field(3));
    extra.m_bMinimalSet = NumberText::LeadingInt32(field(4));
    extra.m_nGrade = NumberText::LeadingInt32(field(5));
    extra.m_bFullSet = NumberText::LeadingInt32(field(6));
    extra.m_strPattern = field(7);
    extra.m_strCaption = field(8);
    extras.push_back(extra);
  }
  return TRUE;
}
