#pragma once
// The product version file "<product code>.ver": a header line
// "*|map|camera|product|unit|theme|extra|complete" and one line
// "folder|name|version|kind" per package file, in windows-949 text.
// A plain value; Parse and Read keep nothing between calls: any thread (the
// copy manager's threads, the windows and the card analysis read version
// files).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct VerFileLine {
  QString m_strFolder;
  QString m_strName;
  std::int32_t m_nVersion = 0;
  std::int32_t m_nKind = 0;
};

struct VerFile {
  QStringList m_header;    // header fields; field 0 is "*"
  std::vector<VerFileLine> m_lines;  // the file lines with all four fields
  QList<QByteArray> m_rawLines;      // every line after the header, as stored

  QString HeaderField(int index) const { return index < m_header.size() ? m_header.at(index) : QString(); }
  // Field 1; an old six-digit value (below 10000000) is read times 100.
  std::int32_t MapVersion() const;
  std::int32_t CameraVersion() const;
  QString ProductName() const { return HeaderField(3); }
  QString UnitCode() const { return HeaderField(4); }
  std::int32_t Complete() const;

  enum class Status { kOk, kMissing, kDamaged };
  // Parses file bytes. A file counts as damaged (never partly read) when it
  // is empty, too large, holds a NUL byte, does not start with a header
  // line, or its last line has no line break (a write cut short). Lines may
  // end in "\r\n" or "\n"; empty lines are skipped.
  static Status Parse(const QByteArray& bytes, VerFile& out);
  static Status Read(const QString& path, VerFile& out);

  static constexpr std::int64_t kMaxFileBytes = 16 * 1024 * 1024;
};
