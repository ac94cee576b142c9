// Peak memory and time of the member check and the description reader on
// server data of a given size, and of the download folder scan on a
// description with many split archives. Run by hand, one case per process
// so that the peak belongs to that case:
//   bench_hostile member <MB>        a member reply of MB megabytes of units
//   bench_hostile description <MB>   a description of MB megabytes of sections
//   bench_hostile scan <sections>    the folder scan over sections of 999 parts
// The server sends the fixture from a file, so its own memory stays small.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "engine/UtilManager.h"
#include "server/MemberRegist.h"
#include "server/ProductInf.h"
#include "testing/RefServer.h"

namespace {

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Writes head, then pieces made by piece(i) (in blocks of about a
// megabyte) until the file holds bytes bytes, then tail.
template <typename Piece>
void WriteUpTo(const QString& path, const QByteArray& head, qint64 bytes, Piece piece,
               const QByteArray& tail = {}) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(head);
  qint64 written = head.size() + tail.size();
  QByteArray block;
  for (qint64 i = 0; written < bytes; ++i) {
    const QByteArray p = piece(i);
    block += p;
    written += p.size();
    if (block.size() >= (1 << 20)) {
      file.write(block);
      block.clear();
    }
  }
  file.write(block);
  file.write(tail);
}

// A member reply of bytes bytes: as many units as the default bound takes
// (or fewer when the bytes run out), the rest padding in a field the check
// does not read.
int Member(RefServer& server, const QString& folder, qint64 bytes) {
  const QString path = folder + QStringLiteral("/reply.txt");
  const int units = ServerSettings().memberReplyMaxUnits;
  QByteArray head = "0#!#200|name|text";
  for (int i = 0; i < units && head.size() < bytes / 2; ++i) head += "|P" + QByteArray::number(i) + ".inf$1";
  head += "#!#opt$1#!#";
  WriteUpTo(path, head, bytes, [](qint64) { return QByteArray(4096, 'x'); }, "#!##!#OModel$MC|car|1");
  server.Route("GET", kMemberCheckPath, [path](const RecordedRequest&, Reply& reply) { reply.file = path; },
               server.HttpsPort());
  ServerSettings settings;
  settings.memberServer = server.HostSetting();
  settings.extraCaFile = server.CaFile();
  MemberInfo info;
  ProductList list;
  QElapsedTimer timer;
  timer.start();
  const BOOL ok = CheckMemberRegist(&info, nullptr, &list, nullptr, QStringLiteral("m"), QStringLiteral("OV"),
                                    QStringLiteral("p"), folder + QStringLiteral("/Product/"), nullptr, settings);
  std::printf("member reply: result %d, code %d, %zu records, %lld ms\n", ok, info.m_nResult, list.size(),
              static_cast<long long>(timer.elapsed()));
  return 0;
}

int Description(RefServer& server, const QString& folder, qint64 bytes) {
  const QString path = folder + QStringLiteral("/P.inf");
  WriteUpTo(path, "PACKAGE_TYPE = \"FENNI_LOW\"\r\n", bytes, [](qint64 i) {
    const QByteArray n = QByteArray::number(i);
    return "[FILE_" + n + "]\r\nAG_FILENAME = \"f" + n + ".bin\"\r\nAG_NUMSPAN = \"999\"\r\nAG_ZIPNAME = \"z" + n +
           ".zip\"\r\n#\r\n";
  });
  server.Route("GET", QStringLiteral("/inf/P.inf"), [path](const RecordedRequest&, Reply& reply) { reply.file = path; });
  ServerSettings settings;
  settings.updateHost = server.HostSetting();
  ProductInfo info;
  QElapsedTimer timer;
  timer.start();
  const BOOL ok = FetchFileInfoInf(&info, QStringLiteral("http://127.0.0.1:%1/inf").arg(server.HttpPort()),
                                   QStringLiteral("P.inf"), settings);
  std::printf("description: result %d, %zu files, %lld ms %s\n", ok, info.m_listFile.size(),
              static_cast<long long>(timer.elapsed()), qPrintable(info.m_strError));
  return 0;
}

int Scan(const QString& folder, int sections) {
  ProductRecord product;
  product.m_nType = kProductTypeFenni;
  for (int i = 0; i < sections; ++i) {
    PackageFile& entry = product.m_listFile.emplace_back();
    entry.m_strFolder = QStringLiteral("Map");
    entry.m_strFileName = QStringLiteral("f%1.bin").arg(i);
    entry.m_strZipName = QStringLiteral("z%1.zip").arg(i);
    entry.m_nNumSpan = 999;
  }
  QDir().mkpath(folder + QStringLiteral("/Map"));
  for (int i = 0; i < 100; ++i) {
    QFile part(folder + QStringLiteral("/Map/z%1001.zip").arg(i));
    if (part.open(QIODevice::WriteOnly)) part.write("x");
  }
  QElapsedTimer timer;
  timer.start();
  CUtilManager::ScanDownloadFolder(&product, folder, 1);
  std::printf("scan: %d sections of 999 parts in %lld ms\n", sections, static_cast<long long>(timer.elapsed()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s member|description <MB> | scan <sections>\n", argv[0]);
    return 2;
  }
  const QByteArray mode = argv[1];
  const qint64 amount = QByteArray(argv[2]).toLongLong();
  QTemporaryDir dir;
  if (mode == "scan") {
    const int rc = Scan(dir.path(), int(amount));
    std::printf("peak memory: %ld KiB\n", PeakKiB());
    return rc;
  }
  RefServer server;
  if (!server.Start()) return 1;
  const long before = PeakKiB();
  const int rc = mode == "member" ? Member(server, dir.path(), amount << 20)
                                  : Description(server, dir.path(), amount << 20);
  std::printf("%s of %lld MB: peak memory %ld KiB (%ld KiB before)\n", mode.constData(),
              static_cast<long long>(amount), PeakKiB(), before);
  return rc;
}
