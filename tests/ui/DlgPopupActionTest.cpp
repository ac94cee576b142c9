// What the popup's OK and its other controls do, against a recording
// frame, a temporary profile and temporary folders.
#include "PopupTestSupport.h"
#include "UiTestSupport.h"

#include "engine/CardPrepBackupSet.h"
#include "testing/TestFiles.h"
#include "ui/MessageBox.h"
#include "ui/OpenOrTell.h"
#include "ui/PopupLinks.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTextEdit>
#include <QUrlQuery>

namespace popuptest {

namespace {

// Reads an integer from the Settings section of the frame's profile after a Sync, passing def as
// the fallback; the -1 default lets a test tell an unset key from a stored 0 or 1.
int Setting(FakePopupFrame& frame, const char* key, int def = -1) {
  frame.profile.Sync();
  return frame.profile.GetInt(QStringLiteral("Settings"), QString::fromLatin1(key), def);
}

// Creates the parent folders, then a one-byte file. A failed QVERIFY here returns only from
// MakeFile and marks the test failed, so the calling test keeps running without the file.
void MakeFile(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Answers nested popups by mode and records them; the tested popup itself
// runs without a modal loop.
struct NestedAnswers {
  // Mode of every nested popup, in the order it was shown; tests compare the whole list, so an
  // extra or missing popup fails.
  QList<int> shown;
  QList<QStringList> lines;  // of each popup shown
  QHash<int, int> answers;  // mode -> result (default IDOK)
  // Installs a modal hook that captures this, so the object must outlive every DoModal run while
  // it is installed; the destructor removes the hook.
  NestedAnswers() {
    CDialog::SetModalHook([this](CDialog& d) -> std::optional<int> {
      auto* popup = qobject_cast<CDlgPopup*>(&d);
      // Dialogs that are not CDlgPopup get std::nullopt, so only popups are recorded and answered.
      if (!popup) return std::nullopt;
      shown.append(popup->Mode());
      lines.append(popup->Lines());
      // Answers by mode: with answers[0x3c] = IDCANCEL, a 0x3c popup returns IDCANCEL and any
      // other mode returns IDOK.
      return answers.value(popup->Mode(), IDOK);
    });
  }
  // Clears the hook so a later DoModal does not call into a destroyed object.
  ~NestedAnswers() { CDialog::SetModalHook({}); }
};

// A left-button event at pos of widget, with the buttons held after it.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButtons held) {
  // A move event reports NoButton as the button that changed, while press and release report
  // LeftButton; held gives the buttons still down after the event, so a drag is press and moves
  // with LeftButton, then release with NoButton.
  QMouseEvent event(type, pos, widget->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    held, Qt::NoModifier);
  // sendEvent delivers synchronously, so the selection has changed by the time SendMouse returns.
  QApplication::sendEvent(widget, &event);
}

// What the owner got out of a popup that names a path or an address: the
// text the mouse selected from the start of the name to its end, copied
// with Ctrl+C, and where the popup stood before and after the drag.
struct CopiedName {
  // Set only once a visible QTextEdit holding the target is found; false means the hook returned
  // before any selecting.
  bool boxShown = false;
  bool selectable = false;  // the box's text interaction flags
  bool drawn = false;       // the name is also drawn as a picture of text
  QString copied;
  // Popup position before the drag; equal to after only if the press selected text rather than
  // dragging the window.
  QPoint before;
  QPoint after;
  // The popup's Lines(), so the test can check the first line and that the joined text holds the
  // target.
  QStringList lines;
  bool enterConfirms = false;  // Enter in the box still presses OK
};

// The popup that show() runs modally, with target selected in the text
// box that shows it, copied, and the popup saved as shot.
CopiedName CopyTheName(const std::function<void()>& show, const QString& target, const QString& shot) {
  // The hook captures got by reference and runs inside show(), so every field is filled before
  // CopyTheName returns.
  CopiedName got;
  // Clears the clipboard so text left by an earlier test cannot match the target.
  QGuiApplication::clipboard()->clear();
  CDialog::SetModalHook([&](CDialog& d) -> std::optional<int> {
    auto* popup = qobject_cast<CDlgPopup*>(&d);
    if (!popup) return std::nullopt;
    got.lines = popup->Lines();
    // Any drawn line outside a box that contains the target sets drawn; the test expects it to
    // stay false.
    for (const PopupDrawnLine& line : popup->DrawnLines())
      if (!line.boxed && line.text.contains(target)) got.drawn = true;
    // Moves and shows the popup, because the search below keeps only visible edits, and cursorRect
    // needs the box laid out on screen.
    popup->move(100, 100);
    popup->show();
    QTextEdit* box = nullptr;
    // If several visible edits contain the target, the last one found is used.
    for (QTextEdit* edit : popup->findChildren<QTextEdit*>())
      if (edit->isVisible() && edit->toPlainText().contains(target)) box = edit;
    // Without a box, IDOK ends the modal run at once; boxShown stays false and the test's QVERIFY
    // fails.
    if (box == nullptr) return IDOK;
    got.boxShown = true;
    got.selectable = box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
    got.before = popup->pos();
    // The box was chosen because it contains the target, so start is not -1. For box text "in
    // /a/b" and target "/a/b", start is 3 and the end position is 7.
    const qsizetype start = box->toPlainText().indexOf(target);
    QTextCursor cursor(box->document());
    cursor.setPosition(int(start));
    // The centre of each cursor rect lies on the character boundary at the name's start or end.
    // When the name wraps, from and to are on different lines and the drag still spans it all.
    const QPoint from = box->cursorRect(cursor).center();
    cursor.setPosition(int(start + target.size()));
    const QPoint to = box->cursorRect(cursor).center();
    QWidget* view = box->viewport();
    // A press, a move to the midpoint, a move to the end and a release; the intermediate move
    // makes a real drag, not a jump.
    SendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    SendMouse(view, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    // Ctrl+C is sent to the box itself, not its viewport.
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    got.copied = QGuiApplication::clipboard()->text();
    got.after = popup->pos();
    // Saves a picture of the popup under the ui shots folder with the given file name.
    popup->grab().save(testing_support::ShotsFolder(QStringLiteral("ui")) + u'/' + shot);
    // Return pressed inside the box after the copy; ModalResult equal to IDOK shows Enter still
    // confirms while the box has focus.
    QTest::keyClick(box, Qt::Key_Return);
    got.enterConfirms = popup->ModalResult() == IDOK;
    // Always returns IDOK so the DoModal inside show() ends.
    return IDOK;
  });
  show();
  // Removes the hook once show() is done, so dialogs in later tests run without it.
  CDialog::SetModalHook({});
  return got;
}

}  // namespace

// Each private slot is one QtTest case, and a slot named with _data supplies rows to the slot of
// the same name; every case builds its own PopupWorld.
class DlgPopupActionTest : public QObject {
  Q_OBJECT

