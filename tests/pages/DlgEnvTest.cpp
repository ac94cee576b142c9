// The settings dialog over a real frame and the profile of a private config
// folder: the folder choice by drive type and free space, the round trip of
// the settings through the profile, automatic sign-in for members and
// guests, the buttons a running or paused job disables, deleting the
// downloads, and the B/T ID of an attached card. Folder-backed drives
// of the volume table stand in for disks and cards; the modal hook answers
// popups.
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include "GuiTestSupport.h"
#include "frame/MainFrame.h"
#include "app/ProfileValues.h"
#include "pages/DlgEnv.h"
#include "wizard/DlgSelectCar.h"
#include "platform/Profile.h"
#include "ui/DlgPopup.h"
#include "ui/EditCtrl.h"
#include "ui/PngButton.h"
#include "ui/PopupMode.h"
#include "ui/PopupWebPane.h"
#include "platform/VolumeTable.h"
#include "testing/TestFiles.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"

namespace profile {

namespace {

// Screenshots of the dialog go to the "pages" shots folder.
QString ShotsDir() { return testing_support::ShotsFolder(QStringLiteral("pages")); }

// Creates the parent folders first and reports true only when every byte was written; the default
// content is a single "x".
bool WriteFile(const QString& path, const QByteArray& data = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

}  // namespace

// Qt Test runs each private slot between init and cleanup, so each slot gets a new temporary
// folder, config folder, drive table, modal hook and frame.
class DlgEnvTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> tmp;
  std::unique_ptr<CMainFrame> frame;
  // Modes not in the map are answered with IDOK by the hook.
  std::map<int, int> answers;  // popup mode -> answer
  QList<int> asked;            // popup modes in order
  QString chosen;              // what the folder chooser answers

  QString Dir(const QString& name) const { return tmp->filePath(name); }
  // A new CProfile reads the file in the config folder that init points KV_CONFIG_DIR at, so this
  // shows what was actually stored.
  QString Stored(const QString& section, const QString& key) const { return CProfile().GetString(section, key); }

