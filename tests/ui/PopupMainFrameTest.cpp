// The popups over the real frame: brands, the retry flag, the folder
// chooser that leaves the data folder to OK, the progress phase, the
// download folder's backups.
#include "PopupTestSupport.h"

#include "engine/CardPrepBackupSet.h"
#include "frame/MainFrame.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

class PopupMainFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(m_config.isValid());
    // Every CMainFrame built in this test case finds its config under the temporary folder in
    // m_config.
    qputenv("KV_CONFIG_DIR", m_config.path().toUtf8());
  }

  void popupsReadAndWriteTheFrame() {
    CMainFrame frame;
    frame.m_strCompanyCur = QStringLiteral("TV");
    frame.m_strCompany = QStringLiteral("OV");
    auto current = popuptest::Open(POPUP_NOT_OFFERED_YET);
    // The not-offered popup follows m_strCompanyCur (TV gives skin 2). The error-limit popup
    // follows m_strCompany (OV gives skin 1).
    QCOMPARE(current->BackgroundSkin(), 2);
    auto member = popuptest::Open(POPUP_PW_ERROR_LIMIT);
    QCOMPARE(member->BackgroundSkin(), 1);

    frame.m_bRetryUpgrade = 1;
    auto retry = popuptest::Open(POPUP_UPGRADE_RETRY);
    // Opening the retry popup clears the flag to 0; only OK sets it back to 1.
    QCOMPARE(frame.m_bRetryUpgrade, 0);
    popuptest::Click(popuptest::ShownButton(retry.get(), IDOK));
    QCOMPARE(retry->ModalResult(), IDOK);
    QCOMPARE(frame.m_bRetryUpgrade, 1);

    frame.m_nProgressPhase = 7;
    auto stopped = popuptest::Open(POPUP_UPDATE_STOPPED);
    popuptest::Click(popuptest::ShownButton(stopped.get(), IDOK));
    // OK on the stopped popup resets the phase, here from 7 to 0.
    QCOMPARE(frame.m_nProgressPhase, 0);
  }

  void changeFolderLeavesTheDataFolderToOk() {
    CMainFrame frame;
    const QString old = m_config.filePath(QStringLiteral("Old/"));
    const QString chosen = m_config.filePath(QStringLiteral("New"));
    frame.m_strDataPath = old;
    // The chooser is replaced, so the click returns the chosen path with no dialog.
    frame.SetFolderChooser([&](QWidget*, const QString&, const QString&) { return chosen; });
    auto popup = popuptest::Open(POPUP_DOWNLOAD_LOCATION);
    popuptest::Click(popuptest::ShownButton(popup.get(), PopupId::kChangeFolder));
    // The path box shows the choice with a trailing slash. The frame's data path stays the old one
    // after the change and after Cancel.
    QCOMPARE(popup->PathBoxText(), chosen + QLatin1Char('/'));
    QCOMPARE(frame.m_strDataPath, old);
    popuptest::Click(popuptest::ShownButton(popup.get(), IDCANCEL));
    QCOMPARE(popup->ModalResult(), IDCANCEL);
    QCOMPARE(frame.m_strDataPath, old);
  }

  // The frame names the backups that hold the owner's newer card files and
  // keeps them when the download-done popup deletes the downloaded files.
  void downloadDoneKeepsSetAsideBackupsThroughTheFrame() {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString product = data.filePath(QStringLiteral("P1"));
    auto makeFile = [](const QString& path) {
      QVERIFY(QDir().mkpath(QFileInfo(path).path()));
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("x");
    };
    makeFile(product + QStringLiteral("/map.dat"));
    const QString restored = QStringLiteral("200101000000");
    const QString setAside = QStringLiteral("200102000000");
    // Two backup sets with manifests. Only the set-aside one must survive the deletion, and the
    // restored one goes with the downloaded files.
    for (const auto& [stamp, state] : {std::pair{restored, BackupState::kRestored}, std::pair{setAside, BackupState::kSetAside}}) {
      makeFile(BackupSet::FolderPath(product, stamp) + QStringLiteral("/notes.txt"));
      BackupManifest manifest;
      manifest.state = state;
      QVERIFY(manifest.Save(BackupSet::ManifestPath(product, stamp)));
    }
    const QString kept = BackupSet::FolderPath(product, setAside);

    CMainFrame frame;
    ProductRecord current;
    current.m_strProductCode = QStringLiteral("P1");
    current.m_strCarName = QStringLiteral("세단");
    StorageDrive drive;
    drive.m_strRoot = QStringLiteral("E:\\");
    frame.m_strDataPath = data.path() + QLatin1Char('/');
    frame.m_pCurProduct = &current;
    frame.m_pCurDrive = &drive;
    auto popup = popuptest::Open(POPUP_DOWNLOAD_DONE_HELP);
    // The popup's last line names the set-aside folder that will be kept.
    QCOMPARE(popup->Lines().last(), QStringLiteral("카드의 최신 파일은 '%1'에 보관되어 삭제되지 않습니다.").arg(kept));
    // The delete check starts on, so OK deletes the downloaded files.
    QVERIFY(popuptest::ShownButton(popup.get(), PopupId::kDeleteTemp)->m_bChecked);
    popuptest::Click(popuptest::ShownButton(popup.get(), IDOK));
    // current and drive are destroyed before frame, so the frame's pointers to them are cleared
    // first.
    frame.m_pCurProduct = nullptr;
    frame.m_pCurDrive = nullptr;
    QVERIFY(QFileInfo::exists(kept + QStringLiteral("/notes.txt")));
    QVERIFY(QFileInfo::exists(BackupSet::ManifestPath(product, setAside)));
    QVERIFY(!QFileInfo::exists(product + QStringLiteral("/map.dat")));
    QVERIFY(!QFileInfo::exists(BackupSet::FolderPath(product, restored)));
  }

 private:
  QTemporaryDir m_config;
};

QTEST_MAIN(PopupMainFrameTest)
#include "PopupMainFrameTest.moc"
