/*
 * Parses the skin table's text into SkinRow values, one per line that is neither blank nor a "#"
 * comment, with fields split on "|". Any malformed line stops the parse at once with a message,
 * and the whole table is rejected. Rows reach the caller only when every line has passed.
 */
#include "SkinTable.h"

#include <QSet>
#include <QStringList>

bool ParseSkinTable(const QString& text, QList<SkinRow>* rows, QString* error) {
  // Cleared first, so a failed parse leaves the caller with no rows rather than a partial table.
  rows->clear();
  // Rows collect here and are copied out only after the last line passes.
  QList<SkinRow> parsed;
  QSet<QString> ids;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int n = 0; n < lines.size(); ++n) {
    // Trimming also drops the "\r" of CRLF line ends.
    const QString line = lines[n].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    auto fail = [&](const QString& why) {
      *error = QStringLiteral("line %1: %2").arg(n + 1).arg(why);
      return false;
    };
    const QStringList f = line.split(QLatin1Char('|'));
    if (f.size() != 7) return fail(QStringLiteral("7 fields expected"));
    SkinRow row;
    row.id = f[0].trimmed();
    row.kind = f[1].trimmed();
    bool okW = false, okH = false, okF = false;
    row.width = f[2].toInt(&okW);
    row.height = f[3].toInt(&okH);
    row.frames = f[4].toInt(&okF);
    if (row.id.isEmpty() || row.kind.isEmpty()) return fail(QStringLiteral("empty id or kind"));
    if (!okW || !okH || !okF || row.width <= 0 || row.height <= 0 || row.frames <= 0)
      return fail(QStringLiteral("bad size or frame count"));
    // Each face is height / frames pixels tall: height 90 with 3 frames gives 30-pixel faces, and
    // height 100 with 3 frames fails.
    if (row.height % row.frames != 0) return fail(QStringLiteral("frames do not divide the height"));
    row.colour = QColor(f[5].trimmed());
    if (!row.colour.isValid()) return fail(QStringLiteral("bad colour"));
    row.caption = f[6].trimmed();
    if (row.caption == QLatin1String("-")) row.caption.clear();
    // Ids are compared exactly, case included, and only after every other field of the row has
    // passed.
    if (ids.contains(row.id)) return fail(QStringLiteral("id %1 repeated").arg(row.id));
    ids.insert(row.id);
    parsed.append(row);
  }
  *rows = parsed;
  return true;
}