 private slots:
  // OK on mode 0xc8 records exactly one frame timer, id 10040 at 500 ms. Cancel on a second popup
  // adds none, so the list stays at one entry.
  void copyErrorOkArmsTheFrameTimer() {
    PopupWorld world;
    auto retry = Open(0xc8);
    Click(ShownButton(retry.get(), IDOK));
    QCOMPARE(retry->ModalResult(), IDOK);
    QCOMPARE(world.frame->timers, (std::vector<std::pair<UINT, UINT>>{{10040u, 500u}}));
    auto cancel = Open(0xc8);
    Click(ShownButton(cancel.get(), IDCANCEL));
    QCOMPARE(world.frame->timers.size(), size_t{1});
  }

  // After OK on mode 0x18 the frame's progressPhase reads 0.
  void updateStoppedResetsThePhase() {
    PopupWorld world;
    auto popup = Open(0x18);
    Click(ShownButton(popup.get(), IDOK));
    QCOMPARE(world.frame->progressPhase, 0);
  }

  // Two separate 0xd6 popups: each ModalResult is exactly the button clicked.
  void retryQuestionLeavesOnlyItsResult() {
    PopupWorld world;
    auto cancel = Open(0xd6);
    Click(ShownButton(cancel.get(), IDCANCEL));
    QCOMPARE(cancel->ModalResult(), IDCANCEL);
    auto ok = Open(0xd6);
    Click(ShownButton(ok.get(), IDOK));
    QCOMPARE(ok->ModalResult(), IDOK);
  }

  // Consent: preset from the profile, stored on every click, OK only closes.
  void consent() {
    PopupWorld world;
    // DESC1 = 1 and DESC2 = 0 preset the first pair to agree and the second to disagree.
    world.frame->profile.WriteInt(QStringLiteral("Settings"), QStringLiteral("SEND_TELV_DESC1"), 1);
    world.frame->profile.WriteInt(QStringLiteral("Settings"), QStringLiteral("SEND_TELV_DESC2"), 0);
    auto popup = Open(0x1b);
    auto ticked = [&](int id) { return ShownButton(popup.get(), id)->m_bChecked != FALSE; };
    QVERIFY(ticked(PopupId::kAgree1) && !ticked(PopupId::kDisagree1));
    QVERIFY(!ticked(PopupId::kAgree2) && ticked(PopupId::kDisagree2));
    // sendTelv is 1 only while both keys are 1: 1/0 gives 0, agreeing to the second gives 1/1 and
    // 1, disagreeing to the first gives 0/1 and 0.
    QCOMPARE(world.frame->sendTelv, 0);

    Click(ShownButton(popup.get(), PopupId::kAgree2));
    QCOMPARE(world.frame->sendTelv, 1);
    // The click is written to the profile at once, before OK.
    QCOMPARE(Setting(*world.frame, "SEND_TELV_DESC2"), 1);
    Click(ShownButton(popup.get(), PopupId::kDisagree1));
    QVERIFY(!ticked(PopupId::kAgree1) && ticked(PopupId::kDisagree1));
    QCOMPARE(Setting(*world.frame, "SEND_TELV_DESC1"), 0);
    QCOMPARE(Setting(*world.frame, "SEND_TELV_DESC2"), 1);
    QCOMPARE(world.frame->sendTelv, 0);
    // Ticking choices never closes the popup; only the OK click that follows does.
    QVERIFY(popup->isVisible());
    Click(ShownButton(popup.get(), IDOK));
    QCOMPARE(popup->ModalResult(), IDOK);
  }

