#pragma once
// The package catalogue "Info/PackageInfo.txt": the map packages the program
// knows (block 1) and, per product type, how the files of a package are
// classed for the install options (block 2, after the line "##").
// Plain values and functions that keep nothing: any thread, each list on one
// thread at a time. The frame loads the catalogue on the GUI thread; a member
// refresh takes a copy of the second block to its worker, where the
// description reader applies it to that worker's own product list.
#include <QString>
#include <cstdint>
#include <list>

#include "platform/WinTypes.h"

struct PackageFile;

// Block 1: "kind|number|text".
struct PackageEntry {
  char m_cKind = 0;            // first character of field 0 ('1', '2' or '8'); 0 when empty
  std::int32_t m_nNumber = 0;
  QString m_strText;           // trimmed
};

// Block 2: "type|field1|field2|always|minimal|grade|full|pattern|caption".
struct PackageExtraEntry {
  QString m_strPattern;        // "*": every remaining file of the package; otherwise one file
  QString m_strCaption;
  std::int32_t m_nProductType = 0;
  std::int32_t m_nCatalogField1 = 0;
  std::int32_t m_nCatalogField2 = 0;
  std::int32_t m_bAlways = 0;
  std::int32_t m_bMinimalSet = 0;
  std::int32_t m_nGrade = 0;
  std::int32_t m_bFullSet = 0;

  bool AppliesToAll() const { return m_strPattern.contains(u'*'); }
  // Gives the file this line's caption and catalogue values.
  void ApplyTo(PackageFile& file) const;
};

// Values of a file that no catalogue line matched.
void SetUncataloguedValues(PackageFile& file);

// Reads the catalogue (windows-949 text, lines ending in "\r\n" or "\n").
// Both lists are emptied first. FALSE when the file cannot be opened.
BOOL LoadPackageInfo(std::list<PackageEntry>& entries, std::list<PackageExtraEntry>& extras,
                     const QString& path);
