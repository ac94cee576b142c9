// kv-shots: a picture of every page and popup family, for people to look at.
//   kv-shots OUTDIR
// Runs offscreen with its profile, data and socket folders in a private
// temporary folder (never the user's), lays out each window as the program
// would, grabs it with QWidget::grab() and writes OUTDIR/<name>.png. The
// windows that show web pages (help, agreements, notices) get them from a
// local reference server. Prints one line per picture; exit code 1 when a
// window could not be drawn.
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "pages/DlgHidden.h"
#include "platform/Profile.h"
#include "shots_support.h"
#include "shots_windows.h"
#include "testing/HelpPages.h"
#include "testing/JobSetup.h"
#include "testing/NoticeSites.h"
#include "testing/RefServer.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/DlgPopupOverlap.h"
#include "ui/PopupFrame.h"
#include "ui/PopupMode.h"
#include "ui/UiFrame.h"
#include "ui/browser/CJavaWinApp.h"

namespace {

using shots::Shoot;

// What the popups read of the frame before one exists: the brand whose
// skin they wear and the programs' folder (its Info/ pages and pictures).
class ShotsUiFrame : public IUiFrame {
 public:
  QString brand = QStringLiteral("CV");
  QString installPath;
  QString CompanyCur() const override { return brand; }
  QString Company() const override { return brand; }
  bool SignInOpen() const override { return false; }
  QString InstallPath() const override { return installPath; }
};

template <typename Dialog>
void ShootDialog(const QString& name, std::unique_ptr<Dialog> dialog) {
  dialog->Create();
  Shoot(name, dialog.get());
}

void SetPrivateFolder(const QString& root, const char* name, const char* sub) {
  QDir(root).mkpath(QLatin1String(sub));
  QFile::setPermissions(root + u'/' + QLatin1String(sub), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv(name, QFile::encodeName(root + u'/' + QLatin1String(sub)));
}

QByteArray Page(const char* title, const char* body) {
  return QByteArrayLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + title +
         QByteArrayLiteral("</title></head><body style=\"margin:8px;font-family:sans-serif;background:#f4f6fa\">") +
         body + QByteArrayLiteral("</body></html>");
}

void ServePage(RefServer& server, const QString& path, const QByteArray& html) {
  server.Route("GET", path, [html](const RecordedRequest&, Reply& reply) {
    reply.SetBody(html, "text/html; charset=utf-8");
  });
}

// The texts the callers give the popups that show one, as the program's
// callers would (mode, variant name or "", L0, L1, value text).
struct CallerText {
  int mode;
  const char* variant;
  const char* line0;
  const char* line1;
  const char* value;
};
const CallerText kCallerTexts[] = {
    {POPUP_HDD_SPACE_SHORT, "", nullptr, nullptr, "3.20 GBytes"},
    {POPUP_PATCH_FAILED, "", nullptr, "네트워크 관련 오류입니다. [오류코드:-3]", nullptr},
    {POPUP_SERVER_MESSAGE, "", "알 수 없는 오류 입니다.", nullptr, nullptr},
    {POPUP_JOB_ERROR_TEXT, "", "SD카드에 쓸 수 없습니다. 카드를 포맷한 후 다시 시도해 주세요.NeedFormat", nullptr, nullptr},
    {POPUP_JOB_ERROR_TEXT, "-impossible", "이 카드로는 업데이트할 수 없습니다.Impossible", nullptr, nullptr},
    {POPUP_DRIVE_SPACE_SHORT, "", "선택하신 E 드라이브의 용량이 부족합니다.\r\n(잔여용량 1.20GB, 3.50GB 필요)", nullptr,
     nullptr},
};

// Every message popup mode of the table, in one brand's skin, with the
// callers' texts where they give one.
void ShootPopups(const QString& tag) {
  int count = 0;
  const PopupSpec* table = PopupTable(&count);
  for (int i = 0; i < count; ++i) {
    const PopupSpec& spec = table[i];
    const QString name = QStringLiteral("popup-%1-%2").arg(spec.mode, 2, 16, QLatin1Char('0')).arg(QLatin1String(spec.name));
    bool shot = false;
    for (const CallerText& c : kCallerTexts) {
      if (c.mode != spec.mode) continue;
      auto popup = std::make_unique<CDlgPopup>(nullptr, spec.mode, QStringLiteral("MAP_0001.dat"), 201);
      if (c.line0 != nullptr) popup->SetMessage(QString::fromUtf8(c.line0));
      if (c.line1 != nullptr) popup->m_strLine[1] = QString::fromUtf8(c.line1);
      if (c.value != nullptr) popup->SetValueText(QString::fromUtf8(c.value));
      ShootDialog(name + QLatin1String(c.variant) + u'-' + tag, std::move(popup));
      shot = true;
    }
    if (!shot)
      ShootDialog(name + u'-' + tag,
                  std::make_unique<CDlgPopup>(nullptr, spec.mode, QStringLiteral("MAP_0001.dat"), 201));
  }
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
  shots::SetOutDir(out);
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  SetPrivateFolder(home.path(), "KV_CONFIG_DIR", "config");
  SetPrivateFolder(home.path(), "KV_APPDATA_DIR", "appdata");
  SetPrivateFolder(home.path(), "KV_IPC_DIR", "ipc");
  SetPrivateFolder(home.path(), "XDG_RUNTIME_DIR", "ipc");
  SetPrivateFolder(home.path(), "XDG_CONFIG_HOME", "xdg-config");
  SetPrivateFolder(home.path(), "XDG_DATA_HOME", "xdg-data");
  SetPrivateFolder(home.path(), "XDG_CACHE_HOME", "xdg-cache");
  QDir(home.path()).mkpath(QStringLiteral("data"));
  // No cards; the private folder is the local disk, with room for any job.
  qputenv("KV_DRIVES", testing_support::LocalDiskEntry(home.path()).toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The programs' application object: the windows show their pages, and
  // Qt's own dialogs speak Korean, as in the programs.
  CJavaWinApp app(argc, argv);

  // The sites the windows ask: help pages, the brands' notice lists, and
  // two sample notice pages.
  RefServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "kv-shots: %s\n", qPrintable(server.ErrorText()));
    return 2;
  }
  ServeHelpPages(server);
  NoticeSitesServer sites(server);
  ServePage(server, QStringLiteral("/shots/alert.html"),
            Page("알림", "<h3>업데이트 전 안내</h3><p>이번 지도에는 새 도로와 안전 정보가 들어 있습니다.</p>"
                         "<p>업데이트 중에는 SD카드를 빼지 마세요.</p>"));
  ServePage(server, QStringLiteral("/shots/event.html"),
            Page("이벤트", "<h3>새 지도 출시</h3><p>지금 업데이트하세요.</p>"));
  {
    CProfile profile;
    profile.WriteString(QStringLiteral("Settings"), QStringLiteral("HelpHost"), server.HostSetting());
    profile.WriteString(QStringLiteral("Settings"), QStringLiteral("Brand1Site"), sites.Sites().brand1);
    profile.WriteString(QStringLiteral("Settings"), QStringLiteral("Brand2Site"), sites.Sites().brand2);
    profile.WriteString(QStringLiteral("Settings"), QStringLiteral("Brand3Site"), sites.Sites().brand3);
    profile.Sync();
  }
  const QString pages = QStringLiteral("http://127.0.0.1:%1/shots/").arg(server.HttpPort());
  const QString programDir = QStringLiteral(KV_PROGRAM_DIR);

  // The popups' path boxes show the data folder.
  PopupFrame().SetDataPath(home.path() + QStringLiteral("/data/"));
  ShotsUiFrame uiFrame;
  uiFrame.installPath = programDir + u'/';
  SetUiFrame(&uiFrame);
  for (const char* brand : {"CV", "OV", "TV"}) {
    uiFrame.brand = QString::fromLatin1(brand);
    ShootPopups(uiFrame.brand.toLower());
  }
  uiFrame.brand = QStringLiteral("CV");
  ShootDialog(QStringLiteral("popup-loading"), std::make_unique<CDlgPopupLoading>());
  ShootDialog(QStringLiteral("popup-overlap"),
              std::make_unique<CDlgPopupOverlap>(QStringLiteral("OV"), 71, QStringLiteral("그랜드 세단*"),
                                                 QStringLiteral("스포츠 쿠페"), QStringLiteral("패밀리 왜건"),
                                                 QStringLiteral("그랜드 세단")));

  // The dialogs and windows that stand alone. (The easy pages and the
  // classic main and install windows are never shown: no pictures.)
  ShootDialog(QStringLiteral("page-service-menu"), std::make_unique<CDlgHidden>(nullptr));
  shots::ShootWindows({pages + QStringLiteral("alert.html"), pages + QStringLiteral("event.html")});
  SetUiFrame(nullptr);

  // The start pages and the wizard's steps in them, over a frame.
  shots::ShootPages(sites.Sites(), programDir, home.path() + QStringLiteral("/data"));
  server.Stop();
  return shots::Failures() == 0 ? 0 : 1;
}
