#pragma once
// Whole update jobs against the reference servers: the sample catalogue on a
// RefServer, a folder-backed card in a volume table of its own, a data
// folder, and a JobDriver with the engines' waits shortened.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "engine/UtilManager.h"
#include "engine/VerFile.h"
#include "engine/zip/ZipReader.h"
#include "platform/VolumeTable.h"
#include "testing/CardImage.h"
#include "testing/EngineTimings.h"
#include "testing/JobDriver.h"
#include "testing/JobSetup.h"
#include "testing/MessageRecorder.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "testing/TestFiles.h"
#include "testing/fixtures/ZipFixtures.h"

namespace e2e {

// The member and the product the job tests run as (a line-folder card of
// the reference member server).
inline const QString kCode = QStringLiteral("OV_K7_ROLO");
inline const QString kMember = QStringLiteral("orvane01");

// The engines' short waits, except the program's own wait at the end of the
// unzip pass: a job must not end before the download report that follows it
// has gone out.
inline DownloadTimings FastDownload() {
  DownloadTimings t = testing_support::FastDownloadTimings();
  t.partTries = 4;
  t.unzipEndMs = 1000;
  return t;
}

using testing_support::Crc;
using testing_support::ReadAll;
using testing_support::ReadTree;
using testing_support::WriteAll;

// The entries of a ZIP archive given as bytes: name -> content.
inline QMap<QString, QByteArray> ArchiveEntries(const QByteArray& archive, const QString& scratch) {
  QMap<QString, QByteArray> out;
  const QString zipPath = scratch + QStringLiteral("/archive.zip");
  const QString dest = scratch + QStringLiteral("/out");
  QDir(dest).removeRecursively();
  if (!WriteAll(zipPath, archive)) return out;
  ZipReader reader;
  if (reader.Open(zipPath) != ZipResult::Ok) return out;
  const std::atomic<bool> never{false};
  if (reader.ExtractAll(dest, never) != ZipResult::Ok) return out;
  reader.Close();
  return ReadTree(dest);
}

// The version file's header and lines, or nothing when it cannot be read.
inline std::optional<VerFile> ReadVer(const QString& path) {
  VerFile file;
  if (path.isEmpty() || VerFile::Read(path, file) != VerFile::Status::kOk) return std::nullopt;
  return file;
}

class JobTest : public ::testing::Test {
 protected:
  static constexpr QChar kCardLetter = u'E';

  void SetUp() override {
    testing_support::EnsureCoreApplication();
    ASSERT_TRUE(m_tmp.isValid());
    m_base = QFileInfo(m_tmp.path()).canonicalFilePath();
    m_dataPath = m_base + QStringLiteral("/data/");
    m_cardRoot = m_base + QStringLiteral("/card");
    ASSERT_TRUE(QDir().mkpath(m_cardRoot));
    ASSERT_TRUE(m_server.Start()) << m_server.ErrorText().toStdString();
    ASSERT_TRUE(m_catalog.Install(m_server, m_base + QStringLiteral("/served")))
        << m_catalog.ErrorText().toStdString();
    const VolumeTable::Sources src = testing_support::FolderDriveSources(
        m_base, QStringLiteral("E=") + m_cardRoot + QStringLiteral(":removable:total=2G:free=1G"), m_dataPath);
    m_volumes = std::make_unique<VolumeTable>(src);
  }

  void TearDown() override {
    m_driver.reset();
    m_server.Stop();
    if (m_exfat) {
      EXPECT_TRUE(m_exfat->Unmount()) << m_exfat->ErrorText().toStdString();
    }
  }

  // Puts a real card file system under drive E: an exFAT image of sizeMiB
  // in the test's folder, mounted on the (still empty) card folder. Empty
  // when it is mounted; otherwise why the machine cannot (the caller skips
  // the test with it). A mount that should work but fails is a failure.
  std::string MountExfatCard(int sizeMiB) {
    const QString why = testing_support::ExfatCard::WhyNotAvailable();
    if (!why.isEmpty()) return "no exFAT card on this machine: " + why.toStdString();
    m_exfat = std::make_unique<testing_support::ExfatCard>();
    const bool mounted = m_exfat->Mount(m_base + QStringLiteral("/card.img"), m_cardRoot, sizeMiB);
    EXPECT_TRUE(mounted) << m_exfat->ErrorText().toStdString();
    if (mounted) {
      std::printf("[ card     ] the card is a mounted exFAT image: %s on %s (%s, %d MiB)\n",
                  qPrintable(m_exfat->Device()), qPrintable(m_cardRoot),
                  qPrintable(testing_support::ExfatCard::MountedType(m_cardRoot)), sizeMiB);
      std::fflush(stdout);
    }
    return std::string();
  }
  bool OnExfatCard() const { return m_exfat && m_exfat->IsMounted(); }

  JobDriverConfig Config() const {
    JobDriverConfig c = testing_support::RefServerJobConfig(m_server);
    c.dataPath = m_dataPath;
    c.packageInfoPath = QStringLiteral(KV_TEST_SOURCE_DIR "/res/Info/PackageInfo.txt");
    c.volumes = m_volumes.get();
    c.downloadTimings = FastDownload();
    c.copyTimings = testing_support::FastCopyTimings();
    c.freeSpace = [](const QString&, std::uint64_t* free) {
      *free = std::uint64_t{1} << 42;
      return true;
    };
    return c;
  }

  // Signs the member in and makes the product and (with a card) drive E
  // current.
  JobDriver& Prepare(const QString& memberId, const QString& productCode, bool withCard,
                     const JobDriverConfig* config = nullptr) {
    m_driver = std::make_unique<JobDriver>(config != nullptr ? *config : Config());
    const SampleMember* member = m_catalog.Member(memberId);
    EXPECT_NE(member, nullptr);
    if (member == nullptr) return *m_driver;
    EXPECT_TRUE(m_driver->SignIn(member->id, member->brand, member->password))
        << m_driver->MemberMessage().toStdString();
    EXPECT_NE(m_driver->SelectProduct(productCode), nullptr) << productCode.toStdString();
    if (withCard) {
      EXPECT_TRUE(m_driver->SelectDrive(kCardLetter));
    }
    return *m_driver;
  }

  QString CardPath(const QString& rel) const { return m_cardRoot + u'/' + rel; }
  QString ProductFolder(const QString& code) const { return m_dataPath + code; }

  // Requests for a file of the served package folder of a product.
  int PackageRequests(const QString& code, const QString& name) const {
    const QString path = PartUrlPath(code, name);
    int n = 0;
    for (const RecordedRequest& r : m_server.Requests()) n += r.PathText() == path ? 1 : 0;
    return n;
  }
  QString PartUrlPath(const QString& code, const QString& partName) const {
    return QLatin1String(SampleCatalog::kUpdateRoot) + QStringLiteral("/Package/") + code + u'/' + partName;
  }
  // The served file of a package part.
  QString ServedPart(const QString& code, const QString& partName) const {
    return m_base + QStringLiteral("/served/Package/") + code + u'/' + partName;
  }

  QTemporaryDir m_tmp;
  QString m_base;
  QString m_dataPath;
  QString m_cardRoot;
  RefServer m_server;
  SampleCatalog m_catalog;
  std::unique_ptr<VolumeTable> m_volumes;
  std::unique_ptr<JobDriver> m_driver;  // destroyed before the server
  // Unmounted before the temporary folder that holds its image goes.
  std::unique_ptr<testing_support::ExfatCard> m_exfat;
};

}  // namespace e2e
