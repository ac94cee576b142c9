// Skin images: the generated set against its table, the loader's failure
// cases, off-screen drawing, the brand rule and the program's font.
#include "ui/GdiPlusUtil.h"
#include "ui/MemDC2.h"
#include "ui/SkinTable.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QPainter>
#include <QTest>

#include <algorithm>

class SkinImageTest : public QObject {
  Q_OBJECT

  QList<SkinRow> m_rows;

 private slots:
  // The table is read from the source tree. A parse failure reports the parser's message, and an
  // empty table fails here, so later loops cannot pass vacuously.
  void initTestCase() {
    QFile table(QStringLiteral(KV_TEST_SOURCE_DIR "/res/images/skins.txt"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    QString error;
    QVERIFY2(ParseSkinTable(QString::fromUtf8(table.readAll()), &m_rows, &error), qPrintable(error));
    QVERIFY(!m_rows.isEmpty());
  }

  // Every row of the table is in the program: PNG rows as ":/png/<id>.png",
  // icons only as icons, file rows in the programs' Info/ folder, each at
  // the table's size.
  void everyRowIsDrawnAtItsSize() {
    for (const SkinRow& row : m_rows) {
      const QSize size(row.width, row.height);
      // File rows name a path under the program folder and are checked only for size.
      if (row.IsFile()) {
        const QImage image(QStringLiteral(KV_PROGRAM_DIR "/") + row.id);
        QVERIFY2(image.size() == size, qPrintable(row.id));
        continue;
      }
      const UINT id = row.id.toUInt();
      const QImage png = CGdiPlusUtil::LoadPngFromResource(id);
      // Icon rows must fail as PNGs yet load through the icon loader.
      if (row.IsIcon()) {
        QVERIFY2(png.isNull(), qPrintable(row.id));  // only under the icon prefix
        QVERIFY2(!LoadIconResource(id).isNull(), qPrintable(row.id));
        continue;
      }
      QVERIFY2(png.size() == size, qPrintable(row.id));
      // Every face has something on it.
      const int fh = row.height / row.frames;
      for (int f = 0; f < row.frames; ++f) {
        const QImage face = png.copy(0, f * fh, row.width, fh);
        bool painted = false;
        // The scan stops at the first pixel with nonzero alpha. A face that is fully transparent
        // fails.
        for (int y = 0; y < face.height() && !painted; ++y)
          for (int x = 0; x < face.width() && !painted; ++x) painted = qAlpha(face.pixel(x, y)) != 0;
        QVERIFY2(painted, qPrintable(QStringLiteral("%1 face %2").arg(row.id).arg(f)));
      }
    }
  }

  // The wizard's step headers (settings before the start, progress,
  // finish) each mark their own step, and only that one.
  void stepHeadersMarkTheirStep_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("step");
    QTest::newRow("settings") << "589" << QStringLiteral("1 설정");
    QTest::newRow("progress") << "590" << QStringLiteral("2 진행");
    QTest::newRow("finish") << "591" << QStringLiteral("3 완료");
  }
  void stepHeadersMarkTheirStep() {
    QFETCH(QString, id);
    QFETCH(QString, step);
    // The header rows are found by id in the parsed table.
    const auto row = std::find_if(m_rows.cbegin(), m_rows.cend(), [&id](const SkinRow& r) { return r.id == id; });
    QVERIFY(row != m_rows.cend());
    // The caption must mark this step with the arrow and contain exactly one arrow, so no other
    // step is marked.
    QVERIFY2(row->caption.contains(QStringLiteral("▶ ") + step), qPrintable(row->caption));
    QCOMPARE(row->caption.count(QStringLiteral("▶")), 1);
  }

  void loaderFailures_data() {
    QTest::addColumn<uint>("id");
    QTest::newRow("missing id") << 4242u;
    QTest::newRow("icon only, not a PNG resource") << 128u;
    QTest::newRow("does not decode") << 99990u;
  }
  void loaderFailures() {
    QFETCH(uint, id);
    // Each failing id must give a null image both plain and mirrored.
    QVERIFY(CGdiPlusUtil::LoadPngFromResource(id).isNull());
    QVERIFY(CGdiPlusUtil::LoadPngFromResource(id, true).isNull());
  }

  void mirroredLoadSwapsColumns() {
    const QImage plain = CGdiPlusUtil::LoadPngFromResource(99991);
    // A 2×1 test image: the mirrored load moves the red of column 0 to column 1.
    const QImage mirrored = CGdiPlusUtil::LoadPngFromResource(99991, true);
    QCOMPARE(plain.size(), QSize(2, 1));
    QCOMPARE(mirrored.size(), QSize(2, 1));
    QCOMPARE(QColor(plain.pixel(0, 0)), QColor(Qt::red));
    QCOMPARE(QColor(mirrored.pixel(0, 0)), QColor(Qt::blue));
    QCOMPARE(QColor(mirrored.pixel(1, 0)), QColor(Qt::red));
  }

  void memDcChangesOnlyItsRectangle() {
    QImage target(40, 30, QImage::Format_ARGB32);
    target.fill(Qt::green);
    {
      QPainter paint(&target);
      // The buffer covers x 10 to 29 and y 5 to 14.
      CMemDC2 dc(&paint, QRect(10, 5, 20, 10));
      QCOMPARE(target.pixel(15, 8), QColor(Qt::green).rgb());  // nothing reaches the target yet
      // The fill covers x 0 to 14 and y 0 to 7. Clipped, only x 10 to 14 and y 5 to 7 turn red,
      // which is why (12, 6) is red and (20, 12) keeps the buffer's white. The buffer reaches the
      // target only when dc goes out of scope.
      dc->fillRect(QRect(0, 0, 15, 8), Qt::red);                // target coordinates, clipped to the rect
    }
    QCOMPARE(QColor(target.pixel(9, 8)), QColor(Qt::green));   // left of the rectangle
    QCOMPARE(QColor(target.pixel(12, 6)), QColor(Qt::red));    // drawn inside
    QCOMPARE(QColor(target.pixel(20, 12)), QColor(Qt::white)); // the initial fill
    QCOMPARE(QColor(target.pixel(35, 20)), QColor(Qt::green)); // right of and below it
  }

  void brandRule_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("skin");
    // Only the exact codes OV, TV and CV map to their skins; any other code, including lower case
    // or empty, gives 1.
    QTest::newRow("OV") << "OV" << 1;
    QTest::newRow("TV") << "TV" << 2;
    QTest::newRow("CV") << "CV" << 3;
    QTest::newRow("lower case tv is not TV") << "tv" << 1;
    QTest::newRow("empty") << "" << 1;
  }
  void brandRule() {
    QFETCH(QString, code);
    QFETCH(int, skin);
    QCOMPARE(SkinOfBrand(code), skin);
  }