  void dataPathNoticeStoresTheBoxAndOpensFolders() {
    PopupWorld world;
    // The old path has no trailing separator and the new one does; openedFolders is compared with
    // both strings as written.
    world.frame->oldDataPath = world.Path(QStringLiteral("old"));
    world.frame->dataPath = world.Path(QStringLiteral("new/"));
    QDir().mkpath(world.frame->oldDataPath);
    QDir().mkpath(world.frame->dataPath);
    auto ticked = Open(0x1f);
    // Clicks at x = 60 and x = 320 on row y = 165 open the old folder, then the new one, in that
    // order.
    QTest::mouseClick(ticked.get(), Qt::LeftButton, {}, QPoint(60, 165));
    QTest::mouseClick(ticked.get(), Qt::LeftButton, {}, QPoint(320, 165));
    QCOMPARE(world.frame->openedFolders, (QStringList{world.frame->oldDataPath, world.frame->dataPath}));
    // With the option ticked, OK stores NOTI_CHANGE_PATH_TO_MOTOR = 0; the unticked popup below
    // stores 1.
    Click(ShownButton(ticked.get(), PopupId::kOption));
    QVERIFY(ticked->IsOptionTicked());
    Click(ShownButton(ticked.get(), IDOK));
    QCOMPARE(Setting(*world.frame, "NOTI_CHANGE_PATH_TO_MOTOR"), 0);
    auto plain = Open(0x1f);
    // The pointing hand shows only over the link area: at (320, 170) the hand, at (200, 170) the
    // arrow.
    QTest::mouseMove(plain.get(), QPoint(320, 170));
    QCOMPARE(plain->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(plain.get(), QPoint(200, 170));
    QCOMPARE(plain->cursor().shape(), Qt::ArrowCursor);
    Click(ShownButton(plain.get(), IDOK));
    QCOMPARE(Setting(*world.frame, "NOTI_CHANGE_PATH_TO_MOTOR"), 1);
    // Elsewhere the same press only drags.
    world.frame->openedFolders.clear();
    // Mode 0x21 opens nothing for a click at the same point.
    auto other = Open(0x21);
    QTest::mouseClick(other.get(), Qt::LeftButton, {}, QPoint(60, 165));
    QVERIFY(world.frame->openedFolders.isEmpty());
  }

  void joinSuggestOptionIsReadAfterwards() {
    PopupWorld world;
    // The option starts unticked; after ticking, cancelling still leaves IsOptionTicked true for
    // the caller to read.
    auto popup = Open(0x07);
    QVERIFY(!popup->IsOptionTicked());
    Click(ShownButton(popup.get(), PopupId::kOption));
    Click(ShownButton(popup.get(), IDCANCEL));
    QCOMPARE(popup->ModalResult(), IDCANCEL);
    QVERIFY(popup->IsOptionTicked());
  }

  // Mode 0x0b: the folder in the box is checked by its volume; a refused or
  // cancelled choice leaves the data folder as it was.
  void downloadLocation_data() {
    QTest::addColumn<QString>("chosen");       // "" = keep the box; relative to the temp dir
    QTest::addColumn<int>("nestedAnswer");     // answer to 0x3c
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("dataPath");     // relative; "old" = unchanged
    QTest::addColumn<QList<int>>("nested");
    // A chosen folder gains a trailing separator when stored: "fixed/Maps" and "fixed/Maps/" both
    // give "fixed/Maps/", and the mount root "fixed" gives "fixed/".
    QTest::newRow("fixed folder") << "fixed/Maps" << 0 << true << "fixed/Maps/" << QList<int>{};
    QTest::newRow("fixed with separator") << "fixed/Maps/" << 0 << true << "fixed/Maps/" << QList<int>{};
    QTest::newRow("fixed mount root") << "fixed" << 0 << true << "fixed/" << QList<int>{};
    // A removable volume asks popup 0x3c first; its answer decides whether the folder is taken.
    QTest::newRow("removable confirmed") << "card/Maps" << IDOK << true << "card/Maps/" << QList<int>{0x3c};
    QTest::newRow("removable cancelled") << "card/Maps" << IDCANCEL << false << "old" << QList<int>{0x3c};
    // A remote volume, or a folder on no known volume, shows 0x3d and keeps the popup open.
    QTest::newRow("network refused") << "net/Maps" << 0 << false << "old" << QList<int>{0x3d};
    QTest::newRow("no volume refused") << "/nowhere/Maps" << 0 << false << "old" << QList<int>{0x3d};
  }
  void downloadLocation() {
    QFETCH(QString, chosen);
    QFETCH(int, nestedAnswer);
    QFETCH(bool, closes);
    QFETCH(QString, dataPath);
    QFETCH(QList<int>, nested);
    PopupWorld world;
    NestedAnswers answers;
    // Only the 0x3c answer is set; 0x3d falls back to IDOK.
    answers.answers[0x3c] = nestedAnswer;
    auto& frame = *world.frame;
    // Three volumes backed by temp folders: C fixed, E removable, N remote.
    frame.AddVolume(QLatin1Char('C'), world.Path(QStringLiteral("fixed")), DRIVE_FIXED);
    frame.AddVolume(QLatin1Char('E'), world.Path(QStringLiteral("card")), DRIVE_REMOVABLE);
    frame.AddVolume(QLatin1Char('N'), world.Path(QStringLiteral("net")), DRIVE_REMOTE);
    const QString old = world.Path(QStringLiteral("fixed/Old/"));
    frame.dataPath = old;
    // An absolute choice is used as it stands; "/nowhere/Maps" lies under none of the three
    // volumes.
    frame.browseAnswer = chosen.startsWith(QLatin1Char('/')) ? chosen : world.Path(chosen);

    auto popup = Open(0x0b);
    QCOMPARE(popup->PathBoxText(), old);
    Click(ShownButton(popup.get(), PopupId::kChangeFolder));
    // "변경" only changes the box.
    QCOMPARE(popup->PathBoxText(), frame.browseAnswer);
    QCOMPARE(frame.dataPath, old);
    Click(ShownButton(popup.get(), IDOK));
    // The nested modes shown must match exactly, including none for fixed folders.
    QCOMPARE(answers.shown, nested);
    QCOMPARE(popup->isVisible(), !closes);
    if (closes) {
      QCOMPARE(popup->ModalResult(), IDOK);
      // A taken folder becomes dataPath, with exactly one registry save and one reload.
      QCOMPARE(frame.dataPath, world.Path(dataPath));
      QCOMPARE(frame.regSaves, 1);
      QCOMPARE(frame.reloads, 1);
    } else {
      QCOMPARE(frame.dataPath, old);
      // A refused choice also resets the box to the old folder.
      QCOMPARE(popup->PathBoxText(), old);
      QCOMPARE(frame.regSaves, 0);
      // Still open: cancelling leaves everything as it was.
      Click(ShownButton(popup.get(), IDCANCEL));
      QCOMPARE(popup->ModalResult(), IDCANCEL);
      QCOMPARE(frame.dataPath, old);
    }
  }

  // No browseAnswer is set here; the browse is counted once and the box keeps "/data/".
  void downloadLocationBrowseCancelledKeepsTheBox() {
    PopupWorld world;
    world.frame->dataPath = QStringLiteral("/data/");
    auto popup = Open(0x0b);
    Click(ShownButton(popup.get(), PopupId::kChangeFolder));
    QCOMPARE(world.frame->browses, 1);
    QCOMPARE(popup->PathBoxText(), QStringLiteral("/data/"));
  }

  // With a target drive the box shows the drive, and OK only confirms: the
  // card never becomes the PC's download folder.
  void downloadLocationWithADriveOnlyConfirms() {
    PopupWorld world;
    world.frame->dataPath = world.Path(QStringLiteral("fixed/Old/"));
    world.frame->driveRoot = QStringLiteral("E:\\");
    world.frame->AddVolume(QLatin1Char('E'), world.Path(QStringLiteral("card")), DRIVE_REMOVABLE);
    NestedAnswers answers;
    auto popup = Open(0x0b);
    // With driveRoot set, the box shows the drive and no change-folder button exists; OK leaves
    // dataPath and regSaves untouched and asks nothing nested.
    QCOMPARE(popup->PathBoxText(), QStringLiteral("E:\\"));
    QVERIFY(!ShownButton(popup.get(), PopupId::kChangeFolder));
    Click(ShownButton(popup.get(), IDOK));
    QCOMPARE(popup->ModalResult(), IDOK);
    QCOMPARE(world.frame->dataPath, world.Path(QStringLiteral("fixed/Old/")));
    QCOMPARE(world.frame->regSaves, 0);
    QVERIFY(answers.shown.isEmpty());
  }

  // Mode 0x11 with a drive: the box presets from the profile, a click is
  // stored, and OK deletes only the product's folder inside the data folder.
  void downloadDoneDeletesInsideTheDataFolderOnly_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("deleted");
    // Only the plain code deletes its folder; empty, ".", "..", an escaping path, a nested path, a
    // link leading out and a missing folder delete nothing.
    QTest::newRow("plain code") << "NAVI_2024.A-1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("escapes") << "../outside" << false;
    QTest::newRow("nested") << "a/b" << false;
    QTest::newRow("link out") << "LINKED" << false;
    QTest::newRow("missing") << "ABSENT" << false;
  }
  void downloadDoneDeletesInsideTheDataFolderOnly() {
    QFETCH(QString, code);
    QFETCH(bool, deleted);
    PopupWorld world;
    auto& frame = *world.frame;
    frame.dataPath = world.Path(QStringLiteral("data/"));
    frame.driveRoot = QStringLiteral("E:\\");
    frame.hasProduct = true;
    frame.productCode = code;
    // The trailing '*' is dropped from the model name in the text: "세단*" is shown as '세단'.
    frame.modelName = QStringLiteral("세단*");
    MakeFile(world.Path(QStringLiteral("data/NAVI_2024.A-1/map.dat")));
    MakeFile(world.Path(QStringLiteral("data/a/b/map.dat")));
    MakeFile(world.Path(QStringLiteral("data/keep.txt")));
    MakeFile(world.Path(QStringLiteral("outside/precious.dat")));
    // data/LINKED is a symbolic link to the outside folder, so following it would reach
    // precious.dat.
    QVERIFY(QFile::link(world.Path(QStringLiteral("outside")), world.Path(QStringLiteral("data/LINKED"))));

    auto popup = Open(0x11);
    QCOMPARE(popup->Lines().last(), QStringLiteral("'세단'의 임시파일을 모두 삭제합니다."));
    CPngButton* box = ShownButton(popup.get(), PopupId::kDeleteTemp);
    // No DELETE_HDD_AFTER_COPY is stored, yet the box starts ticked.
    QVERIFY(box && box->m_bChecked);  // default 1
    Click(ShownButton(popup.get(), IDOK));
    QCOMPARE(popup->ModalResult(), IDOK);
    // Only the plain row checks the product folder, and there deleted is true.
    if (code == QLatin1String("NAVI_2024.A-1")) {
      QCOMPARE(QFileInfo::exists(world.Path(QStringLiteral("data/NAVI_2024.A-1"))), !deleted);
    }
    // Whatever the code, these survive: the file at the data root, the nested folder, the file
    // behind the link and the data folder itself.
    QVERIFY(QFileInfo::exists(world.Path(QStringLiteral("data/keep.txt"))));
    QVERIFY(QFileInfo::exists(world.Path(QStringLiteral("data/a/b/map.dat"))));
    QVERIFY(QFileInfo::exists(world.Path(QStringLiteral("outside/precious.dat"))));
    QVERIFY(QFileInfo::exists(world.Path(QStringLiteral("data"))));
  }

