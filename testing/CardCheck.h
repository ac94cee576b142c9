#pragma once
// Checks of a card after an update job against the sample catalogue the
// reference servers served: every package file the job took on is on the
// card at the served size and CRC-32 (a folder package as its archive's
// entries), and the card's version file names the product and is complete.
// Shared by the job tests and the program's flow tests.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "testing/PackageBuilder.h"

class ProductRecord;
struct SampleProduct;
struct StorageDrive;

namespace card_check {

// The installed bytes of a served package file: the plain file, or the
// file taken out of its archive parts (scratch is a folder of the caller's,
// emptied first). Empty when it cannot be read.
QByteArray ServedFile(const PackageBuilder::BuiltPackage& built, const QString& scratch);

// Folder packages: the card holds these extracted folders of the archive
// instead of the file ("" = every entry); none for an ordinary file.
QStringList FolderPackageFolders(const QString& fileName);

struct Result {
  QStringList problems;  // one line per file that is missing or differs
  int checked = 0;       // files (or folder entries) found equal
};

// Every file of served that the product's plan took on (state not "not
// planned"), on drive as CUtilManager places it: size and CRC-32 of a plain
// file, the entries of a folder package byte for byte.
Result PackageFiles(const SampleProduct& served, const ProductRecord& product, const StorageDrive& drive,
                    const QString& scratch);

// The card's version file of the product: found, naming the product, with
// the complete flag set and a line for every file of the product at its
// server version. Problems, empty when all hold.
QStringList VersionFile(const ProductRecord& product, const StorageDrive& drive);

}  // namespace card_check