  void byBrand_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<int>("picked");
    QTest::newRow("OV") << "OV" << false << 672;
    QTest::newRow("TV") << "TV" << false << 673;
    QTest::newRow("CV falls to the third") << "CV" << false << 711;
    QTest::newRow("empty falls to the third") << "" << false << 711;
    QTest::newRow("tv, exact") << "tv" << false << 711;
    QTest::newRow("tv, ignoring case") << "tv" << true << 673;
  }
  void byBrand() {
    QFETCH(QString, code);
    QFETCH(bool, ignoreCase);
    QFETCH(int, picked);
    // The first id is taken for OV, the second for TV and the third for anything else. The case
    // flag decides whether tv counts as TV.
    QCOMPARE(ByBrand(code, 672, 673, 711, ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive), picked);
  }

  void signInBrandFollowsTheFrame() {
    struct Frame : IUiFrame {
      bool open = false;
      QString CompanyCur() const override { return "CV"; }
      QString Company() const override { return "TV"; }
      bool SignInOpen() const override { return open; }
      QString InstallPath() const override { return "/opt/kv/"; }
    } frame;
    // Before SetUiFrame, the default frame answers CV.
    QCOMPARE(SignInBrand(), QString("CV"));  // the default frame
    SetUiFrame(&frame);
    // While sign-in is closed, the brand is CompanyCur; once open, it is Company.
    QCOMPARE(SignInBrand(), QString("CV"));
    frame.open = true;
    QCOMPARE(SignInBrand(), QString("TV"));
    SetUiFrame(nullptr);
    // After the frame is reset to nullptr, the default frame's install path ends in a slash.
    QVERIFY(UiFrame().InstallPath().endsWith('/'));
  }

  void brandLogosLookDistinct() {
    const QImage ov(QStringLiteral(KV_PROGRAM_DIR "/Info/ci_orvane.jpg"));
    const QImage tv(QStringLiteral(KV_PROGRAM_DIR "/Info/ci_tavo.jpg"));
    const QImage cv(QStringLiteral(KV_PROGRAM_DIR "/Info/ci_corvale.jpg"));
    QVERIFY(!ov.isNull() && !tv.isNull() && !cv.isNull());
    // The three logos must load and differ pairwise.
    QVERIFY(ov != tv && tv != cv && ov != cv);
  }

  void fontIsNanumGothic_data() {
    QTest::addColumn<int>("px");
    for (int px : {12, 14, 16, 18, 26}) QTest::addRow("%d px", px) << px;
  }
  void fontIsNanumGothic() {
    QFETCH(int, px);
    // UiFont must give NanumGothic at exactly the asked pixel size.
    const QFontInfo info(UiFont(px));
    QCOMPARE(info.family(), QStringLiteral("NanumGothic"));
    QCOMPARE(info.pixelSize(), px);
  }

  // A contact sheet of every resource image, to look at.
  void contactSheet() {
    QImage canvas(1600, 3000, QImage::Format_ARGB32);
    canvas.fill(QColor(0xDD, 0xDD, 0xDD));
    QPainter p(&canvas);
    int x = 4, y = 4, rowHeight = 0;
    for (const SkinRow& row : m_rows) {
      QImage image;
      if (row.IsFile())
        image = QImage(QStringLiteral(KV_PROGRAM_DIR "/") + row.id);
      else if (row.IsIcon())
        image = LoadIconResource(row.id.toUInt()).pixmap(row.width, row.height).toImage();
      else
        image = CGdiPlusUtil::LoadPngFromResource(row.id.toUInt());
      // Each image is drawn into a box no larger than 400 × 360.
      const QSize shown = image.size().boundedTo(QSize(400, 360));
      // Row wrapping: an image 300 wide at x = 1400 would pass 1600, so x returns to 4 and y moves
      // down by the tallest image of the row plus 4.
      if (x + shown.width() > canvas.width()) {
        x = 4;
        y += rowHeight + 4;
        rowHeight = 0;
      }
      p.drawImage(QRect(QPoint(x, y), shown), image);
      x += shown.width() + 4;
      rowHeight = std::max(rowHeight, shown.height());
    }
    p.end();
    canvas.save(uitest::ShotsDir() + QStringLiteral("/skins-contact-sheet.png"));
  }

  // The program folder's pictures and the window icons, to look at.
  void infoPicturesSheet() {
    QImage canvas(4 * 206 + 8, 150, QImage::Format_ARGB32);
    canvas.fill(QColor(0xDD, 0xDD, 0xDD));
    QPainter p(&canvas);
    int x = 4;
    for (const SkinRow& row : m_rows) {
      if (!row.IsFile()) continue;
      p.drawImage(x, 4, QImage(QStringLiteral(KV_PROGRAM_DIR "/") + row.id));
      // File rows go left to right in one strip, each advancing x by the table's width plus 8.
      x += row.width + 8;
    }
    p.end();
    canvas.save(uitest::ShotsDir() + QStringLiteral("/info-pictures.png"));
  }
};

QTEST_MAIN(SkinImageTest)
#include "SkinImageTest.moc"
