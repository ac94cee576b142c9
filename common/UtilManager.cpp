/*
 * Gives CUtilHelpers its file, folder and text helpers, plus two free functions for sleeping and
 * path trimming. The deleting helpers read an entry's own status with symlink_status, so a link is
 * removed as a link and never followed, and they add owner permissions before removing.
 * DeleteProductFolders lists sub-folders through FindEntries and asks CheckVerFileName, which
 * reads the first line of a ".ver" file and takes header field 3 through GetDelimitedField,
 * whether to hand each one to DeleteFolderTree. Both NextToken overloads share one template. No
 * call keeps state for a later one.
 */
#include "common/UtilManager.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/DirList.h"
#include "platform/NativeName.h"
#include "platform/Process.h"
#include "platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

// The length is passed explicitly, so the std::string holds exactly local.size() bytes, including
// any zero bytes.
fs::path ToFsPath(const QString& path) {
  const QByteArray local = NativeName::Encode(path);
  return fs::path(std::string(local.constData(), static_cast<size_t>(local.size())));
}

// Removes trailing "/" so that a path naming a symbolic link is not resolved
// through it ("link/" names the target, "link" the link).
QString WithoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// perm_options::add keeps every existing bit and only sets owner_write plus extra. Errors are
// dropped, so a failed change shows only when the following remove fails.
void AddOwnerWrite(const fs::path& p, fs::perms extra = fs::perms::none) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_write | extra, fs::perm_options::add, ec);
}

// Works recursively. A link is unlinked. Any other non-folder is made writable and removed. A
// folder gets owner read, write and search first, then its entries go, then the folder itself.
// Anything that cannot be removed stays, and the parent's final remove then fails silently.
void DeleteTree(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found) return;
  if (st.type() == fs::file_type::symlink) {
    fs::remove(p, ec);  // the link itself, never what it points to
    return;
  }
  if (st.type() != fs::file_type::directory) {
    AddOwnerWrite(p);
    fs::remove(p, ec);
    return;
  }
  // A folder without write or search permission cannot be emptied.
  AddOwnerWrite(p, fs::perms::owner_read | fs::perms::owner_exec);
  // The entries are collected before any is deleted, so the folder does not change while the
  // iterator walks it. An iteration error stops the collecting, and only what was collected is
  // deleted.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) DeleteTree(entry);
  fs::remove(p, ec);
}

// Returns an empty array when the file cannot be opened. A first line longer than the read limit
// is cut. Trailing CR and LF are dropped, so "a|b\r\n" gives "a|b".
QByteArray ReadFirstLine(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray line = f.readLine(64 * 1024);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return line;
}

// Trace for "a,b" with ",": cursor 0 gives "a" and cursor 2, then "b" and cursor 3, then FALSE
// with out untouched. "a," yields only "a", because the cursor lands on size(). An empty delimiter
// returns the whole rest.
template <typename Text>
BOOL NextTokenImpl(const Text& text, qsizetype& cursor, const Text& delimiter, Text& out) {
  if (cursor < 0 || cursor >= text.size()) return FALSE;
  const qsizetype found = delimiter.isEmpty() ? -1 : text.indexOf(delimiter, cursor);
  if (found < 0) {
    out = text.mid(cursor);
    cursor = text.size();
  } else {
    out = text.mid(cursor, found - cursor);
    cursor = found + delimiter.size();
  }
  return TRUE;
}

