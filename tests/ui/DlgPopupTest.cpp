// The message popup over every mode: size, brand skin, lines, buttons and
// their results, keys and the window-system close; the texts that the
// frame and the callers decide; screenshots of representative modes.
#include "PopupTestSupport.h"
#include "UiTestSupport.h"

#include "platform/TextCodec.h"
#include "ui/UiFont.h"

#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QTextEdit>

namespace popuptest {

namespace {

// The size and background brand that the popup's mode dispatch gives a
// mode, written from the dispatch ranges, to cross-check the table.
std::pair<PopupSize, PopupBrand> Dispatch(int mode) {
  // The checks depend on their order: earlier branches take modes that later ranges also cover.
  // 0x21 lies inside 0x14..0x3b but is caught first as Wide/Current; 0x3d falls past that small
  // range and meets its own Small/Current branch before the 0x3c..0x45 wide range; 0x3f gets
  // Member, 0x40 Current. A mode no branch names, such as 0x1000, ends as Wide/SignIn.
  if (mode >= 100 && mode <= 104) return {PopupSize::Help, PopupBrand::SignIn};
  if ((mode >= 0x46 && mode <= 0x63) || (mode >= 0x69 && mode <= 0xc7)) return {PopupSize::None, PopupBrand::SignIn};
  if (mode == 0x1f || mode == 0x21 || mode == 0x29 || mode == 0x2e) return {PopupSize::Wide, PopupBrand::Current};
  if (mode == 0x1b) return {PopupSize::Tall, PopupBrand::Current};
  // 0x2f is wide: the table's row and the last branch agree on it.
  if (mode >= 0x14 && mode <= 0x3b && mode != 0x2f) return {PopupSize::Small, PopupBrand::SignIn};
  if (mode == 0x3d) return {PopupSize::Small, PopupBrand::Current};
  if (mode == 0x3f) return {PopupSize::Wide, PopupBrand::Member};
  if (mode >= 0x3c && mode <= 0x45) return {PopupSize::Wide, PopupBrand::Current};
  // Mode 9 and the modes 0x0d..0x10 and 0xd6 use the Skin1 background, fixed at skin 1 whatever
  // the brands are.
  if (mode == 9) return {PopupSize::Small, PopupBrand::Skin1};
  if (mode == 0 || mode == 1 || mode == 0x13 || mode == 0xca || mode == 0xcb) return {PopupSize::Small, PopupBrand::SignIn};
  if ((mode >= 0x0d && mode <= 0x10) || mode == 0xd6) return {PopupSize::Wide, PopupBrand::Skin1};
  return {PopupSize::Wide, PopupBrand::SignIn};
}

// Turns the table's background brand into the skin number the popup must paint. SignIn follows the
// member brand while signed in and the current brand otherwise; Skin1UnlessSignIn stays 1 unless
// signed in. A value outside the listed enumerators falls past the switch to 0.
int ExpectedSkin(PopupBrand brand, const FakeUiFrame& ui) {
  switch (brand) {
    case PopupBrand::SignIn: return SkinOfBrand(ui.signIn ? ui.member : ui.current);
    case PopupBrand::Current: return SkinOfBrand(ui.current);
    case PopupBrand::Member: return SkinOfBrand(ui.member);
    case PopupBrand::Skin1: return 1;
    case PopupBrand::Skin1UnlessSignIn: return ui.signIn ? SkinOfBrand(ui.member) : 1;
  }
  return 0;
}

// Modes whose buttons the frame or the caller change from the row.
bool DynamicButtons(int mode) { return mode == 0x06 || mode == 0x11 || mode == 0x29; }

}  // namespace

// Qt Test cases for CDlgPopup: the mode table against the dispatch, every mode's window, keys and
// results, caller and frame texts, the layout of the cause line, and screenshots. Each slot builds
// a PopupWorld first, whose ui and frame values the popups read.
class DlgPopupTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after every test function, dropping the modal hook everyMode installs so nested dialogs
  // in later tests are not answered by it.
  void cleanup() { CDialog::SetModalHook({}); }

  void tableMatchesDispatch() {
    int count = 0;
    const PopupSpec* rows = PopupTable(&count);
    // The table holds 71 rows; 28 + 1 + 5 + 37 = 71, so no row has PopupSize::None. Each mismatch
    // reports the row's name.
    QCOMPARE(count, 71);
    QHash<PopupSize, int> sizes;
    for (int i = 0; i < count; ++i) {
      const auto [size, back] = Dispatch(rows[i].mode);
      QVERIFY2(rows[i].size == size, rows[i].name);
      QVERIFY2(rows[i].back == back, rows[i].name);
      QVERIFY2(QByteArray(rows[i].name).startsWith("POPUP_"), rows[i].name);
      ++sizes[rows[i].size];
    }
    QCOMPARE(sizes[PopupSize::Small], 28);
    QCOMPARE(sizes[PopupSize::Tall], 1);
    QCOMPARE(sizes[PopupSize::Help], 5);
    QCOMPARE(sizes[PopupSize::Wide], 37);
    // Modes outside the table follow the same dispatch.
    for (int mode : {0x22, 0x27, 0x35, 0x3b, 0x40, 0x45, 0x46, 0x63, 0x69, 0xc7, 0xd7, 0x1000}) {
      const auto [size, back] = Dispatch(mode);
      QCOMPARE(PopupSpecOf(mode).size, size);
      QCOMPARE(PopupSpecOf(mode).back, back);
    }
  }