  // What stood where the job writes was moved aside on the card: the popup
  // names where it went (an odd byte of a name shown as its code).
  void downloadDoneSaysWhereTheCardEntriesWent() {
    PopupWorld world;
    auto& frame = *world.frame;
    frame.dataPath = world.Path(QStringLiteral("data/"));
    frame.driveRoot = QStringLiteral("E:\\");
    frame.modelName = QStringLiteral("세단");
    // The single QChar 0xDCFF inside the second name appears in the text as the four characters
    // \xFF.
    frame.movedAside = {QStringLiteral("ROLO_TEST.ver.owner"), QStringLiteral("Map/a") + QChar(0xDCFF) + QStringLiteral(".owner")};
    auto popup = Open(0x11);
    // Names are quoted, joined by ", " and end in one sentence.
    QCOMPARE(popup->Lines().last(), QStringLiteral("업데이트 파일 자리에 있던 카드의 항목은 'ROLO_TEST.ver.owner', "
                                                   "'Map/a\\xFF.owner'(으)로 옮겨 두었습니다."));
    uitest::SaveShot(popup.get(), QStringLiteral("popup-11-download-done-moved-aside"));
  }

  // Of two copies of the owner's data for one card place, the older went
  // back beside the newer: the popup names where, after what was moved aside.
  void downloadDoneSaysWhereOlderCopiesWent() {
    PopupWorld world;
    auto& frame = *world.frame;
    frame.dataPath = world.Path(QStringLiteral("data/"));
    frame.driveRoot = QStringLiteral("E:\\");
    frame.modelName = QStringLiteral("세단");
    frame.keptBeside = {QStringLiteral("Vantor_Rolo/UserData/MyVoice/Voice1/v1.wav.owner")};
    auto popup = Open(0x11);
    // With only keptBeside set, its sentence is the whole last line.
    QCOMPARE(popup->Lines().last(), QStringLiteral("카드의 같은 자리에 있던 이전 사본은 "
                                                   "'Vantor_Rolo/UserData/MyVoice/Voice1/v1.wav.owner'(으)로 옮겨 두었습니다."));
    frame.movedAside = {QStringLiteral("ROLO_TEST.ver.owner")};
    // Reopened so the lines are rebuilt from the frame's new movedAside.
    popup = Open(0x11);
    // The moved-aside sentence comes first, then the kept-beside one, separated by a space.
    QCOMPARE(popup->Lines().last(), QStringLiteral("업데이트 파일 자리에 있던 카드의 항목은 'ROLO_TEST.ver.owner'(으)로 옮겨 두었습니다. "
                                                   "카드의 같은 자리에 있던 이전 사본은 "
                                                   "'Vantor_Rolo/UserData/MyVoice/Voice1/v1.wav.owner'(으)로 옮겨 두었습니다."));
    uitest::SaveShot(popup.get(), QStringLiteral("popup-11-download-done-kept-beside"));
  }

