/*
 * Reads a product version file into VerFile. Read loads at most kMaxFileBytes + 1 bytes from disk
 * and passes them to Parse. Parse splits the bytes into lines, decodes each line from CP949 and
 * splits it on '|'. The first non-empty line becomes the header. Each later line is kept raw, and
 * also as a VerFileLine when it has at least four fields and does not start with "*". The
 * accessors read numbered header fields; a field that is absent reads as empty.
 */
#include "engine/VerFile.h"

#include <QFile>
#include <QFileInfo>

#include "platform/NumberText.h"
#include "platform/TextCodec.h"

std::int32_t VerFile::MapVersion() const {
  const std::int32_t value = NumberText::LeadingInt32(HeaderField(1));
  // A negative number is no version (and would overflow when scaled).
  if (value < 0) return 0;
  // Example: a field of 123456 becomes 12345600, while 12345678 stays as is. Values below 10000000
  // times 100 stay under 1e9, so the product fits in int32.
  return value < 10000000 ? value * 100 : value;
}

std::int32_t VerFile::CameraVersion() const { return NumberText::LeadingInt32(HeaderField(2)); }

std::int32_t VerFile::Complete() const { return NumberText::LeadingInt32(HeaderField(7)); }

VerFile::Status VerFile::Parse(const QByteArray& bytes, VerFile& out) {
  // out is reset first, so every kDamaged return leaves it empty: no line is stored before the
  // header check passes.
  out = VerFile();
  if (bytes.isEmpty() || bytes.size() > kMaxFileBytes || bytes.contains('\0') || !bytes.endsWith('\n')) {
    return Status::kDamaged;
  }
  bool haveHeader = false;
  qsizetype start = 0;
  while (start < bytes.size()) {
    // indexOf cannot return -1 here, because the check above requires the last byte to be '\n'.
    qsizetype end = bytes.indexOf('\n', start);
    QByteArray line = bytes.mid(start, end - start);
    start = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const QStringList fields = TextCodec::FromCp949(line).split(u'|');
    if (!haveHeader) {
      // split always returns at least one field, so at(0) exists even for a line without '|'.
      if (fields.at(0) != u"*") return Status::kDamaged;
      out.m_header = fields;
      haveHeader = true;
      continue;
    }
    out.m_rawLines.append(line);
    if (fields.at(0) == u"*" || fields.size() < 4) continue;  // names no file
    VerFileLine entry;
    entry.m_strFolder = fields.at(0);
    entry.m_strName = fields.at(1);
    entry.m_nVersion = NumberText::LeadingInt32(fields.at(2));
    entry.m_nKind = NumberText::LeadingInt32(fields.at(3));
    out.m_lines.push_back(std::move(entry));
  }
  return haveHeader ? Status::kOk : Status::kDamaged;
}

VerFile::Status VerFile::Read(const QString& path, VerFile& out) {
  out = VerFile();
  QFile file(path);
  if (!file.exists()) return Status::kMissing;
  if (!file.open(QIODevice::ReadOnly)) return Status::kMissing;
  if (file.size() > kMaxFileBytes) return Status::kDamaged;
  // One byte more than the limit is read, so a file that grew after the size check is still
  // refused by Parse.
  const QByteArray bytes = file.read(kMaxFileBytes + 1);
  return Parse(bytes, out);
}