  // The dialog is shown rather than run modally, so the test can click its buttons and inspect it;
  // the outcome is read afterwards from ModalResult.
  std::unique_ptr<CDlgEnv> Open() {
    auto dlg = std::make_unique<CDlgEnv>();
    dlg->Create();
    dlg->show();
    return dlg;
  }
  void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); }
  // The old frame is destroyed before the new one is built, and RegLoad reads the stored profile.
  // The folder chooser is replaced so Browse returns `chosen` without opening a real dialog.
  void NewFrame() {
    frame.reset();
    frame = std::make_unique<CMainFrame>();
    frame->RegLoad();
    frame->SetFolderChooser([this](QWidget*, const QString&, const QString&) { return chosen; });
  }

 private slots:
  void init() {
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    // "fixed/old" is the data folder the frame starts with, and the other four folders back the
    // drives below.
    for (const char* d : {"fixed", "small", "card", "net", "fixed/old"}) QDir().mkpath(Dir(QString::fromLatin1(d)));
    qputenv("KV_CONFIG_DIR", QFile::encodeName(Dir(QStringLiteral("config"))));
    // F is a fixed disk with 40 GB free and G a fixed disk with 15 GB free. E is a removable drive
    // and N a network drive. The dialog's drive checks see these values instead of the real disks.
    VolumeTable::Instance().SetFolderDrives((QStringLiteral("F=%1:fixed:total=200G:free=40G;"
                                                          "G=%2:fixed:total=20G:free=15G;"
                                                          "E=%3:removable:total=8G:free=4G;"
                                                          "N=%4:remote:total=100G:free=50G")
                                               .arg(Dir(QStringLiteral("fixed")), Dir(QStringLiteral("small")),
                                                    Dir(QStringLiteral("card")), Dir(QStringLiteral("net")))));
    SetPopupWebPaneFactory([](QWidget* parent) { return new PopupWebPane(parent); });
    answers.clear();
    asked.clear();
    // Only CDlgPopup windows are answered. Each popup's mode is recorded in order, so a test can
    // compare the questions asked; other dialogs get no answer from the hook.
    CDialog::SetModalHook([this](CDialog& dialog) -> std::optional<int> {
      auto* popup = qobject_cast<CDlgPopup*>(&dialog);
      if (!popup) return std::nullopt;
      asked.append(popup->Mode());
      const auto it = answers.find(popup->Mode());
      return it == answers.end() ? IDOK : it->second;
    });
    NewFrame();
    frame->m_strCustomerName = QStringLiteral("홍길동");
    frame->m_strCompanyCur = QStringLiteral("OV");
    frame->m_strCompany = QStringLiteral("OV");
    frame->m_strCheckedId = QStringLiteral("orvane01");
    frame->m_strCheckedInfo = QStringLiteral("pw-secret-77");
    frame->m_strDataPath = Dir(QStringLiteral("fixed/old")) + u'/';
  }
  // Undoes everything init set up, so no hook, drive table or environment value leaks into the
  // next slot.
  void cleanup() {
    CDialog::SetModalHook({});
    frame.reset();
    VolumeTable::Instance().SetFolderDrives(QString());
    SetPopupWebPaneFactory({});
    qunsetenv("KV_CONFIG_DIR");
    tmp.reset();
  }

  void showsTheDataFolderAndItsFreeSpace() {
    // The doubled slash and the trailing slash are dropped in the folder shown. The 40.0 GB comes
    // from F's free=40G because the folder lies on F.
    frame->m_strDataPath = Dir(QStringLiteral("fixed//old")) + u'/';
    auto dlg = Open();
    QCOMPARE(dlg->FolderShown(), Dir(QStringLiteral("fixed/old")));
    QCOMPARE(dlg->m_dFreeGB, 40.0);
    QCOMPARE(CDlgEnv::FolderText(QStringLiteral("/")), QStringLiteral("/"));
    QCOMPARE(dlg->size(), QSize(500, 540));
    QVERIFY(dlg->m_pEditFolder->m_edit->isReadOnly());
    QVERIFY(dlg->m_btnAutoOff->m_bChecked);
    QVERIFY(!dlg->m_btnAutoOn->m_bChecked);
  }

  void settingsRoundTripThroughTheProfile() {
    frame->m_bUpdate = 0;
    chosen = Dir(QStringLiteral("fixed/maps"));
    QDir().mkpath(chosen);
    {
      auto dlg = Open();
      Click(dlg->m_btnBrowse);
      QCOMPARE(dlg->FolderShown(), chosen);
      QCOMPARE(frame->m_strDataPath, Dir(QStringLiteral("fixed/old")) + u'/');  // nothing changes before OK
      Click(dlg->m_btnAutoOn);
      QVERIFY(dlg->m_btnAutoOn->m_bChecked);
      QVERIFY(!dlg->m_btnAutoOff->m_bChecked);
      Click(dlg->m_btnOk);
      QCOMPARE(dlg->ModalResult(), int(IDOK));
      QVERIFY(asked.isEmpty());  // fixed disk with 40 GB free: no question
    }
    QCOMPARE(frame->m_strDataPath, chosen + u'/');
    QCOMPARE(frame->m_bUpdate, 1);
    QCOMPARE(frame->m_bAutoOV, 1);
    QCOMPARE(Stored(kPath, kData), chosen + u'/');
    QCOMPARE(Stored(kUser, kUpdate), QStringLiteral("1"));
    QCOMPARE(Stored(kUser, kAutoOV), QStringLiteral("1"));
    QCOMPARE(Stored(kUser, kSaveOV), QStringLiteral("1"));
    QCOMPARE(Stored(kUser, kIdOV), QStringLiteral("orvane01"));
    QCOMPARE(Stored(kUser, kId), QStringLiteral("orvane01"));
    // The sign-in is stored in protected form; once unprotected it reads as the id and the secret
    // joined by a colon.
    QCOMPARE(StoredSignInForm(Stored(kUser, kInfoOV)), SignInForm::kProtected);
    QCOMPARE(UnprotectSignInText(Stored(kUser, kInfoOV)).value_or(QString()), QStringLiteral("orvane01:pw-secret-77"));
    QCOMPARE(Stored(kUser, kAutoTV), QStringLiteral("0"));  // as the frame keeps it
    QFile ini(CProfile().FilePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("pw-secret-77"));  // the password never in clear

    // A fresh frame reads the same back, and the dialog shows it.
    NewFrame();
    frame->m_strCustomerName = QStringLiteral("홍길동");
    frame->m_strCompanyCur = QStringLiteral("OV");
    frame->m_strCheckedId = QStringLiteral("orvane01");
    QCOMPARE(frame->m_strDataPath, chosen + u'/');
    QCOMPARE(frame->m_bAutoOV, 1);
    // The frame gets the secret back by unprotecting the stored form.
    QCOMPARE(frame->m_strInfoOV, QStringLiteral("pw-secret-77"));
    {
      auto dlg = Open();
      QVERIFY(dlg->m_btnAutoOn->m_bChecked);
      Click(dlg->m_btnAutoOff);  // switching it off keeps the remembered sign-in
      Click(dlg->m_btnOk);
    }
    QCOMPARE(Stored(kUser, kAutoOV), QStringLiteral("0"));
    QCOMPARE(frame->m_bAutoOV, 0);
    QCOMPARE(Stored(kUser, kIdOV), QStringLiteral("orvane01"));
    QCOMPARE(UnprotectSignInText(Stored(kUser, kInfoOV)).value_or(QString()), QStringLiteral("orvane01:pw-secret-77"));
  }

  void cancelAndEscapeStoreNothing() {
    chosen = Dir(QStringLiteral("fixed"));
    auto dlg = Open();
    Click(dlg->m_btnBrowse);
    Click(dlg->m_btnAutoOn);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &esc);
    QVERIFY(dlg->isVisible());  // Escape does not close it
    Click(dlg->m_btnCancel);
    QCOMPARE(dlg->ModalResult(), int(IDCANCEL));
    QCOMPARE(frame->m_strDataPath, Dir(QStringLiteral("fixed/old")) + u'/');
    QVERIFY(Stored(kUser, kAutoOV).isEmpty());
    QVERIFY(Stored(kPath, kData).isEmpty());
  }

  // Each row gives the folder chosen, the answer to the first question, the popup modes expected
  // in order, whether the folder is stored and the stored path. Answers 1 and 2 are IDOK and
  // IDCANCEL in the Windows numbering.
  void okChecksTheFoldersDrive_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("answer");  // to the first question
    QTest::addColumn<QList<int>>("modes");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("storedAs");
    QTest::newRow("fixed disk") << "fixed/maps" << 1 << QList<int>{} << true << "fixed/maps/";
    QTest::newRow("fixed disk's root") << "fixed" << 1 << QList<int>{} << true << "fixed/";
    // The card drive has 4 GB free, so after the first question is confirmed the second (0x3e, as
    // in the under-16-GB row) is also asked and answered OK by default.
    QTest::newRow("removable, confirmed") << "card/maps" << 1 << QList<int>{0x3c, 0x3e} << true << "card/maps/";
    QTest::newRow("removable, declined") << "card/maps" << 2 << QList<int>{0x3c} << false << "";
    QTest::newRow("network drive") << "net/maps" << 1 << QList<int>{0x3d} << false << "";
    // G has 15 GB free; the question is asked, and the folder is stored even though it is answered
    // 2.
    QTest::newRow("under 16 GB free") << "small/maps" << 2 << QList<int>{0x3e} << true << "small/maps/";
  }
  void okChecksTheFoldersDrive() {
    QFETCH(QString, folder);
    QFETCH(int, answer);
    QFETCH(QList<int>, modes);
    QFETCH(bool, stored);
    QFETCH(QString, storedAs);
    chosen = Dir(folder);
    QDir().mkpath(chosen);
    auto dlg = Open();
    Click(dlg->m_btnBrowse);
    // With no expected mode, modes.value(0) is 0, so the entry is set for mode 0, which no row
    // expects to be asked.
    answers[modes.value(0)] = answer;
    Click(dlg->m_btnOk);
    QCOMPARE(asked, modes);
    // When the folder is refused, the dialog stays open for another choice.
    QCOMPARE(dlg->isVisible(), !stored);
    QCOMPARE(frame->m_strDataPath, stored ? Dir(storedAs) : Dir(QStringLiteral("fixed/old")) + u'/');
  }

  void aGuestCannotSwitchAutomaticSignInOn() {
    frame->m_strCustomerName = QStringLiteral("비회원");
    frame->m_strCheckedId.clear();
    frame->m_bAutoCV = 1;
    frame->m_strCompanyCur = QStringLiteral("CV");
    auto dlg = Open();
    QVERIFY(!dlg->m_btnAutoOn->isEnabled());
    QVERIFY(!dlg->m_btnAutoOn->m_bChecked);
    QVERIFY(dlg->m_btnAutoOff->m_bChecked);
    // A direct click on the disabled button must not check it.
    dlg->m_btnAutoOn->click();
    QVERIFY(!dlg->m_btnAutoOn->m_bChecked);
    // The guest is not stored even though the frame has automatic sign-in set for CV, and no id or
    // sign-in key is written.
    dlg->SaveLoginSettings();
    for (const QString& key : {kId, kInfo, kIdCV, kInfoCV, kSaveCV, kAutoCV})
      QVERIFY2(Stored(kUser, key).isEmpty(), qPrintable(key));
    dlg->grab().save(ShotsDir() + QStringLiteral("/settings-guest.png"));
  }

  void aMemberWithoutAnIdStoresNoSignIn() {
    frame->m_strCheckedId.clear();
    auto dlg = Open();
    Click(dlg->m_btnAutoOn);
    // Without a checked id, nothing is stored and the frame's automatic flag ends at 0 despite the
    // On click.
    dlg->SaveLoginSettings();
    for (const QString& key : {kId, kInfo, kIdOV, kInfoOV, kSaveOV, kAutoOV})
      QVERIFY2(Stored(kUser, key).isEmpty(), qPrintable(key));
    QCOMPARE(frame->m_bAutoOV, 0);
  }

  void aJobKeepsTheFolderAndTheDownloads() {
    // A paused job: the vehicle page holds its progress step.
    auto* page = new CDlgSelectCar();
    auto* settings = new CDlgStep2(page);
    new CDlgStep3(settings);
    frame->m_pDlgSelectCar = page;
    {
      auto dlg = Open();
      QVERIFY(!dlg->m_btnBrowse->isEnabled());
      QVERIFY(!dlg->m_btnDeleteTemp->isEnabled());
      QCOMPARE(dlg->m_btnBrowse->Face(), 3);  // the disabled look
      QCOMPARE(dlg->m_btnDeleteTemp->Face(), 3);
      QVERIFY(dlg->m_btnConsent->isEnabled());
      WriteFile(Dir(QStringLiteral("fixed/old/P1/P1.ver")), "*|1|1|P1|U1|0|0|1\r\n");
      // While the job is paused, deleting the downloads removes nothing and reports 0.
      QCOMPARE(dlg->DeleteTempFiles(QString()), 0);
      QVERIFY(QFile::exists(Dir(QStringLiteral("fixed/old/P1/P1.ver"))));
    }
    // The frame lets go of the page before it is deleted, so it never holds a dangling pointer.
    frame->m_pDlgSelectCar = nullptr;
    delete page;
    // The running flag alone also disables both buttons; it is cleared again before cleanup
    // destroys the frame.
    frame->m_bJobRunning = 1;
    auto dlg = Open();
    QVERIFY(!dlg->m_btnBrowse->isEnabled());
    QVERIFY(!dlg->m_btnDeleteTemp->isEnabled());
    dlg->grab().save(ShotsDir() + QStringLiteral("/settings-job-paused.png"));
    frame->m_bJobRunning = 0;
  }

  // Deleting asks popup 0xd4 first. Cancel keeps everything, while OK removes the product's .ver
  // file but leaves the unrelated folder alone.
  void deletingAsksFirst() {
    const QString product = Dir(QStringLiteral("fixed/old/P1/P1.ver"));
    const QString other = Dir(QStringLiteral("fixed/old/Keep/readme.txt"));
    QVERIFY(WriteFile(product, "*|1|1|P1|U1|0|0|1\r\n"));
    QVERIFY(WriteFile(other));
    auto dlg = Open();
    answers[0xd4] = IDCANCEL;
    Click(dlg->m_btnDeleteTemp);
    QCOMPARE(asked, QList<int>{0xd4});
    QVERIFY(QFile::exists(product));
    answers[0xd4] = IDOK;
    Click(dlg->m_btnDeleteTemp);
    QVERIFY(!QFile::exists(product));
    QVERIFY(QFile::exists(other));
    Click(dlg->m_btnConsent);
    // The consent button opens popup 0x1b.
    QCOMPARE(asked.last(), 0x1b);
  }

  // The expected id is the 17-character text between the first and second "_" of a name ending in
  // .aaa (the extension in any case), returned in upper case. "next _ at 16" fails because its id
  // is one character short. In the last row, "a_short" fails, so the b file gives the id.
  void bluetoothIdOfACard_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("id");
    QTest::newRow("the unit's file") << QStringList{"unit_0a-1b-2c-3d-4e-5f_x.aaa"} << "0A-1B-2C-3D-4E-5F";
    QTest::newRow("any case") << QStringList{"UNIT_AB-CD-EF-01-23-45_Y.AAA"} << "AB-CD-EF-01-23-45";
    QTest::newRow("next _ at 16") << QStringList{"u_0a-1b-2c-3d-4e-5_x.aaa"} << "";
    QTest::newRow("no second _") << QStringList{"u_0a-1b-2c-3d-4e-5f.aaa"} << "";
    QTest::newRow("no name before _") << QStringList{"_0a-1b-2c-3d-4e-5f_x.aaa"} << "";
    QTest::newRow("other extension") << QStringList{"unit_0a-1b-2c-3d-4e-5f_x.aab"} << "";
    QTest::newRow("first that passes") << QStringList{"a_short_x.aaa", "b_11-22-33-44-55-66_z.aaa",
                                                      "c_77-88-99-aa-bb-cc_z.aaa"}
                                       << "11-22-33-44-55-66";
  }
  // The id files are written under DATA/common/Configuration of the card's root folder.
  void bluetoothIdOfACard() {
    QFETCH(QStringList, names);
    QFETCH(QString, id);
    const QString root = Dir(QStringLiteral("card"));
    for (const QString& name : names) QVERIFY(WriteFile(root + QStringLiteral("/DATA/common/Configuration/") + name));
    QCOMPARE(CDlgEnv::BluetoothIdOfCard(root), id);
  }

  // D's root holds no id files and E's does. The dialog searches on a timer, so the test pumps
  // events for up to 10 s until the result is in.
  void theDialogShowsTheAttachedCardsId() {
    const QString root = Dir(QStringLiteral("card"));
    QVERIFY(WriteFile(root + QStringLiteral("/Data/Common/Configuration/unit_0a-1b-2c-3d-4e-5f_x.aaa")));
    StorageDrive empty;
    empty.m_strRoot = QStringLiteral("D:\\");
    empty.m_strRootPath = Dir(QStringLiteral("small"));
    StorageDrive card;
    card.m_strRoot = QStringLiteral("E:\\");
    card.m_strRootPath = root;
    frame->m_mapDrive[u'D'] = empty;
    frame->m_mapDrive[u'E'] = card;
    {
      auto dlg = Open();
      QVERIFY(kvtest::PumpUntil([&] { return dlg->m_bBtIdFound == 1; }, 10000));
      QCOMPARE(dlg->m_strBtId, QStringLiteral("0A-1B-2C-3D-4E-5F"));
      dlg->grab().save(ShotsDir() + QStringLiteral("/settings-member-btid.png"));
    }
    // A DVD unit on the start page: no drive is searched.
    auto* page = new CDlgSelectCar();
    // With a DVD unit on the start page, one timer tick sent by hand must leave the id unfound and
    // empty.
    page->m_bHddOnly = 1;
    frame->m_pDlgSelectCar = page;
    {
      auto dlg = Open();
      dlg->WindowProc(WM_TIMER, CDlgEnv::kTimerBtId, 0);  // the tick, whenever it would come
      QCOMPARE(dlg->m_bBtIdFound, 0);
      QVERIFY(dlg->m_strBtId.isEmpty());
    }
    frame->m_pDlgSelectCar = nullptr;
    delete page;
  }
};

}  // namespace profile

// The application object is created first, because the test builds widgets.
int main(int argc, char** argv) {
  kvtest::EnsureApplication("pages_settings_tests");
  profile::DlgEnvTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "DlgEnvTest.moc"