  // Card files a restore found newer than its backup were saved aside: the
  // popup says where, and its default delete keeps them.
  void downloadDoneKeepsNewerCardFilesSetAside() {
    PopupWorld world;
    auto& frame = *world.frame;
    frame.dataPath = world.Path(QStringLiteral("data/"));
    frame.driveRoot = QStringLiteral("E:\\");
    frame.hasProduct = true;
    frame.productCode = QStringLiteral("P1");
    frame.modelName = QStringLiteral("세단");
    const QString product = world.Path(QStringLiteral("data/P1"));
    MakeFile(product + QStringLiteral("/map.dat"));
    // Three backup sets of the product with different states; each gets a file and a saved
    // manifest so deletion is visible.
    const struct {
      const char* stamp;
      BackupState state;
    } sets[] = {{"200101000000", BackupState::kRestored}, {"200102000000", BackupState::kSetAside},
                {"200103000000", BackupState::kComplete}};
    for (const auto& s : sets) {
      MakeFile(BackupSet::FolderPath(product, QLatin1String(s.stamp)) + QStringLiteral("/notes.txt"));
      BackupManifest m;
      m.state = s.state;
      QVERIFY(m.Save(BackupSet::ManifestPath(product, QLatin1String(s.stamp))));
    }
    const QString kept = BackupSet::FolderPath(product, QStringLiteral("200102000000"));

    auto popup = Open(0x11);
    // The last line names the folder of the set whose state is kSetAside.
    QCOMPARE(popup->Lines().last(), QStringLiteral("카드의 최신 파일은 '%1'에 보관되어 삭제되지 않습니다.").arg(kept));
    QVERIFY(ShownButton(popup.get(), PopupId::kDeleteTemp)->m_bChecked);
    uitest::SaveShot(popup.get(), QStringLiteral("popup-11-download-done-set-aside"));
    Click(ShownButton(popup.get(), IDOK));
    QVERIFY(QFileInfo::exists(kept + QStringLiteral("/notes.txt")));
    QVERIFY(QFileInfo::exists(BackupSet::ManifestPath(product, QStringLiteral("200102000000"))));
    // After OK only the set-aside set survives; the product file and the restored and complete
    // sets are gone.
    QCOMPARE(BackupSet::SetAsideFolders(product), QStringList{kept});
    QVERIFY(!QFileInfo::exists(product + QStringLiteral("/map.dat")));
    QVERIFY(!QFileInfo::exists(BackupSet::FolderPath(product, QStringLiteral("200101000000"))));
    QVERIFY(!QFileInfo::exists(BackupSet::FolderPath(product, QStringLiteral("200103000000"))));
  }

  void downloadDoneCheckBox() {
    PopupWorld world;
    auto& frame = *world.frame;
    frame.dataPath = world.Path(QStringLiteral("data/"));
    frame.driveRoot = QStringLiteral("E:\\");
    frame.hasProduct = true;
    frame.productCode = QStringLiteral("P1");
    MakeFile(world.Path(QStringLiteral("data/P1/map.dat")));
    // A stored 0 starts the box unticked; each click stores at once, 0 to 1 to 0, and OK with the
    // box unticked keeps the product file.
    frame.profile.WriteInt(QStringLiteral("Settings"), QStringLiteral("DELETE_HDD_AFTER_COPY"), 0);
    auto popup = Open(0x11);
    CPngButton* box = ShownButton(popup.get(), PopupId::kDeleteTemp);
    QVERIFY(!box->m_bChecked);
    Click(box);
    QCOMPARE(Setting(frame, "DELETE_HDD_AFTER_COPY"), 1);
    Click(box);
    QCOMPARE(Setting(frame, "DELETE_HDD_AFTER_COPY"), 0);
    Click(ShownButton(popup.get(), IDOK));
    QVERIFY(QFileInfo::exists(world.Path(QStringLiteral("data/P1/map.dat"))));
  }

  void downloadFolderAtTheDataFolderRootIsRefused() {
    PopupWorld world;
    MakeFile(world.Path(QStringLiteral("data/P1/map.dat")));
    // Volume E is mounted at the product folder itself, so deletion is refused and the file stays;
    // an empty data path is refused too.
    world.frame->AddVolume(QLatin1Char('E'), world.Path(QStringLiteral("data/P1")), DRIVE_REMOVABLE);
    QVERIFY(!CDlgPopup::DeleteDownloadFolder(world.Path(QStringLiteral("data/")), QStringLiteral("P1")));
    QVERIFY(QFileInfo::exists(world.Path(QStringLiteral("data/P1/map.dat"))));
    QVERIFY(!CDlgPopup::DeleteDownloadFolder(QString(), QStringLiteral("P1")));
  }

