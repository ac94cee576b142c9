#pragma once
// A copy job against a folder-backed card: a data folder with a product's
// extracted files, a card drive analysed from the volume table, an owner
// window that records every message and answers the copy errors, and a copy
// manager with short waits.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engine/UtilManager.h"
#include "engine/CopyManager.h"
#include "engine/DriveMonitor.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "engine/VerFile.h"
#include "platform/MessageWindow.h"
#include "platform/VolumeTable.h"
#include "testing/EngineTimings.h"
#include "testing/JobSetup.h"
#include "testing/TestFiles.h"

namespace copytest {

inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "engine_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
}

inline std::int32_t Crc(const QByteArray& data) {
  return static_cast<std::int32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

inline QByteArray Pattern(qint64 size, int seed) {
  QByteArray out(size, Qt::Uninitialized);
  quint32 x = 2463534242u + quint32(seed) * 7919u;
  for (qint64 i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = char(x & 0xFF);
  }
  return out;
}

inline bool Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray Read(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// A cause the error popup shows is in the program's Korean: it holds Hangul
// syllables (a name or the system's reason may stand beside them).
inline bool HasHangul(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}

// Takes the calling thread's power to read any folder away while it lives
// (a test run as root reads a folder of mode 000 otherwise). On a
// worker thread it may stay lowered until the thread ends.
class NoReadOverride {
 public:
  NoReadOverride() {
    m_ok = ::syscall(SYS_capget, &m_head, m_saved) == 0;
    if (!m_ok) return;
    __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_ok = ::syscall(SYS_capset, &m_head, lowered) == 0;
  }
  ~NoReadOverride() {
    if (m_ok) ::syscall(SYS_capset, &m_head, m_saved);
  }
  NoReadOverride(const NoReadOverride&) = delete;
  NoReadOverride& operator=(const NoReadOverride&) = delete;
  bool Ok() const { return m_ok; }

 private:
  __user_cap_header_struct m_head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_saved[2]{};
  bool m_ok = false;
};

using testing_support::ReadTree;

struct Message {
  UINT msg;
  WPARAM w;
  LPARAM l;
  QVariant payload;
};

// The frame's stand-in: records what arrives; the copy errors go to
// onJobError, which answers through the manager (or does not answer).
class Owner : public CMessageWindow {
 public:
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    got.push_back({message, w, l, MessagePayload()});
    if (message == WM_JOB_ERROR && onJobError) onJobError(got.back());
    return 0;
  }
  // Pumps the event loop until pred holds (generous bound).
  bool WaitUntil(const std::function<bool()>& pred, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return true;
  }
  void Pump() { QCoreApplication::sendPostedEvents(); QCoreApplication::processEvents(); }
  int Count(UINT message) const {
    int n = 0;
    for (const Message& m : got) n += m.msg == message ? 1 : 0;
    return n;
  }
  std::vector<Message> Of(UINT message) const {
    std::vector<Message> out;
    for (const Message& m : got) {
      if (m.msg == message) out.push_back(m);
    }
    return out;
  }

  std::vector<Message> got;
  std::function<void(const Message&)> onJobError;
};

class CopyJob {
 public:
  static constexpr const char* kCode = "ROLO_TEST";

  explicit CopyJob(int type = kProductTypeRolo, bool marker = true) {
    EnsureApp();
    base = QFileInfo(dir.path()).canonicalFilePath();
    dataPath = base + QStringLiteral("/data/");
    cardRoot = base + QStringLiteral("/card");
    QDir().mkpath(dataPath);
    QDir().mkpath(cardRoot);
    if (marker) QDir().mkpath(cardRoot + QStringLiteral("/ZELO_Ver_Info"));
    const VolumeTable::Sources src = testing_support::FolderDriveSources(
        base, QStringLiteral("E=") + cardRoot + QStringLiteral(":removable:total=2G:free=1G"));
    volumes = std::make_unique<VolumeTable>(src);
    manager.SetVolumeTable(volumes.get());

    product.m_strProductCode = QString::fromLatin1(kCode);
    product.m_nType = type;
    product.m_nUpdateMode = kUpdateFull;
    product.m_bFormat = 0;
    product.m_bUpdateAllowed = 1;

    manager.SetTimings(testing_support::FastCopyTimings());
  }

  ~CopyJob() {
    manager.Stop();
    owner.Pump();
  }

  QString ProductFolder() const { return dataPath + product.m_strProductCode + u'/'; }

  // Adds a package file whose extracted copy lies on the PC (state 5 unless
  // given); returns the entry.
  PackageFile& AddFile(const QString& folder, const QString& name, const QByteArray& content,
                       int state = kStateReadyToCopy, int serverVer = 7, int cardVer = -1) {
    product.m_listFile.emplace_back();
    PackageFile& entry = product.m_listFile.back();
    entry.m_strFolder = folder;
    entry.m_strFileName = name;
    entry.m_nFileSize = content.size();
    entry.m_nCrc = Crc(content);
    entry.m_nServerVer = serverVer;
    entry.m_nCardVer = cardVer;
    entry.m_nState = state;
    entry.m_bNeedCopy = cardVer == serverVer ? 0 : 1;
    const QString pc = CUtilManager::GetPcFilePath(&product, ProductFolder(), entry);
    EXPECT_FALSE(pc.isEmpty());
    EXPECT_TRUE(Write(pc, content));
    return entry;
  }

  QString PcPath(const PackageFile& entry) { return CUtilManager::GetPcFilePath(&product, ProductFolder(), entry); }

  // The card as the job control sees it: analysed from the volume table.
  void Analyse() {
    CDriveMonitor monitor(volumes.get());
    monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
    ASSERT_EQ(monitor.AnalyzeDrive(drive, cardLetter, product.m_nType), 1);
  }

  // Init and Start as the frame does (beforeStart, when set, runs between
  // the two, where the job control asks its questions); false when the
  // manager refused.
  bool Start(int copyMode = kCopyOverwrite, int backupKind = kBackupNone, int restoreKind = kBackupNone) {
    Analyse();
    if (!manager.Init(&owner, dataPath, &product, &drive)) return false;
    if (beforeStart) beforeStart(manager);
    CopyJobSettings settings;
    settings.copyMode = copyMode;
    settings.backupKind = backupKind;
    settings.restoreKind = restoreKind;
    return manager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/"), settings) == 1;
  }

  // Pumps until both threads have ended, then joins them.
  bool Finish(int ms = 30000) {
    const bool ended = owner.WaitUntil([this] { return !manager.IsRunning(); }, ms);
    owner.Pump();
    manager.Stop();
    owner.Pump();
    return ended;
  }

  QString CardVerPath() const {
    return CUtilManager::GetCardVerFolder(&product, &drive) + u'/' + product.m_strProductCode + QStringLiteral(".ver");
  }
  // Complete flag of the card's version file; -1 when there is none.
  int CardComplete() const {
    VerFile file;
    if (VerFile::Read(CardVerPath(), file) != VerFile::Status::kOk) return -1;
    return file.Complete();
  }
  QString CardPath(const QString& rel) const { return cardRoot + u'/' + rel; }

  QTemporaryDir dir;
  QString base;
  QString dataPath;
  QString cardRoot;
  QChar cardLetter = u'E';  // the card's drive in the volume table
  std::unique_ptr<VolumeTable> volumes;
  ProductRecord product;
  StorageDrive drive;
  Owner owner;
  CopyManager manager;
  std::function<void(CopyManager&)> beforeStart;
};

// The mount table of a real card (see MakeRealCard): the card folder mounted
// from the test's removable disk with the given file system, or nothing.
inline bool WriteRealCardMount(const CopyJob& job, const QString& mountInfo, bool mounted,
                               const QByteArray& fileSystem = "vfat") {
  const QByteArray line = "36 1 8:17 / " + QFile::encodeName(job.cardRoot) + " rw,relatime shared:1 - " + fileSystem +
                          " /dev/kv-test-card rw\n";
  return Write(mountInfo, mounted ? line : QByteArray());
}

// A real card: the card folder is the mount point of a removable USB disk
// in a mount table and sysfs of the test's own (the folder-backed "C:"
// stays the local disk). Returns the mount table's path.
inline QString MakeRealCard(CopyJob& job, const QByteArray& fileSystem = "vfat") {
  const QString sys = job.base + QStringLiteral("/sys");
  const QString part = sys + QStringLiteral("/devices/pci0000:00/usb1/1-1/block/sdb/sdb1");
  EXPECT_TRUE(QDir().mkpath(part));
  EXPECT_TRUE(Write(sys + QStringLiteral("/devices/pci0000:00/usb1/1-1/block/sdb/removable"), "1\n"));
  EXPECT_TRUE(Write(part + QStringLiteral("/partition"), "1\n"));
  EXPECT_TRUE(QDir().mkpath(sys + QStringLiteral("/dev/block")));
  EXPECT_TRUE(QFile::link(part, sys + QStringLiteral("/dev/block/8:17")));
  const QString mountInfo = job.base + QStringLiteral("/mountinfo");
  EXPECT_TRUE(WriteRealCardMount(job, mountInfo, true, fileSystem));
  VolumeTable::Sources src;
  src.mountInfo = mountInfo;
  src.sysfs = sys;
  src.dev = job.base + QStringLiteral("/dev");
  src.home = job.base + QStringLiteral("/home");
  src.folderDrives = testing_support::LocalDiskEntry(job.base, QString());
  job.volumes = std::make_unique<VolumeTable>(src);
  job.manager.SetVolumeTable(job.volumes.get());
  // The first drive letter handed out.
  job.cardLetter = u'D';
  return mountInfo;
}

}  // namespace copytest
