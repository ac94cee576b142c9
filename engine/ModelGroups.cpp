// Vehicle model groups: a detailed model name to its model family, from a
// replaceable table file shipped with the program.
#include <QFile>
#include <QHash>
#include <QStringList>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/UtilManager.h"

namespace {

struct ModelGroupTable {
  std::vector<std::pair<QString, QString>> rows;  // table order
  QHash<QString, qsizetype> firstRow;             // detailed name -> its row
};

std::mutex g_tableLock;
std::shared_ptr<const ModelGroupTable> g_table = std::make_shared<ModelGroupTable>();

std::shared_ptr<const ModelGroupTable> CurrentTable() {
  std::lock_guard guard(g_tableLock);
  return g_table;
}

}  // namespace

QString CUtilManager::GetModelGroupName(const QString& model) {
  const std::shared_ptr<const ModelGroupTable> table = CurrentTable();
  const auto it = table->firstRow.constFind(model);
  return it == table->firstRow.constEnd() ? model : table->rows[static_cast<size_t>(*it)].second;
}

bool CUtilManager::LoadModelGroups(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromUtf8(file.readAll());
  auto table = std::make_shared<ModelGroupTable>();
  for (QString line : text.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.trimmed().isEmpty() || line.startsWith(u'#')) continue;
    // Names are compared exactly, so they are taken as they stand.
    const QStringList fields = line.split(u'|');
    if (fields.size() != 2 || fields.at(0).isEmpty() || fields.at(1).isEmpty()) return false;
    if (table->firstRow.contains(fields.at(0))) return false;
    table->firstRow.insert(fields.at(0), static_cast<qsizetype>(table->rows.size()));
    table->rows.emplace_back(fields.at(0), fields.at(1));
  }
  std::lock_guard guard(g_tableLock);
  g_table = std::move(table);
  return true;
}