  // "폴더 열기": the service download's folder, else the drive, else the
  // product's folder; only existing folders. A desktop without a file
  // manager is told in a popup that names the folder.
  void openFolder_data() {
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("drive");
    QTest::addColumn<QString>("make");      // what exists (relative); "" none
    QTest::addColumn<QString>("expected");  // relative; "" nothing opened
    QTest::addColumn<bool>("shellFails");   // no file manager: told
    // The service row expects the trailing separator as made; the drive row expects driveFolder,
    // which has none.
    QTest::newRow("service") << true << true << "data/Hidden/" << "data/Hidden/" << false;
    QTest::newRow("drive") << false << true << "card/" << "card" << false;
    QTest::newRow("product") << false << false << "data/P1/" << "data/P1" << false;
    QTest::newRow("product missing") << false << false << "" << "" << false;
    QTest::newRow("product is a file") << false << false << "data/P1" << "" << false;
    // With no file manager the attempt is still recorded in openedFolders, and a
    // POPUP_SERVER_MESSAGE is shown.
    QTest::newRow("no file manager") << false << false << "data/P1/" << "data/P1" << true;
  }
  void openFolder() {
    QFETCH(bool, service);
    QFETCH(bool, drive);
    QFETCH(QString, make);
    QFETCH(QString, expected);
    QFETCH(bool, shellFails);
    PopupWorld world;
    NestedAnswers answers;
    auto& frame = *world.frame;
    frame.shellFails = shellFails;
    frame.dataPath = world.Path(QStringLiteral("data/"));
    QDir().mkpath(frame.dataPath);
    frame.serviceDone = service;
    frame.hasProduct = true;
    frame.productCode = QStringLiteral("P1");
    if (drive) {
      frame.driveRoot = QStringLiteral("E:\\");
      frame.driveFolder = world.Path(QStringLiteral("card"));
    }
    // A trailing '/' makes a folder, other text makes a file, and empty makes nothing.
    if (make.endsWith(QLatin1Char('/')))
      QDir().mkpath(world.Path(make));
    else if (!make.isEmpty())
      MakeFile(world.Path(make));
    auto popup = Open(0x13);
    Click(ShownButton(popup.get(), PopupId::kOpenFolder));
    // The popup stays open after the folder button, whether or not a folder opened.
    QVERIFY(popup->isVisible());
    QCOMPARE(frame.openedFolders, expected.isEmpty() ? QStringList() : QStringList{world.Path(expected)});
    QCOMPARE(answers.shown, shellFails ? QList<int>{POPUP_SERVER_MESSAGE} : QList<int>{});
    if (shellFails) {
      QCOMPARE(answers.lines.value(0).value(0), QStringLiteral("폴더를 열 수 없습니다."));
      // Lines are joined and newlines removed, so a path split over lines still matches.
      QVERIFY(answers.lines.value(0).join(QString()).remove(u'\n').contains(world.Path(expected)));
    }
  }

  void helpButtonRunsTheInstallGuide() {
    PopupWorld world;
    NestedAnswers answers;
    auto popup = Open(0x11);
    Click(ShownButton(popup.get(), PopupId::kHelp));
    // The help button on 0x11 shows nested mode 103 and leaves the popup open.
    QCOMPARE(answers.shown, QList<int>{103});
    QVERIFY(popup->isVisible());
  }

  void findPasswordPages_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("url");
    QTest::newRow("ov") << "ov" << "https://b1.test/kr/ko/login/find-password/input-id/normal-member";
    QTest::newRow("TV") << "TV"
                        << "https://login.b2.test:8443/api/v1/user/oauth2/authorize?client_id=id-2&redirect_uri="
                           "https://b2.test/kr/view/qlnkredirect.do&response_type=code&state=1&scope=url.find";
    QTest::newRow("CV") << "CV"
                        << "https://acc.b3.test/api/authorize/qlnk/oauth?clientId=id-3&host=https://b3.test&scope=url.find";
  }
  void findPasswordPages() {
    QFETCH(QString, member);
    QFETCH(QString, url);
    PopupWorld world;
    world.ui.member = member;
    CProfile& p = world.frame->profile;
    const QString s = QStringLiteral("Settings");
    p.WriteString(s, QStringLiteral("Brand1Site"), QStringLiteral("b1.test"));
    p.WriteString(s, QStringLiteral("Brand2Site"), QStringLiteral("b2.test"));
    p.WriteString(s, QStringLiteral("Brand3Site"), QStringLiteral("b3.test"));
    p.WriteString(s, QStringLiteral("Brand2SignIn"), QStringLiteral("login.b2.test;443=8443"));
    p.WriteString(s, QStringLiteral("Brand2ClientId"), QStringLiteral("id-2"));
    p.WriteString(s, QStringLiteral("Brand3Account"), QStringLiteral("acc.b3.test"));
    p.WriteString(s, QStringLiteral("Brand3ClientId"), QStringLiteral("id-3"));
    // Which page opens depends on world.ui.member; the site, sign-in, account and client id
    // settings fill its host and query.
    auto popup = Open(0x3f);
    Click(ShownButton(popup.get(), PopupId::kFindPw));
    QCOMPARE(world.frame->openedUrls, QList<QUrl>{QUrl(url)});
    QVERIFY(popup->isVisible());
  }

