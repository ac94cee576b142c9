// The popups over the real frame: brands, the retry flag, the folder
// chooser that leaves the data folder to OK, the progress phase.
#include "PopupTestSupport.h"

#include "frame/MainFrame.h"

class PopupMainFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(m_config.isValid());
    qputenv("KV_CONFIG_DIR", m_config.path().toUtf8());
  }

  void popupsReadAndWriteTheFrame() {
    CMainFrame frame;
    frame.m_strCompanyCur = QStringLiteral("TV");
    frame.m_strCompany = QStringLiteral("OV");
    auto current = popuptest::Open(POPUP_NOT_OFFERED_YET);
    QCOMPARE(current->BackgroundSkin(), 2);
    auto member = popuptest::Open(POPUP_PW_ERROR_LIMIT);
    QCOMPARE(member->BackgroundSkin(), 1);

    frame.m_bRetryUpgrade = 1;
    auto retry = popuptest::Open(POPUP_UPGRADE_RETRY);
    QCOMPARE(frame.m_bRetryUpgrade, 0);
    popuptest::Click(popuptest::ShownButton(retry.get(), IDOK));
    QCOMPARE(retry->ModalResult(), IDOK);
    QCOMPARE(frame.m_bRetryUpgrade, 1);

    frame.m_nProgressPhase = 7;
    auto stopped = popuptest::Open(POPUP_UPDATE_STOPPED);
    popuptest::Click(popuptest::ShownButton(stopped.get(), IDOK));
    QCOMPARE(frame.m_nProgressPhase, 0);
  }

  void changeFolderLeavesTheDataFolderToOk() {
    CMainFrame frame;
    const QString old = m_config.filePath(QStringLiteral("Old/"));
    const QString chosen = m_config.filePath(QStringLiteral("New"));
    frame.m_strDataPath = old;
    frame.SetFolderChooser([&](QWidget*, const QString&, const QString&) { return chosen; });
    auto popup = popuptest::Open(POPUP_DOWNLOAD_LOCATION);
    popuptest::Click(popuptest::ShownButton(popup.get(), PopupId::kChangeFolder));
    QCOMPARE(popup->PathBoxText(), chosen + QLatin1Char('/'));
    QCOMPARE(frame.m_strDataPath, old);
    popuptest::Click(popuptest::ShownButton(popup.get(), IDCANCEL));
    QCOMPARE(popup->ModalResult(), IDCANCEL);
    QCOMPARE(frame.m_strDataPath, old);
  }

 private:
  QTemporaryDir m_config;
};

QTEST_MAIN(PopupMainFrameTest)
#include "PopupMainFrameTest.moc"
