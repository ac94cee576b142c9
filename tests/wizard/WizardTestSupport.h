#pragma once
// The wizard's tests: a real frame (g_pMain) with a data folder, a product
// and folder-backed drives; a test host page that records what the steps
// ask of it; popups answered by a script that records their modes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

#include "frame/MainFrame.h"
#include "platform/Profile.h"
#include "testing/TestFiles.h"
#include "tests/GuiTestSupport.h"
#include "ui/DlgPopup.h"
#include "wizard/StartPage.h"

namespace wiztest {

// The start pages host browser views: those need their attribute before the
// application exists, and (the tests run as root) the browser's sandbox off.
inline void EnsureApplication() {
  if (QCoreApplication::instance() == nullptr) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  kvtest::EnsureApplication("wizard_tests");
}

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  return kvtest::PumpUntil(done, timeoutMs, true);
}
inline void Settle() { PumpUntil([] { return false; }, 50); }

// Where screenshots go: $KV_SHOTS_DIR, else a temporary folder of the test.
inline QString ShotsDir() { return testing_support::ShotsFolder({}); }

// A host page that records the calls the steps make on it.
class TestHost : public CStartPage {
 public:
  int backs = 0;
  QList<BOOL> relogins;
  int clears = 0;
  int paints = 0;
  int pageId = 5;
  void OnSettingsBack() override { ++backs; }
  void Relogin(BOOL reload) override { relogins << reload; }
  void ClearChoices() override { ++clears; }
  void BeforeSettingsPaint() override { ++paints; }
  int PageId() const override { return pageId; }
};

// Answers every modal dialog: CDlgPopup by mode (default: the script's
// fallback), other dialogs with the fallback; records the popup modes. A
// hook runs first and may act (e.g. add a drive) before the answer.
class PopupScript {
 public:
  explicit PopupScript(std::map<int, int> answers = {}, int fallback = IDOK) : m_answers(std::move(answers)) {
    m_fallback = fallback;
    CDialog::SetModalHook([this](CDialog& dialog) -> std::optional<int> {
      int mode = -1;
      if (auto* popup = qobject_cast<CDlgPopup*>(&dialog)) mode = popup->Mode();
      modes.push_back(mode);
      if (onAsk) onAsk(mode, dialog);
      const auto it = m_answers.find(mode);
      return it != m_answers.end() ? it->second : m_fallback;
    });
  }
  ~PopupScript() { CDialog::SetModalHook({}); }
  PopupScript(const PopupScript&) = delete;
  PopupScript& operator=(const PopupScript&) = delete;

  std::vector<int> modes;  // -1: not a CDlgPopup
  std::function<void(int mode, CDialog& dialog)> onAsk;

 private:
  std::map<int, int> m_answers;
  int m_fallback;
};

// Writes bytes to a file, making its folder.
inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The frame with a product (code "NAVI_A", map 2310 / camera 5, medium
// "SD카드", two package files) in a private data folder.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(tmp.isValid());
    saved = qgetenv("KV_CONFIG_DIR");
    QDir(tmp.path()).mkpath(QStringLiteral("config"));
    qputenv("KV_CONFIG_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("config"))));
    {
      // No server of the tests' own is reachable: every request is refused at once.
      CProfile profile;
      for (const char* key : {"UpdateHost", "VersionHost", "MemberServer", "TelvHost", "ContentHost"})
        profile.WriteString(QStringLiteral("Settings"), QString::fromLatin1(key), QStringLiteral("127.0.0.1;80=9;444=9"));
      profile.Sync();
    }
    frame = std::make_unique<CMainFrame>();
    frame->m_strDataPath = tmp.filePath(QStringLiteral("data")) + QLatin1Char('/');
    QDir().mkpath(frame->m_strDataPath);
    frame->m_strCompanyCur = QStringLiteral("OV");
    ProductRecord p;
    p.m_strProductCode = QStringLiteral("NAVI_A");
    p.m_strCarName = QStringLiteral("소나타*2020");
    p.m_strModel = QStringLiteral("SONATA");
    p.m_strMedium = QStringLiteral("SD카드");
    p.m_nMapVersion = 2310;
    p.m_nCameraVersion = 5;
    p.m_bUpdateAllowed = 1;
    for (const auto& [folder, name, size] : {std::tuple{"Map", "MAP.exe", 40}, std::tuple{"Data", "poi.dat", 30}}) {
      PackageFile f;
      f.m_strFolder = QString::fromUtf8(folder);
      f.m_strFileName = QString::fromUtf8(name);
      f.m_nFileSize = size;
      p.m_listFile.push_back(f);
    }
    frame->m_listProduct.push_back(p);
    product = &frame->m_listProduct.back();
    frame->m_pCurProduct = product;
  }
  void TearDown() override {
    CDialog::SetModalHook({});
    host.reset();
    frame.reset();
    Settle();
    if (saved.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", saved);
  }

  // A folder-backed drive of total KB in the frame's map.
  StorageDrive& AddDrive(QChar letter, std::uint32_t totalKb) {
    StorageDrive d;
    d.m_strRoot = QString(letter) + QStringLiteral(":\\");
    d.m_strRootPath = tmp.filePath(QStringLiteral("card_") + letter) + QLatin1Char('/');
    d.m_strCardFolder = d.m_strRootPath;
    QDir().mkpath(d.m_strRootPath);
    d.m_nTotalKB = totalKb;
    d.m_nFreeKB = totalKb / 2;
    d.m_nDriveKind = 1;
    auto& slot = frame->m_mapDrive[letter.unicode()];
    slot = d;
    return slot;
  }
  // A version file in folder listing the product's files (header complete
  // flag as given), and the files themselves at their sizes.
  void WriteVerFileWithFiles(const QString& folder, int complete, bool writeFiles = true) {
    QByteArray text = QStringLiteral("*|2310|5|NAVI_A|U1|1|0|%1\r\n").arg(complete).toUtf8();
    const auto lock = product->Lock();
    for (const PackageFile& f : product->m_listFile) {
      text += (f.m_strFolder + QLatin1Char('|') + f.m_strFileName + QStringLiteral("|1|0\r\n")).toUtf8();
      if (writeFiles)
        WriteFile(folder + QLatin1Char('/') + f.m_strFolder + QLatin1Char('/') + f.m_strFileName,
                  QByteArray(int(f.m_nFileSize), 'x'));
    }
    WriteFile(folder + QStringLiteral("/NAVI_A.ver"), text);
  }
  // The test host page, created and shown.
  TestHost& Host() {
    if (!host) {
      host = std::make_unique<TestHost>();
      host->Create();
      host->show();
    }
    return *host;
  }
  static QString ShotsDir() { return wiztest::ShotsDir(); }

  QTemporaryDir tmp;
  QByteArray saved;
  std::unique_ptr<CMainFrame> frame;
  ProductRecord* product = nullptr;
  std::unique_ptr<TestHost> host;
};

}  // namespace wiztest
