// kv-shots: a picture of every page and popup family, for people to look at.
//   kv-shots OUTDIR
// Runs offscreen with its profile, data and socket folders in a private
// temporary folder (never the user's), lays out each window as the program
// would, grabs it with QWidget::grab() and writes OUTDIR/<name>.png. Prints
// one line per picture; exit code 1 when a window could not be drawn.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>

#include "pages/DlgEnv.h"
#include "pages/DlgHidden.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/DlgPopupOverlap.h"
#include "ui/PopupMode.h"
#include "wizard/DlgEasy.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"
#include "wizard/DlgStep4.h"
#include "pages/DlgSelectCar.h"

namespace {

int g_failures = 0;

// Lays out, shows, lets pending paints and timers run once, and saves.
void Shoot(const QString& dir, const QString& name, QWidget* window) {
  window->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QPixmap picture = window->grab();
  const QString path = dir + u'/' + name + QStringLiteral(".png");
  const bool saved = !picture.isNull() && picture.save(path);
  std::printf("%s %s (%dx%d)\n", saved ? "kv-shots:" : "kv-shots: FAILED", qPrintable(path), picture.width(),
              picture.height());
  if (!saved) ++g_failures;
  window->hide();
}

template <typename Dialog>
void ShootDialog(const QString& dir, const QString& name, std::unique_ptr<Dialog> dialog) {
  dialog->Create();
  Shoot(dir, name, dialog.get());
}

void SetPrivateFolder(const QString& root, const char* name, const char* sub) {
  QDir(root).mkpath(QLatin1String(sub));
  qputenv(name, QFile::encodeName(root + u'/' + QLatin1String(sub)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv-shots OUTDIR\n");
    return 2;
  }
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "kv-shots: cannot make %s\n", argv[1]);
    return 2;
  }
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  SetPrivateFolder(home.path(), "KV_CONFIG_DIR", "config");
  SetPrivateFolder(home.path(), "KV_APPDATA_DIR", "appdata");
  SetPrivateFolder(home.path(), "KV_IPC_DIR", "ipc");
  SetPrivateFolder(home.path(), "XDG_RUNTIME_DIR", "ipc");
  SetPrivateFolder(home.path(), "XDG_CONFIG_HOME", "xdg-config");
  SetPrivateFolder(home.path(), "XDG_DATA_HOME", "xdg-data");
  SetPrivateFolder(home.path(), "XDG_CACHE_HOME", "xdg-cache");
  qputenv("KV_DRIVES", "");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Some popups hold a browser pane, which needs this before the application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  // Every message popup mode of the table.
  int count = 0;
  const PopupSpec* table = PopupTable(&count);
  for (int i = 0; i < count; ++i) {
    const PopupSpec& spec = table[i];
    auto popup = std::make_unique<CDlgPopup>(nullptr, spec.mode, QStringLiteral("MAP_0001.dat"), 201);
    ShootDialog(out, QStringLiteral("popup-%1-%2").arg(spec.mode, 2, 16, QLatin1Char('0')).arg(QLatin1String(spec.name)),
                std::move(popup));
  }
  ShootDialog(out, QStringLiteral("popup-loading"), std::make_unique<CDlgPopupLoading>());
  ShootDialog(out, QStringLiteral("popup-overlap"),
              std::make_unique<CDlgPopupOverlap>(QStringLiteral("OV"), 71, QStringLiteral("그랜드 세단*"),
                                                 QStringLiteral("스포츠 쿠페"), QStringLiteral("패밀리 왜건"),
                                                 QStringLiteral("그랜드 세단")));

  // The pages and dialogs.
  ShootDialog(out, QStringLiteral("page-settings"), std::make_unique<CDlgEnv>());
  ShootDialog(out, QStringLiteral("page-service-menu"), std::make_unique<CDlgHidden>(nullptr));
  ShootDialog(out, QStringLiteral("page-guest-start"), std::make_unique<CDlgEasy22>());
  ShootDialog(out, QStringLiteral("page-vehicle"), std::make_unique<CDlgSelectCar>());
  ShootDialog(out, QStringLiteral("wizard-easy1"), std::make_unique<CDlgEasy1>());
  ShootDialog(out, QStringLiteral("wizard-easy2"), std::make_unique<CDlgEasy2>());
  ShootDialog(out, QStringLiteral("wizard-easy3"), std::make_unique<CDlgEasy3>());
  ShootDialog(out, QStringLiteral("wizard-easy4"), std::make_unique<CDlgEasy4>());
  auto step2 = std::make_unique<CDlgStep2>(nullptr);
  step2->Create();
  Shoot(out, QStringLiteral("wizard-step2"), step2.get());
  ShootDialog(out, QStringLiteral("wizard-step3"), std::make_unique<CDlgStep3>(step2.get()));
  ShootDialog(out, QStringLiteral("wizard-step4"), std::make_unique<CDlgStep4>(nullptr));
  return g_failures == 0 ? 0 : 1;
}