  void customerLinkOpensTheMemberBrandsPage() {
    PopupWorld world;
    world.ui.member = QStringLiteral("TV");
    world.frame->profile.WriteString(QStringLiteral("Settings"), QStringLiteral("Brand2Site"),
                                     QStringLiteral("127.0.0.1;80=18080"));
    // The setup runs on the popup before it is shown and sets m_nDetail to 5.
    auto popup = Open(0x2f, [](CDlgPopup& p) { p.m_nDetail = 5; });
    auto* link = popup->findChild<QLabel*>();
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(world.frame->openedUrls, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:18080/kr/customer"))});
    QVERIFY(popup->isVisible());
  }

  // A desktop without a browser: the popups' own links say so, naming the
  // address, over the popup that stays.
  void linksTellWhenNoBrowserOpensThem_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("url");
    QTest::newRow("find password") << 0x3f << "https://b3.test/api/authorize/qlnk/oauth";
    QTest::newRow("customer link") << 0x2f << "http://b3.test/kr/customer";
  }
  void linksTellWhenNoBrowserOpensThem() {
    QFETCH(int, mode);
    QFETCH(QString, url);
    PopupWorld world;
    NestedAnswers answers;
    world.frame->shellFails = true;
    world.ui.member = QStringLiteral("CV");
    CProfile& p = world.frame->profile;
    p.WriteString(QStringLiteral("Settings"), QStringLiteral("Brand3Site"), QStringLiteral("b3.test"));
    p.WriteString(QStringLiteral("Settings"), QStringLiteral("Brand3Account"), QStringLiteral("b3.test"));
    auto popup = Open(mode, [](CDlgPopup& p) { p.m_nDetail = 5; });
    if (mode == 0x2f)
      QTest::mouseClick(popup->findChild<QLabel*>(), Qt::LeftButton);
    else
      Click(ShownButton(popup.get(), PopupId::kFindPw));
    QCOMPARE(world.frame->openedUrls.size(), 1);
    // The query (client id and the like) is removed before comparing; the message must still hold
    // the full address.
    QCOMPARE(world.frame->openedUrls[0].adjusted(QUrl::RemoveQuery).toString(), url);
    QCOMPARE(answers.shown, QList<int>{POPUP_SERVER_MESSAGE});
    QCOMPARE(answers.lines.value(0).value(0), QStringLiteral("웹 브라우저를 열 수 없습니다."));
    QVERIFY(answers.lines.value(0).join(QString()).contains(world.frame->openedUrls[0].toString()));
    QVERIFY(popup->isVisible());
  }

  // Every path or address a popup names is selected with the mouse (the
  // popup does not move) and Ctrl+C copies it whole, however the popup
  // broke it into lines; it is never a picture of text.
  void theNameCanBeSelectedAndCopied_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("first");  // the popup's first line
    // Folder name with spaces and Hangul, to check the copy keeps every character.
    const QString folder = QStringLiteral("/home/owner/Kovenar 지도/Download/GN8-2026-12/Hidden/");
    QTest::newRow("address not opened")
        << "address"
        << "https://brand3.example.com/kr/customer/notice/view.mms?seq=20261216&page=1&type=AV"
           "&return=%2Fkr%2Fcustomer%2FNoticeList.mms"
        << "웹 브라우저를 열 수 없습니다.";
    QTest::newRow("folder not opened") << "folder" << folder << "폴더를 열 수 없습니다.";
    // The tray's licence notice, the kept profile, the download folder a
    // drive overlaps: the program's own text with a file under it.
    QTest::newRow("licence file not opened")
        << "own text" << "/home/owner/.local/share/Dravik/ZELO_TorviUpdater+/Data/QRD_License.txt"
        << "라이선스 정보 파일을 열 수 없습니다.";
    // The engine's cause: the card's data kept on the PC after a stop.
    QTest::newRow("owner's data kept") << "kept" << "/home/owner/Documents/VELLGARD/OV_K7_ROLO/Backup_241215120000"
                                       << "업데이트가 중단되었습니다.";
    QTest::newRow("download folder invalid") << "data folder" << "/home/owner/Documents/VELLGARD/"
                                             << "다운로드 폴더 설정이 올바르지 않습니다.";
    QTest::newRow("copy to the card failed") << "copy error" << "Vantor_Rolo/MAP/KOREA_2024_12.dat"
                                             << "PC에서 이동식 저장매체로 복사 중 오류가 발생했습니다.";
    QTest::newRow("card folder to format") << "format" << "/media/owner/MAPCARD"
                                           << "포맷하면 E 드라이브에 있는 데이터가";
  }
  void theNameCanBeSelectedAndCopied() {
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QString, first);
    PopupWorld world;
    world.frame->driveRoot = QStringLiteral("E:\\");
    std::function<void()> show;
    // Builds a closure that captures mode, setup, text1 and value by value, creates a popup on the
    // stack, applies setup and runs DoModal.
    const auto run = [](int mode, const std::function<void(CDlgPopup&)>& setup, const QString& text1 = {},
                        int value = -1) {
      return [=] {
        CDlgPopup popup(nullptr, mode, text1, value);
        if (setup) setup(popup);
        popup.DoModal();
      };
    };
    if (kind == QLatin1String("address") || kind == QLatin1String("folder")) {
      // The bool picks the folder message over the browser one; both name the target.
      show = [&] { TellOpenFailed(nullptr, kind == QLatin1String("folder"), target); };
    } else if (kind == QLatin1String("own text")) {
      show = run(POPUP_DRIVE_SPACE_SHORT, [&](CDlgPopup& p) {
        // Overwrites the first line and sets the target as the cause line.
        p.m_strLine[0] = first;
        p.SetCauseLine(target);
      });
    } else if (kind == QLatin1String("kept")) {
      show = run(POPUP_UPDATE_STOPPED, [&](CDlgPopup& p) {
        p.SetCauseLine(QStringLiteral("고객님의 데이터는 '%1' 폴더에 보관되어 있습니다.").arg(target));
      });
    } else if (kind == QLatin1String("data folder")) {
      world.frame->dataPath = target;
      show = run(POPUP_DOWNLOAD_FOLDER_INVALID, {});
    } else if (kind == QLatin1String("copy error")) {
      // The card path goes in as text1, with 201 as the popup's value.
      show = run(POPUP_COPY_TO_MEDIA_ERROR, {}, target, 201);
    } else if (kind == QLatin1String("format")) {
      // The drive folder gets a trailing '/', while only the target without it is expected in the
      // copy.
      world.frame->driveFolder = target + u'/';
      show = run(POPUP_CONFIRM_FORMAT, {});
    }
    QVERIFY(show);
    // The data tag becomes the file name, spaces to dashes: "folder not opened" gives
    // path-copied-folder-not-opened.png.
    const QString shot = QStringLiteral("path-copied-%1.png").arg(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'));
    const CopiedName got = CopyTheName(show, target, shot);
    QCOMPARE(got.lines.value(0), first);
    QVERIFY(got.lines.join(QString()).contains(target));
    QVERIFY(got.boxShown);
    QVERIFY(got.selectable);
    QVERIFY(!got.drawn);
    QCOMPARE(got.copied, target);
    // The same position before and after shows the press went to the text, not to moving the
    // popup.
    QCOMPARE(got.after, got.before);
    QVERIFY(got.enterConfirms);
  }