  void everyMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("signIn");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("current");
    int count = 0;
    const PopupSpec* rows = PopupTable(&count);
    QList<int> modes;
    for (int i = 0; i < count; ++i) modes.append(rows[i].mode);
    // Four extra modes without a row: 0x22 is small, 0x40 wide, 0x50 has no size and 0xd7 reaches
    // the final fallback.
    modes << 0x22 << 0x40 << 0x50 << 0xd7;
    for (int mode : modes) {
      // Sign-in open: sign-in = member "TV" (2), current "CV" (3); closed:
      // sign-in = current "TV" (2), member "OV" (1).
      QTest::addRow("0x%02x open", mode) << mode << true << QStringLiteral("TV") << QStringLiteral("CV");
      // Together the two rows tell the brands apart: SignIn, Current and Member give skins 2, 3, 2
      // when open and 2, 2, 1 when closed.
      QTest::addRow("0x%02x closed", mode) << mode << false << QStringLiteral("OV") << QStringLiteral("TV");
    }
  }

  // Size, skin, buttons and their results, Escape and the window close.
  void everyMode() {
    QFETCH(int, mode);
    QFETCH(bool, signIn);
    QFETCH(QString, member);
    QFETCH(QString, current);
    PopupWorld world;
    world.ui.signIn = signIn;
    world.ui.member = member;
    world.ui.current = current;
    // The data path and a fixed volume C at the temporary folder give modes that look at folders
    // and disks something to find.
    world.frame->dataPath = world.Path(QStringLiteral("data/"));
    world.frame->AddVolume(QLatin1Char('C'), world.dir.path(), DRIVE_FIXED);
    QList<int> nested;
    // Any dialog a popup opens modally gets IDCANCEL from this hook at once instead of running, so
    // a mode that asks a follow-up question does not block; popups among them are recorded by
    // mode.
    CDialog::SetModalHook([&nested](CDialog& d) -> std::optional<int> {
      if (auto* p = qobject_cast<CDlgPopup*>(&d)) nested.append(p->Mode());
      return IDCANCEL;
    });
    const PopupSpec spec = PopupSpecOf(mode);

    auto popup = Open(mode);
    // None-size modes keep the dialog template size and draw no lines; their skin is not checked.
    if (spec.size == PopupSize::None) {
      QCOMPARE(popup->size(), QSize(kPopupTemplateWidth, kPopupTemplateHeight));
      QVERIFY(popup->Lines().isEmpty());
    } else {
      QCOMPARE(popup->size(), QSize(PopupWidth(spec.size), PopupHeight(spec.size)));
      const int skin = ExpectedSkin(spec.back, world.ui);
      QCOMPARE(popup->BackgroundSkin(), skin);
      // The skin is checked both as the stored number and as the colour actually painted at (100,
      // 3).
      const QImage shot = uitest::Grab(popup.get());
      QVERIFY(uitest::Near(shot.pixelColor(100, 3), SkinColour(skin)));
    }

    // The row's buttons show where the row puts them.
    if (!DynamicButtons(mode)) {
      // Row slots with id 0 are empty and skipped; the extra entries below are controls placed
      // outside the row, such as the cancel at (774, 5) of help modes 100 to 104 and the four
      // agreement buttons of 0x1b.
      QList<std::pair<int, QPoint>> expected;
      for (const PopupButtonSpec& b : spec.buttons)
        if (b.id) expected.append({b.id, QPoint(b.x, b.y)});
      if (mode >= 100 && mode <= 104) expected.append({IDCANCEL, QPoint(774, 5)});
      if (mode == 0x0b) expected.append({PopupId::kChangeFolder, QPoint(410, 145)});
      if (mode == 0x07 || mode == 0x1f) expected.append({PopupId::kOption, QPoint(15, 218)});
      if (mode == 0x3f) expected.append({PopupId::kFindPw, QPoint(205, 160)});
      if (mode == 0x1b)
        expected << std::pair{PopupId::kAgree1, QPoint(160, 190)} << std::pair{PopupId::kDisagree1, QPoint(260, 190)}
                 << std::pair{PopupId::kAgree2, QPoint(160, 370)} << std::pair{PopupId::kDisagree2, QPoint(260, 370)};
      // Sorted by x, then by id for equal x, the order ShownButtons' result must have for QCOMPARE
      // to pass.
      std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return a.second.x() != b.second.x() ? a.second.x() < b.second.x() : a.first < b.first;
      });
      QCOMPARE(ShownButtons(popup.get()), expected);
    }

    // Escape never closes.
    QTest::keyClick(popup.get(), Qt::Key_Escape);
    QVERIFY(popup->isVisible());

    // Each closing button gives its result; a window close gives 2.
    for (const auto& [id, pos] : ShownButtons(popup.get())) {
      // Only OK and Cancel close; other ids such as kOption or kChangeFolder are passed over. A
      // fresh popup per button keeps one click from hiding the window the next button needs.
      if (id != IDOK && id != IDCANCEL) continue;
      auto again = Open(mode);
      Click(ShownButton(again.get(), id));
      QVERIFY2(!again->isVisible(), qPrintable(QStringLiteral("button %1").arg(id)));
      QCOMPARE(again->ModalResult(), id);
    }
    popup->close();
    QVERIFY(!popup->isVisible());
    QCOMPARE(popup->ModalResult(), IDCANCEL);
  }

  // Return acts as OK in these modes, but over the 0x1b agreement, the tall window with two
  // agree/disagree pairs, it leaves the window open.
  void enterPressesOkButNotOverTheAgreement_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("closes");
    QTest::newRow("0x00") << 0x00 << true;
    QTest::newRow("0x21") << 0x21 << true;
    QTest::newRow("0xd4") << 0xd4 << true;
    QTest::newRow("0x1b") << 0x1b << false;
  }
  void enterPressesOkButNotOverTheAgreement() {
    QFETCH(int, mode);
    QFETCH(bool, closes);
    PopupWorld world;
    auto popup = Open(mode);
    QTest::keyClick(popup.get(), Qt::Key_Return);
    QCOMPARE(popup->isVisible(), !closes);
    if (closes) QCOMPARE(popup->ModalResult(), IDOK);
  }

  // The marker picks the buttons once: "닫기" is OK, the format button is
  // 2, and a window close is "닫기", never "format".
  void jobErrorMarker() {
    PopupWorld world;
    world.ui.current = QStringLiteral("TV");
    // The marker sits inside the message; it is cut from the shown text, leaving the two sentences
    // joined by the newline, and switches on the format choice.
    auto popup = Open(0x29, [](CDlgPopup& p) { p.SetMessage(QStringLiteral("카드를 포맷해야 합니다.NeedFormat\n다시 시도하세요.")); });
    QVERIFY(popup->FormatChoice());
    const QList<std::pair<int, QPoint>> two = {{IDCANCEL, QPoint(285, 210)}, {IDOK, QPoint(390, 210)}};
    QCOMPARE(ShownButtons(popup.get()), two);
    // Repainting and hiding and showing again must keep both buttons: the choice is made once, not
    // redone on show or paint.
    popup->repaint();
    popup->hide();
    popup->show();
    popup->repaint();
    QCOMPARE(ShownButtons(popup.get()), two);
    QCOMPARE(popup->Lines(), QStringList{QStringLiteral("카드를 포맷해야 합니다.\n다시 시도하세요.")});
    // With the format choice on, closing the window counts as the close button, IDOK, and never as
    // format.
    popup->close();
    QCOMPARE(popup->ModalResult(), IDOK);

    // The marker at the very end of the text counts too; clicking the format button, whose id is
    // IDCANCEL, returns IDCANCEL.
    auto format = Open(0x29, [](CDlgPopup& p) { p.SetMessage(QStringLiteral("xNeedFormat")); });
    Click(ShownButton(format.get(), IDCANCEL));
    QCOMPARE(format->ModalResult(), IDCANCEL);

    // A different marker word is also cut from the text but leaves a lone OK, and closing the
    // window then gives the usual IDCANCEL.
    auto plain = Open(0x29, [](CDlgPopup& p) { p.SetMessage(QStringLiteral("복사할 수 없습니다.Impossible")); });
    QVERIFY(!plain->FormatChoice());
    QCOMPARE(ShownButtons(plain.get()), (QList<std::pair<int, QPoint>>{{IDOK, QPoint(390, 210)}}));
    QCOMPARE(plain->Lines(), QStringList{QStringLiteral("복사할 수 없습니다.")});
    plain->close();
    QCOMPARE(plain->ModalResult(), IDCANCEL);
  }

  void unknownJobError() {
    PopupWorld world;
    // The built text puts both numbers in brackets after the failure sentence and ends with a
    // newline; the popup keeps it as a single line with one OK.
    auto popup = Open(0x29, [](CDlgPopup& p) { p.SetMessage(CDlgPopup::UnknownJobErrorText(777, -3)); });
    QCOMPARE(popup->Lines(), QStringList{QStringLiteral("지도 설치에 실패하였습니다.\n[기타 오류 777 -3]\n")});
    QCOMPARE(ShownButtons(popup.get()), (QList<std::pair<int, QPoint>>{{IDOK, QPoint(390, 210)}}));
  }

  void windowFlagsAndTitles() {
    PopupWorld world;
    world.ui.current = QStringLiteral("TV");
    // Mode 9 uses the Skin1 background, so its skin is 1 although current brand TV would give 2;
    // it is a tool window titled with its mode name.
    auto running = Open(9);
    QVERIFY(running->windowFlags().testFlag(Qt::Tool));
    QCOMPARE(running->windowTitle(), QStringLiteral("QRD_ALREADY_RUNNING"));
    QCOMPARE(running->BackgroundSkin(), 1);
    // Modes 0x1b and 0xd2 carry one fixed application title; mode 0x00 is an ordinary window, not
    // a tool window.
    QVERIFY(Open(0x1b)->windowTitle() == QStringLiteral("Torvi Updater Plus"));
    QVERIFY(Open(0xd2)->windowTitle() == QStringLiteral("Torvi Updater Plus"));
    QVERIFY(!Open(0x00)->windowFlags().testFlag(Qt::Tool));
  }

  // Texts that the frame and the callers decide.
  void texts_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("detail");
    // value is the number passed to the constructor, -1 where the mode ignores it; callerLines are
    // written into m_strLine before Create.
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("callerLines");  // L0, L1 as set ("" = unset)
    QTest::addColumn<QStringList>("lines");
    const QString none;
    // Mode 0x06 picks its text from the member brand: TV greets the customer by name, OV asks for
    // vehicle certification, and any other brand explains how sold vehicles leave the list.
    QTest::newRow("0x06 TV greets") << 0x06 << "TV" << 0 << -1 << QStringList()
                                    << QStringList{"홍길동 고객님 반갑습니다.", "고객님의 차량이 아직 등록되지 않았습니다.",
                                                   "타보밀로스에서 차량을 등록하면 보다 쉽게",
                                                   "내비게이션을 업데이트 할 수 있습니다."};
    QTest::newRow("0x06 OV") << 0x06 << "OV" << 0 << -1 << QStringList()
                             << QStringList{"인증된 차량이 없습니다.", "가까운 서비스센터 또는 벨로닉를 방문하시어",
                                            "차량 인증을 받으시기 바랍니다."};
    QTest::newRow("0x06 other") << 0x06 << "XX" << 0 << -1 << QStringList()
                                << QStringList{"보유한 차량이 없습니다.", "고객님이 중고차로 판매하여",
                                               "타인이 본인 차량 확인 절차를 거쳐 소유 여부가 이전되면",
                                               "보유차량 목록에서 자동으로 삭제가 됩니다."};
    // For OV, the last line of mode 0x07 is the caption of the seven-day don't-show-again check
    // box.
    QTest::newRow("0x07 OV") << 0x07 << "OV" << 0 << -1 << QStringList()
                             << QStringList{"고객님 반갑습니다.", "오르반자동차에서 회원가입 후 차량을 등록하면",
                                            "보다 쉽게 내비게이션을 업데이트할 수 있습니다.", "가입하시겠습니까?",
                                            "7일간 다시 표시하지 않기."};
    // For 0x2f the detail number picks the error text: detail 2 shows its code in brackets, detail
    // 4 adds advice and a named code.
    QTest::newRow("0x2f detail 2") << 0x2f << "CV" << 2 << -1 << QStringList()
                                   << QStringList{"다운로드 중 오류가 발생했습니다.", "(오류코드: 2)"};
    QTest::newRow("0x2f detail 4") << 0x2f << "CV" << 4 << -1 << QStringList()
                                   << QStringList{"압축 해제 중 오류가 발생했습니다.",
                                                  "다운로드 과정에서 파일이 손상 되어 압축 해제를 실패 하였습니다.",
                                                  "잠시 후 다시 시도해 주십시오.", "동일한 오류가 지속적으로 발생되면",
                                                  "프로그램을 종료 후 다시 업데이트를 진행해 주십시오.",
                                                  "오류코드 4 : ERR_UNZIP_FAIL_RENAME"};
    // Value 201 adds a code line carrying the constructor's file name, shown as "map%1.dat" since
    // no argument is applied to it; value 204 gives the same text without that line.
    QTest::newRow("0xc8 201") << 0xc8 << "CV" << 0 << 201 << QStringList()
                              << QStringList{"PC에서 이동식 저장매체로 복사 중 오류가 발생했습니다.",
                                             "잠시 후 다시 시도해 주십시오.", "동일한 현상이 지속적으로 발생되면",
                                             "하드디스크로 먼저 다운로드한 후에 이동식 저장매체로 수동 복사해 주십시오.",
                                             "오류코드 201 : ERR_COPY (map%1.dat)"};
    QTest::newRow("0xc8 204") << 0xc8 << "CV" << 0 << 204 << QStringList()
                              << QStringList{"PC에서 이동식 저장매체로 복사 중 오류가 발생했습니다.",
                                             "잠시 후 다시 시도해 주십시오.", "동일한 현상이 지속적으로 발생되면",
                                             "하드디스크로 먼저 다운로드한 후에 이동식 저장매체로 수동 복사해 주십시오."};
    // The caller's second line is added under the fixed first line only when set; an empty first
    // entry leaves the fixed first line in place.
    QTest::newRow("0x10 unset") << 0x10 << "CV" << 0 << -1 << QStringList()
                                << QStringList{"서버에서 패치 파일을 받을 수 없습니다."};
    QTest::newRow("0x10 set") << 0x10 << "CV" << 0 << -1 << QStringList{"", "네트워크 관련 오류입니다. [오류코드:-8]"}
                              << QStringList{"서버에서 패치 파일을 받을 수 없습니다.",
                                             "네트워크 관련 오류입니다. [오류코드:-8]"};
    // The caller's CR LF becomes a single LF inside one line.
    QTest::newRow("0xd5 two lines") << 0xd5 << "CV" << 0 << -1
                                    << QStringList{"선택하신 E 드라이브의 용량이 부족합니다.\r\n(잔여용량 1.00GB, 2.50GB 필요)"}
                                    << QStringList{"선택하신 E 드라이브의 용량이 부족합니다.\n(잔여용량 1.00GB, 2.50GB 필요)"};
    // Modes 0xd1 and 0xd3 end with the customer-centre line of the default profile.
    QTest::newRow("0xd1 customer line") << 0xd1 << "CV" << 0 << -1 << QStringList()
                                        << QStringList{"이미 최신버전으로 업데이트 대상 차량이 아니거나,",
                                                       "선택하신 제조사가 다릅니다.", "고객센터 : 0000-0000"};
    // For 0x1e the caller's first line is the whole text.
    QTest::newRow("0x1e caller") << 0x1e << "CV" << 0 << -1 << QStringList{"서버 점검 중입니다."}
                                 << QStringList{"서버 점검 중입니다."};
    QTest::newRow("0xd3 customer line") << 0xd3 << "CV" << 0 << -1 << QStringList()
                                        << QStringList{"업데이트 서비스 종료 안내",
                                                       "선택하신 차종의 내비게이션 업데이트는 2018년까지만 제공되며,",
                                                       "2019년부터 종료될 예정입니다.", "이용해 주셔서 감사합니다.",
                                                       "고객센터: 0000-0000"};
    Q_UNUSED(none);
  }
  void texts() {
    QFETCH(int, mode);
    QFETCH(QString, member);
    QFETCH(int, detail);
    QFETCH(int, value);
    QFETCH(QStringList, callerLines);
    QFETCH(QStringList, lines);
    PopupWorld world;
    world.ui.member = member;
    // Built directly rather than through Open so that m_nDetail and m_strLine are set before
    // Create builds the lines.
    auto popup = std::make_unique<CDlgPopup>(nullptr, mode, QStringLiteral("map%1.dat"), value);
    popup->m_nDetail = detail;
    for (int i = 0; i < callerLines.size(); ++i) popup->m_strLine[i] = callerLines[i];
    popup->Create();
    popup->show();
    QCOMPARE(popup->Lines(), lines);
  }

  void textsFromTheFrame() {
    PopupWorld world;
    world.frame->dataPath = QStringLiteral("/home/user/Documents/VELLGARD/");
    world.frame->driveRoot = QStringLiteral("E:\\");
    auto format = Open(0x04);
    QCOMPARE(format->Lines().value(0), QStringLiteral("포맷하면 E 드라이브에 있는 데이터가"));
    QCOMPARE(format->Lines().last(), QStringLiteral("영향을 주지 않습니다. (등록지점, 환경설정, 미디어설정 등)"));
    // The folder the drive is mounted at follows as the last line.
    world.frame->driveFolder = QStringLiteral("/media/user/MAPCARD/");
    format = Open(0x04);
    QCOMPARE(format->Lines().size(), 5);
    // The mount folder shows without its trailing slash.
    QCOMPARE(format->Lines().last(), QStringLiteral("/media/user/MAPCARD"));
    // A folder name of 200 x's is shortened: the drawn text keeps the start and the "/CARD" end
    // and fits its rect, so what is dropped comes from the middle.
    world.frame->driveFolder = QStringLiteral("/media/user/") + QString(200, u'x') + QStringLiteral("/CARD/");
    format = Open(0x04);
    const PopupDrawnLine mount = format->DrawnLines().last();
    QVERIFY(mount.text.startsWith(QStringLiteral("/media/user/")) && mount.text.endsWith(QStringLiteral("/CARD")));
    QVERIFY(QFontMetrics(UiFont(mount.px)).horizontalAdvance(mount.text) <= mount.rect.width());
    // Cleared so the later popups add no mount line.
    world.frame->driveFolder.clear();
    // SetValueText fills the amount into the second line of the disk-space text.
    auto space = Open(0x0c, [](CDlgPopup& p) { p.SetValueText(QStringLiteral("3.20 GBytes")); });
    QCOMPARE(space->Lines().value(1), QStringLiteral("추가로 3.20 GBytes 이상 용량을 확보해주세요."));
    auto invalid = Open(0x0a);
    // Mode 0x0a ends with the data path exactly as set, trailing slash kept.
    QCOMPARE(invalid->Lines().last(), QStringLiteral("/home/user/Documents/VELLGARD/"));
    auto placeDrive = Open(0x0b);
    // With a drive root, 0x0b names that root; once it is cleared the text speaks of the hard disk
    // and the path box shows the data path.
    QCOMPARE(placeDrive->Lines().value(0), QStringLiteral("지도가 E:\\의 아래 경로에 저장됩니다."));
    world.frame->driveRoot.clear();
    auto placeDisk = Open(0x0b);
    QCOMPARE(placeDisk->Lines().value(0), QStringLiteral("지도가 하드디스크의 아래 경로에 저장됩니다."));
    QCOMPARE(placeDisk->PathBoxText(), QStringLiteral("/home/user/Documents/VELLGARD/"));
  }

  // The customer-centre line of the default profile fits its box whole in
  // each popup that shows it (a longer number would lose its last digits).
  void customerLineFitsItsBox() {
    PopupWorld world;
    // Each mode must show at least one line starting with the customer-centre label, and each such
    // line's advance in its own pixel size must not exceed its rect; failures print the mode in
    // hex and both widths.
    for (int mode : {0xd0, 0xd1, 0xd3}) {
      auto popup = Open(mode);
      bool found = false;
      for (const PopupDrawnLine& line : popup->DrawnLines()) {
        if (!line.text.startsWith(QStringLiteral("고객센터"))) continue;
        found = true;
        const int width = QFontMetrics(UiFont(line.px)).horizontalAdvance(line.text);
        QVERIFY2(width <= line.rect.width(),
                 qPrintable(QStringLiteral("0x%1: \"%2\" is %3 px in a %4 px box")
                                .arg(mode, 0, 16).arg(line.text).arg(width).arg(line.rect.width())));
      }
      QVERIFY2(found, qPrintable(QStringLiteral("0x%1 shows no customer-centre line").arg(mode, 0, 16)));
    }
  }

  // Mode 0x1e's font: 12 px only for a long text (in code-page bytes) while
  // the frame holds a sign-in message.
  void serverMessageFont_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("loginMessage");
    QTest::addColumn<int>("px");
    // 18 Hangul = 36 bytes (but 18 characters); 17 Hangul = 34 bytes.
    const QString longText = QString(18, QChar(0xAC00));
    const QString shortText = QString(17, QChar(0xAC00));
    // The byte limit lies between 34 and 36: 36 bytes with a sign-in message give 12 px, 34 bytes
    // stay at 18, and without a message even 36 bytes stay at 18.
    QTest::newRow("long with message") << longText << QStringLiteral("m") << 12;
    QTest::newRow("long without message") << longText << QString() << 18;
    QTest::newRow("34 bytes with message") << shortText << QStringLiteral("m") << 18;
  }
  void serverMessageFont() {
    QFETCH(QString, text);
    QFETCH(QString, loginMessage);
    QFETCH(int, px);
    PopupWorld world;
    world.frame->loginMessage = loginMessage;
    auto popup = Open(0x1e, [&](CDlgPopup& p) { p.m_strLine[0] = text; });
    const QList<PopupDrawnLine> drawn = popup->DrawnLines();
    // Whatever the size, the text draws as one word-wrapped line in a fixed 300×200 box at (0,
    // 20).
    QCOMPARE(drawn.size(), 1);
    QCOMPARE(drawn[0].px, px);
    QCOMPARE(drawn[0].rect, QRect(0, 20, 300, 200));
    QVERIFY(drawn[0].flags & Qt::TextWordWrap);
  }

  void downloadErrorLink() {
    PopupWorld world;
    // Details 5 and 6 show a link label at x 175, 20 px lower for 5 (180 against 160); detail 1
    // creates no QLabel at all.
    for (int detail : {5, 6}) {
      auto popup = Open(0x2f, [detail](CDlgPopup& p) { p.m_nDetail = detail; });
      auto* link = popup->findChild<QLabel*>();
      QVERIFY(link && link->isVisible());
      QCOMPARE(link->text(), QStringLiteral("[고객센터 웹사이트 바로가기]"));
      QCOMPARE(link->pos(), QPoint(175, detail == 5 ? 180 : 160));
      // OK stays reachable beside the link.
      QVERIFY(!link->geometry().intersects(ShownButton(popup.get(), IDOK)->geometry()));
    }
    auto plain = Open(0x2f, [](CDlgPopup& p) { p.m_nDetail = 1; });
    QVERIFY(plain->findChild<QLabel*>() == nullptr);
  }

  // Every mode that can carry the engine's cause line shows it whole (not
  // cut, not elided), inside the window, clear of every other line and of
  // every control (the customer link, the buttons, the path box, the check
  // box). A picture of each goes with the screenshots.
  void causeLineCoversNothing() {
    // The data path and model name fill the frame values that the cause texts and the screenshots
    // show.
    PopupWorld world;
    world.frame->dataPath = QStringLiteral("/home/user/Documents/VELLGARD/");
    world.frame->modelName = QStringLiteral("그랜드 세단*");
    const QString kept = QStringLiteral("고객님의 데이터는 '/home/user/Documents/VELLGARD/OV_K7_ROLO/"
                                        "Backup_241215120000' 폴더에 보관되어 있습니다.");
    const QString server = QStringLiteral("MAP.exe: 서버 인증서의 발급 기관을 신뢰할 수 없습니다.");
    // Each case gives the mode, the screenshot name, the detail, whether a drive root is set, the
    // cause text and an optional setup run before the cause is set.
    struct Case {
      int mode;
      const char* name;
      int detail;
      bool drive;
      QString cause;
      std::function<void(CDlgPopup&)> setup;
    };
    // Returns a setup that sets the given UTF-8 message; holding the pointer is fine because
    // string literals last for the whole program.
    const auto message = [](const char* text) {
      return [text](CDlgPopup& p) { p.SetMessage(QString::fromUtf8(text)); };
    };
    const Case cases[] = {
        {0x0a, "0a-folder-not-writable", 0, false,
         QStringLiteral("다운로드 폴더에 파일을 쓸 수 없습니다. 폴더의 쓰기 권한을 확인해 주세요."), {}},
        {0x11, "11-done-with-drive", 0, true, QStringLiteral("카드의 최신 파일은 '/home/user/Documents/VELLGARD/"
                                                             "OV_K7_ROLO/SetAside_241215120000'에 보관되어 삭제되지 "
                                                             "않습니다."),
         {}},
        {0x18, "18-stopped-kept", 0, false, kept, {}},
        {0x29, "29-start-failed", 0, false,
         QStringLiteral("이전 작업의 다운로드가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주십시오."),
         message("지도 설치에 실패하였습니다.\n[작업을 시작하지 못했습니다]\n")},
        {0x2a, "2a-restore", 0, false,
         QStringLiteral("notes.txt: 메모리카드에 되돌려 놓지 못했습니다: Input/output error\n") + kept, {}},
        {0x2a, "2a-restore-in-the-way", 0, false,
         QStringLiteral("Vantor_Rolo/ROLO_TEST.ver: 업데이트 파일 'Vantor_Rolo/ROLO_TEST.ver'의 자리에 있는 항목을 "
                        "다른 이름으로 옮겨 둘 수 없습니다: Permission denied"),
         {}},
        {0x2c, "2c-backup", 0, false, QStringLiteral("DCIM/clip 0001.avi: PC에 백업하지 못했습니다: No space left on device"),
         {}},
        {0x2c, "2c-backup-unkeepable", 0, false,
         QStringLiteral("Music/fifo: 파이프, 소켓, 장치 파일은 백업하고 되돌려 놓을 수 없습니다. 메모리카드는 그대로 "
                        "두었습니다."),
         {}},
        {0x2d, "2d-hdd-full", 0, false, QStringLiteral("다운로드 폴더: /home/user/Documents/VELLGARD/"), {}},
        {0x2e, "2e-format", 0, false,
         QStringLiteral("선택하신 드라이브는 시스템 또는 프로그램 폴더와 겹쳐 있어 포맷할 수 없습니다."), {}},
        {0x2e, "2e-format-failed", 0, false,
         QStringLiteral("메모리카드를 포맷하지 못했습니다: the disk service could not format the card: "
                        "Error formatting: Device or resource busy"),
         {}},
        {0x2f, "2f-detail-1", 1, false, QStringLiteral("Map.dat: CRC 검사에 실패했습니다. (파일이 손상되었습니다)"), {}},
        {0x2f, "2f-detail-2", 2, false, server, {}},
        {0x2f, "2f-detail-3", 3, false, QStringLiteral("Map.dat: 압축 해제에 실패했습니다."), {}},
        {0x2f, "2f-detail-4", 4, false, QStringLiteral("Map.dat: 파일 크기가 제품 설명과 다릅니다."), {}},
        {0x2f, "2f-detail-5", 5, false, QStringLiteral("Map.dat: 제품 설명의 분할 개수가 올바르지 않습니다."), {}},
        {0x2f, "2f-detail-6", 6, false, server, {}},
        {0x2f, "2f-detail-6-long", 6, false,
         QStringLiteral("MAP_KOREA_NORTH_EAST_2024_12_15_FULL_PACKAGE.dat: 서버 인증서를 확인할 수 없습니다. "
                        "(certificate signature failure)"),
         {}},
        {0xd5, "d5-drive-overlap", 0, false, QStringLiteral("다운로드 폴더: /home/user/Documents/VELLGARD/"),
         [](CDlgPopup& p) {
           p.m_strLine[0] = QStringLiteral("선택하신 E 드라이브가 다운로드 폴더 안에 있습니다.\r\n다른 드라이브를 선택해 주세요.");
         }},
    };
    // Whitespace is removed before comparing, so line breaks added by wrapping don't count, while
    // any dropped character still does.
    const auto bare = [](QString text) {
      text.remove(QRegularExpression(QStringLiteral("\\s")));
      return text;
    };
    for (const Case& c : cases) {
      const QString where = QString::fromLatin1(c.name);
      // Reset for every case, so only 0x11 runs with drive E and no drive root carries into the
      // next case.
      world.frame->driveRoot = c.drive ? QStringLiteral("E:\\") : QString();
      auto popup = Open(c.mode, [&c](CDlgPopup& p) {
        p.m_nDetail = c.detail;
        if (c.setup) c.setup(p);
        p.SetCauseLine(c.cause);
      });
      uitest::SaveShot(popup.get(), QStringLiteral("popup-cause-%1").arg(where));
      const QList<PopupDrawnLine> drawn = popup->DrawnLines();
      QVERIFY2(!drawn.isEmpty(), qPrintable(where));
      // The cause must be the last drawn line and carry the exact text that was set.
      const PopupDrawnLine& cause = drawn.last();
      QVERIFY2(cause.text == c.cause, qPrintable(where + QStringLiteral(": ") + popup->Lines().join(u'|')));
      // Drawn whole: broken into rows, nothing left out.
      QVERIFY2(bare(cause.wrapped) == bare(c.cause), qPrintable(where + QStringLiteral(": ") + cause.wrapped));
      // boundingRect with the line's rect and flags gives the area the wrapped text actually
      // takes; that area must stay inside the line's rect and inside the window.
      const QRect box = QFontMetrics(UiFont(cause.px)).boundingRect(cause.rect, cause.flags, cause.wrapped);
      QVERIFY2(cause.rect.contains(box), qPrintable(where));
      QVERIFY2(popup->rect().contains(box), qPrintable(where));
      // Every earlier non-empty line is measured the same way, using its wrapped form when it has
      // one, and must not overlap the cause's area.
      for (qsizetype i = 0; i + 1 < drawn.size(); ++i) {
        const PopupDrawnLine& l = drawn[i];
        if (l.text.isEmpty()) continue;
        const QRect other =
            QFontMetrics(UiFont(l.px)).boundingRect(l.rect, l.flags, l.wrapped.isEmpty() ? l.text : l.wrapped);
        QVERIFY2(!box.intersects(other), qPrintable(where + QStringLiteral(" over the line ") + l.text));
      }
      // The cause shows in its own text box, in its place.
      QVERIFY2(cause.boxed, qPrintable(where));
      // The visible QTextEdit holding exactly the cause is its box, and its geometry must equal
      // the drawn rect.
      QTextEdit* causeBox = nullptr;
      for (QTextEdit* edit : popup->findChildren<QTextEdit*>())
        if (edit->isVisible() && edit->toPlainText() == c.cause) causeBox = edit;
      QVERIFY2(causeBox != nullptr, qPrintable(where));
      QCOMPARE(causeBox->geometry(), cause.rect);
      // No other visible direct child, such as a button, the link, the path box or the check box,
      // may overlap the cause's area; a failure names the control by its id.
      for (QWidget* child : popup->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible() || child == causeBox) continue;
        QVERIFY2(!box.intersects(child->geometry()),
                 qPrintable(where + QStringLiteral(" over control ") + QString::number(GetDlgCtrlID(child))));
      }
    }
  }

  // Grabs of representative modes, for looking at.
  void screenshots() {
    // Only saved for viewing, nothing is compared; every popup gets file name "MAP_0001.dat" and
    // value 201 and runs its setup before Create.
    PopupWorld world;
    world.frame->dataPath = QStringLiteral("/home/user/Documents/VELLGARD/");
    world.frame->oldDataPath = QStringLiteral("/home/user/.local/share/Torvi/");
    world.frame->modelName = QStringLiteral("그랜드 세단*");
    world.ui.current = QStringLiteral("TV");
    struct Shot {
      int mode;
      const char* name;
      std::function<void(CDlgPopup&)> setup;
    };
    const Shot shots[] = {
        {0x00, "00-confirm-exit", {}},
        {0x04, "04-confirm-format", {}},
        {0x07, "07-join-suggest", {}},
        {0x08, "08-confirm-hdd-path", {}},
        {0x09, "09-already-running", {}},
        {0x0b, "0b-download-location", {}},
        {0x0c, "0c-hdd-space", [](CDlgPopup& p) { p.SetValueText(QStringLiteral("3.20 GBytes")); }},
        {0x11, "11-download-done", {}},
        {0x1b, "1b-agreement", {}},
        {0x1e, "1e-server-message",
         [](CDlgPopup& p) { p.m_strLine[0] = QStringLiteral("아이디 또는 비밀번호가 일치하지 않습니다. 다시 확인해 주십시오."); }},
        {0x1f, "1f-data-path-changed", {}},
        {0x29, "29-need-format",
         [](CDlgPopup& p) { p.SetMessage(QStringLiteral("SD카드의 파일 시스템을 읽을 수 없습니다.\n포맷 후 진행하시겠습니까?NeedFormat")); }},
        {0x2f, "2f-detail-5", [](CDlgPopup& p) { p.m_nDetail = 5; }},
        {0x2f, "2f-detail-6", [](CDlgPopup& p) { p.m_nDetail = 6; }},
        {0x2a, "2a-restore-error-cause",
         [](CDlgPopup& p) {
           p.SetCauseLine(QStringLiteral("notes.txt: 메모리카드에 되돌려 놓지 못했습니다: Input/output error\n고객님의 데이터는 "
                                         "'/home/user/Documents/VELLGARD/OV_K7/Backup_241215120000' 폴더에 보관되어 있습니다."));
         }},
        {0x2e, "2e-format-refused-cause",
         [](CDlgPopup& p) {
           p.SetCauseLine(QStringLiteral("선택하신 드라이브는 시스템 또는 프로그램 폴더와 겹쳐 있어 포맷할 수 없습니다."));
         }},
        {0x2f, "2f-detail-6-cause", [](CDlgPopup& p) { p.m_nDetail = 6; p.SetCauseLine(QStringLiteral("MAP.exe")); }},
        {0x3f, "3f-pw-limit", {}},
        {0xc8, "c8-copy-error", {}},
        {0xcd, "cd-account-moved", {}},
        {0xd3, "d3-service-end", {}},
        {0xd5, "d5-drive-space",
         [](CDlgPopup& p) { p.m_strLine[0] = QStringLiteral("선택하신 E 드라이브의 용량이 부족합니다.\r\n(잔여용량 1.00GB, 2.50GB 필요)"); }},
        {103, "103-help", {}},
    };
    for (const Shot& s : shots) {
      auto popup = std::make_unique<CDlgPopup>(nullptr, s.mode, QStringLiteral("MAP_0001.dat"), 201);
      if (s.setup) s.setup(*popup);
      popup->Create();
      popup->show();
      uitest::SaveShot(popup.get(), QStringLiteral("popup-%1").arg(QString::fromLatin1(s.name)));
    }
  }
};

}  // namespace popuptest

// QTEST_MAIN makes the application and runs each private slot in turn; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(popuptest::DlgPopupTest)
#include "DlgPopupTest.moc"
