// Qt's own texts in the program's language: the application object both
// programs start through installs Qt's Korean translation, whatever the
// machine's locale, so Qt's standard dialogs (the folder chooser behind
// "변경") and the edit boxes' context menus speak Korean; without the
// translation the program goes on in English and says so once.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "testing/TestFiles.h"
#include "ui/browser/CJavaWinApp.h"

namespace {

bool HasHangul(const QString& text) {
  for (QChar c : text)
    if (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) return true;
  return false;
}

bool KoreanInstalled() {
  return QFileInfo(QDir(CJavaWinApp::QtTranslationsFolder()).filePath(QStringLiteral("qtbase_ko.qm"))).isFile();
}

#define SKIP_WITHOUT_KOREAN() \
  if (!KoreanInstalled()) QSKIP("Qt's Korean translation (qt6-translations-l10n) is not installed")

}  // namespace

class QtTranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void qtTextsAreKorean_data() {
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::newRow("edit box menu: copy") << "QLineEdit" << "&Copy";
    QTest::newRow("edit box menu: paste") << "QLineEdit" << "&Paste";
    QTest::newRow("dialog button: cancel") << "QPlatformTheme" << "Cancel";
    QTest::newRow("folder chooser: look in") << "QFileDialog" << "Look in:";
    QTest::newRow("folder chooser: choose") << "QFileDialog" << "&Choose";
  }
  void qtTextsAreKorean() {
    SKIP_WITHOUT_KOREAN();
    QFETCH(QString, context);
    QFETCH(QString, source);
    const QString text = QCoreApplication::translate(context.toLatin1().constData(), source.toLatin1().constData());
    QVERIFY2(HasHangul(text), qPrintable(context + u' ' + source + QStringLiteral(" -> ") + text));
  }

  // Qt's own folder chooser as the program shows it where the desktop has
  // no chooser of its own: every label and button in Korean.
  void theFolderChooserSpeaksKorean() {
    SKIP_WITHOUT_KOREAN();
    QFileDialog chooser(nullptr, QStringLiteral("디렉토리를 선택하세요"), QDir::tempPath());
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chooser));
    chooser.grab().save(testing_support::ShotsFolder(QStringLiteral("ui")) + QStringLiteral("/folder-chooser.png"));
    auto* lookIn = chooser.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    QVERIFY(lookIn != nullptr);
    QVERIFY2(HasHangul(lookIn->text()), qPrintable(lookIn->text()));
    auto* buttons = chooser.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons != nullptr);
    QCOMPARE(buttons->buttons().size(), 2);
    for (QAbstractButton* button : buttons->buttons()) QVERIFY2(HasHangul(button->text()), qPrintable(button->text()));
  }

  // Without the file: false, one warning naming it, and nothing else said.
  void missingTranslationIsToldOnce() {
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("qtbase_ko\\.qm.*stay English")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QVERIFY(!CJavaWinApp::InstallQtTranslation(empty.path()));
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The test runs under whatever locale the machine has; the program's
  // language does not follow it.
  qputenv("LANG", "C");
  qputenv("LC_ALL", "C");
  CJavaWinApp app(argc, argv);
  QtTranslationTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "QtTranslationTest.moc"