// File kinds that only Windows runs; on this system they are never handed
// to the desktop to "open".
bool IsForeignProgram(const QString& path) {
  // QFileInfo::suffix is the text after the last dot, and the comparison ignores case, so
  // "setup.EXE" matches.
  static const char* const kSuffixes[] = {"exe", "com", "bat", "cmd", "msi",
                                          "scr", "pif", "desktop"};
  const QString suffix = QFileInfo(path).suffix();
  for (const char* s : kSuffixes) {
    if (suffix.compare(QLatin1String(s), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

// Backslashes become "/" before the empty check. The result comes from is_directory, not
// create_directories, so an existing folder gives TRUE and a path naming an existing file gives
// FALSE.
BOOL CUtilHelpers::CreateFolderPath(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (p.isEmpty()) return FALSE;
  const fs::path fp = ToFsPath(p);
  std::error_code ec;
  fs::create_directories(fp, ec);
  return fs::is_directory(fp, ec) ? TRUE : FALSE;
}

void CUtilHelpers::DeleteFolderTree(const QString& folder) {
  const QString p = WithoutTrailingSlash(folder);
  if (p.isEmpty()) return;
  const fs::path fp = ToFsPath(p);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(fp, ec);
  if (ec) return;
  if (st.type() == fs::file_type::symlink) {
    fs::remove(fp, ec);
    return;
  }
  if (st.type() != fs::file_type::directory) return;
  // weakly_canonical resolves "." and ".." and links, so "/tmp/.." is seen as "/" and refused. A
  // path that cannot be resolved is left alone.
  const fs::path canonical = fs::weakly_canonical(fp, ec);
  if (ec || canonical == canonical.root_path()) return;
  DeleteTree(fp);
}

void CUtilHelpers::DeleteProductFolders(const QString& folder) {
  const QString base = WithoutTrailingSlash(folder);
  // Real folders only: a symbolic link is never taken for a download folder.
  for (const QString& name : FindEntries(base, QStringLiteral("*.*"), EntryFilter::Dirs)) {
    const QString sub = base + QLatin1Char('/') + name;
    if (CheckVerFileName(sub)) DeleteFolderTree(sub);
  }
}

// Example: header "A|B|C|KV2|x" has field 3 "KV2". A ".ver" path of "/d/KV2_1/KV2.ver" contains
// it, so the result is TRUE. The match is case-sensitive and covers the whole path, folders
// included. The file checked is the first name FindEntries returns.
BOOL CUtilHelpers::CheckVerFileName(const QString& folder) {
  const QString base = WithoutTrailingSlash(folder);
  const QStringList vers = FindEntries(base, QStringLiteral("*.ver"), EntryFilter::Files);
  if (vers.isEmpty()) return FALSE;
  const QString verPath = base + QLatin1Char('/') + vers.first();
  const QString header = TextCodec::FromCp949(ReadFirstLine(verPath));
  if (header.isEmpty()) return FALSE;
  QString product;
  if (!GetDelimitedField(product, header, 3, QStringLiteral("|")) || product.isEmpty()) {
    return FALSE;
  }
  return verPath.contains(product, Qt::CaseSensitive) ? TRUE : FALSE;
}

void CUtilHelpers::DeleteFileForce(const QString& file) {
  const QString p = WithoutTrailingSlash(file);
  if (p.isEmpty()) return;
  const fs::path fp = ToFsPath(p);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(fp, ec);
  // Folders and missing paths are left alone.
  if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::directory) {
    return;
  }
  // fs::permissions follows links, so for a link it would change the target. That is why only the
  // link is removed here.
  if (st.type() != fs::file_type::symlink) AddOwnerWrite(fp);
  fs::remove(fp, ec);
}

// Trace: sizeKb 3145728 steps to "M" (3072) and then "G" (3.0), giving "3.0 GB". With largestUnit
// "M" it stops at "3072.0 MB". 1024 stays "1024.0 KB", because the test is strict. 0 gives "0".
// Once the unit is "T", the loop breaks, whatever the value.
QString CUtilHelpers::FormatSizeText(quint64 sizeKb, const QString& largestUnit) {
  double value = static_cast<double>(sizeKb);
  QString unit;
  while (value > 1024) {
    if (unit == QLatin1String("T")) break;
    if (unit.isEmpty()) {
      unit = QStringLiteral("M");
    } else if (unit == QLatin1String("M")) {
      unit = QStringLiteral("G");
    } else {
      unit = QStringLiteral("T");
    }
    value /= 1024;
    if (unit == largestUnit) break;
  }
  if (unit.isEmpty()) unit = QStringLiteral("K");
  if (value > 0) return QString::asprintf("%0.1f", value) + QLatin1Char(' ') + unit + QLatin1Char('B');
  return QStringLiteral("0");
}

// Trace for "a|b||c" with "|": index 2 ends at the third "|" right after the second and yields ""
// with TRUE. Index 3 yields "c". Index 4 yields FALSE. For "aaa" with "aa", the matches sit at 0
// and 1, and fields 0, 1 and 2 are all empty. An empty text answers TRUE only for index 0.
BOOL CUtilHelpers::GetDelimitedField(QString& out, const QString& text, int index,
                                     const QString& delimiter) {
  out.clear();
  if (index < 0) return FALSE;
  if (text.isEmpty()) return index == 0 ? TRUE : FALSE;

  // Occurrences overlap: after a match the scan resumes one character on.
  const qsizetype dlen = delimiter.size();
  qsizetype fieldStart = 0;  // end of the previous occurrence
  int count = 0;
  if (dlen > 0) {
    for (qsizetype pos = text.indexOf(delimiter, 0); pos >= 0;
         pos = text.indexOf(delimiter, pos + 1)) {
      if (count == index) {
        // Overlapping occurrences leave nothing between them.
        if (pos > fieldStart) out = text.mid(fieldStart, pos - fieldStart);
        return TRUE;
      }
      fieldStart = pos + dlen;
      ++count;
    }
  }
  // Past the last occurrence, only the field that follows it exists. Any larger index fails with
  // out already cleared.
  if (index == count) {
    out = text.mid(fieldStart);
    return TRUE;
  }
  return FALSE;
}

BOOL CUtilHelpers::NextToken(const QString& text, qsizetype& cursor, const QString& delimiter,
                             QString& out) {
  return NextTokenImpl(text, cursor, delimiter, out);
}

BOOL CUtilHelpers::NextToken(const QByteArray& text, qsizetype& cursor,
                             const QByteArray& delimiter, QByteArray& out) {
  return NextTokenImpl(text, cursor, delimiter, out);
}

BOOL CUtilHelpers::RunProgram(const QString& file, const QString& parameters,
                              const QString& workingFolder) {
  if (file.isEmpty()) return FALSE;
  QFileInfo info(file);
  QString program;
  // An existing path is used as given. A bare name is looked up on the search path. Any other path
  // containing "/" fails.
  if (info.exists()) {
    program = info.absoluteFilePath();
  } else if (!file.contains(QLatin1Char('/'))) {
    program = QStandardPaths::findExecutable(file);  // a program on the search path
    if (program.isEmpty()) return FALSE;
    info = QFileInfo(program);
  } else {
    return FALSE;
  }

  // Quotes group words, so `-a "b c"` gives the two arguments "-a" and "b c".
  const QStringList args = QProcess::splitCommand(parameters);
  if (info.isFile() && info.isExecutable()) {
    return StartDetachedProcess(program, args, workingFolder) ? TRUE : FALSE;
  }
  if (IsForeignProgram(program)) return FALSE;
  // A document or folder: the desktop's default application opens it.
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return FALSE;
  // Only the path reaches the opener; parameters are not passed in this branch.
  return StartDetachedProcess(opener, QStringList{program}, workingFolder) ? TRUE : FALSE;
}

// Stamps are compared as strings, so "0100" beats "0099" but "99" beats "100". The prefix may
// stand anywhere in a name, and every copy of it is removed before the comparison.
QString CUtilHelpers::GetLatestBackupFolder(const QString& folder) {
  static const QString kPrefix = QStringLiteral("Backup_");
  const QString base = WithoutTrailingSlash(folder);
  QString best;
  for (const QString& name : FindEntries(base, QStringLiteral("*"), EntryFilter::Dirs)) {
    if (!name.contains(kPrefix)) continue;
    // A backup still being written is never the latest one.
    if (name.endsWith(QLatin1String(".partial"))) continue;
    QString stamp = name;
    stamp.remove(kPrefix);
    if (!stamp.isEmpty() && stamp > best) best = stamp;
  }
  return kPrefix + best;
}

// -1 for an empty path, for a non-folder, or for an error at any point of the listing.
// is_directory follows links, so a link to a folder counts the target's entries.
int CUtilHelpers::CountFolderEntries(const QString& folder) {
  if (folder.isEmpty()) return -1;
  const fs::path fp = ToFsPath(folder);
  std::error_code ec;
  if (!fs::is_directory(fp, ec)) return -1;
  int count = 0;
  fs::directory_iterator it(fp, ec), end;
  if (ec) return -1;
  for (; it != end; it.increment(ec)) {
    if (ec) return -1;
    ++count;
  }
  return ec ? -1 : count;
}

void SleepSelect(int sec, int usec) {
  if (sec <= 0 && usec <= 0) {
    std::this_thread::yield();
    return;
  }
  // A negative part counts as zero, so (-1, 500) sleeps 500 microseconds.
  const auto wait = std::chrono::seconds(sec > 0 ? sec : 0) +
                    std::chrono::microseconds(usec > 0 ? usec : 0);
  std::this_thread::sleep_for(wait);
}

// Only "/" separates: "/a/b.txt" gives "/a/", while "b.txt" and "a\\b" give "".
QString StripFileName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : path.left(slash + 1);
}