  // The plain message box (the crash report's notice names its file): its
  // text is selected with the mouse and copied.
  void messageBoxTextCanBeCopied() {
    const QString text = QStringLiteral("[Saved dump file to '/home/owner/.local/share/crashDump.dmp']");
    QGuiApplication::clipboard()->clear();
    bool selectable = false;
    QString copied;
    CDialog::SetModalHook([&](CDialog& d) -> std::optional<int> {
      d.show();
      auto* label = d.findChild<QLabel*>();
      // With no label the hook returns at once, selectable stays false and the test fails.
      if (label == nullptr) return IDOK;
      selectable = label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
      // The drag runs at mid-height from x = 1 to width - 1, so the whole line is selected.
      const QPoint from(1, label->height() / 2);
      const QPoint to(label->width() - 1, label->height() / 2);
      SendMouse(label, QEvent::MouseButtonPress, from, Qt::LeftButton);
      SendMouse(label, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
      SendMouse(label, QEvent::MouseMove, to, Qt::LeftButton);
      SendMouse(label, QEvent::MouseButtonRelease, to, Qt::NoButton);
      QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
      copied = QGuiApplication::clipboard()->text();
      return IDOK;
    });
    AfxMessageBox(text);
    CDialog::SetModalHook({});
    QVERIFY(selectable);
    QCOMPARE(copied, text);
  }

  // Each default link's host must end in .invalid, a name that does not resolve, so defaults reach
  // no real site.
  void defaultsReachNoRealSite() {
    const PopupLinkSettings defaults;
    for (const QUrl& url : {defaults.HelpPage(100, QStringLiteral("OV")), defaults.FindPasswordPage(QStringLiteral("TV")),
                            defaults.FindPasswordPage(QStringLiteral("CV")), defaults.CustomerPage(QStringLiteral("OV"))})
      QVERIFY2(url.host().endsWith(QLatin1String(".invalid")), qPrintable(url.toString()));
  }

  void helpPages_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("path");
    QTest::newRow("100") << 100 << "OV" << "/Cproduct/popup/qrd/start_guide.mms";
    // Mode 101 picks its anchor by the current brand: OV gives #nav3, TV gives #nav2; mode 103
    // with lower-case "cv" still gives #nav1.
    QTest::newRow("101 OV") << 101 << "OV" << "/Cproduct/popup/qrd/model_software.mms#nav3";
    QTest::newRow("101 TV") << 101 << "TV" << "/Cproduct/popup/qrd/model_software.mms#nav2";
    QTest::newRow("102") << 102 << "CV" << "/Cproduct/popup/qrd/usbdvd.mms";
    QTest::newRow("103 cv") << 103 << "cv" << "/Cproduct/popup/qrd/install_guide.mms#nav1";
    QTest::newRow("104") << 104 << "TV" << "/Cproduct/popup/qrd/update_guide.mms?step=ug04";
  }
  void helpPages() {
    QFETCH(int, mode);
    QFETCH(QString, current);
    QFETCH(QString, path);
    PopupWorld world;
    world.ui.current = current;
    world.frame->profile.WriteString(QStringLiteral("Settings"), QStringLiteral("HelpHost"),
                                     QStringLiteral("127.0.0.1;80=18080"));
    auto popup = Open(mode);
    QCOMPARE(popup->HelpUrl(), QStringLiteral("http://127.0.0.1:18080") + path);
    // The page starts below the title bar (its heading shows); its right
    // edge is cut off.
    auto* pane = popup->findChild<PopupWebPane*>();
    QVERIFY(pane);
    QCOMPARE(pane->Url(), QUrl(popup->HelpUrl()));
    // The pane's parent sits at (2, 31), 798 by 658. The pane starts at x = -1 and is 813 wide, so
    // 1 px is hidden on the left and 14 px on the right.
    QCOMPARE(pane->parentWidget()->geometry(), QRect(2, 31, 798, 658));
    QCOMPARE(pane->geometry(), QRect(-1, 0, 813, 658));
    // The pane's point (1, 0) lands on popup point (2, 31), the parent's top-left corner.
    QCOMPARE(pane->mapTo(popup.get(), QPoint(1, 0)), QPoint(2, 31));
  }

  void agreementPagesComeFromTheProgramFolder() {
    PopupWorld world;
    auto popup = Open(0x1b);
    const QList<PopupWebPane*> panes = popup->findChildren<PopupWebPane*>();
    QCOMPARE(panes.size(), 2);
    // ui.install is joined straight to "Info/...", so it is expected to end with a separator; the
    // two panes sit at y = 80 and y = 260, each 496 by 99.
    QCOMPARE(panes[0]->Url(), QUrl::fromLocalFile(world.ui.install + QStringLiteral("Info/TELV_Agreement1.htm")));
    QCOMPARE(panes[0]->geometry(), QRect(2, 80, 496, 99));
    QCOMPARE(panes[1]->Url(), QUrl::fromLocalFile(world.ui.install + QStringLiteral("Info/TELV_Agreement2.htm")));
    QCOMPARE(panes[1]->geometry(), QRect(2, 260, 496, 99));
  }
};

}  // namespace popuptest

// QTEST_MAIN builds the application and runs every slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(popuptest::DlgPopupActionTest)
#include "DlgPopupActionTest.moc"
