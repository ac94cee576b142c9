// kv-shots: the start pages over a real frame with stand-in data: the
// member's vehicle page with its units, the settings dialog over it, the
// unit chosen, the settings step over a card, the progress step in the
// middle of a copy and the finish step, per brand; the guest page at its
// start and with the product a card matched.
#include <QDir>
#include <QImage>

#include <memory>
#include <optional>

#include "frame/MainFrame.h"
#include "pages/DlgEnv.h"
#include "wizard/DlgSelectCar.h"
#include "pages/NoticeBoard.h"
#include "server/NoticeList.h"
#include "shots_support.h"
#include "shots_windows.h"
#include "ui/DlgPopup.h"
#include "ui/ListWnd.h"
#include "ui/UiMessages.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"

namespace shots {
namespace {

const char* const kBrands[] = {"OV", "TV", "CV"};

ProductRecord Unit(const char* model, const char* carCode, const char* caption, const QString& picture,
                   int allowed = 1, const char* medium = "SD카드") {
  ProductRecord r;
  r.m_strModel = QString::fromUtf8(model);
  r.m_strCarCode = QString::fromLatin1(carCode);
  r.m_strCarName = QString::fromUtf8(caption);
  r.m_strProductCode = QStringLiteral("NAVI_") + r.m_strCarCode;
  r.m_strUnitCode = QStringLiteral("PD.KOR.1100");
  r.m_strPicture = picture;
  r.m_strMedium = QString::fromUtf8(medium);
  r.m_bUpdateAllowed = allowed;
  r.m_nMapVersion = 2310;
  r.m_nCameraVersion = 5;
  for (const auto& [folder, name, size] : {std::tuple{"Map", "MAP.exe", 1500u << 20}, std::tuple{"Data", "poi.dat", 800u << 20}}) {
    PackageFile f;
    f.m_strFolder = QString::fromLatin1(folder);
    f.m_strFileName = QString::fromLatin1(name);
    f.m_nFileSize = size;
    r.m_listFile.push_back(f);
  }
  return r;
}

// A member's three units: the middle one not yet offered.
ProductList Units(const QString& picture) {
  return {Unit("Orvane K7", "002", "K7 프리미어", picture), Unit("Orvane K7", "001", "K7 하이브리드", picture, 0),
          Unit("Orvane A1", "005", "A1 스포츠", picture)};
}

// A removable card E backed by a folder.
void AddCard(CMainFrame& frame, const QString& folder) {
  StorageDrive d;
  d.m_strRoot = QStringLiteral("E:\\");
  d.m_strRootPath = folder + u'/';
  d.m_strCardFolder = d.m_strRootPath;
  QDir().mkpath(folder);
  d.m_nTotalKB = 16u << 20;
  d.m_nFreeKB = 9u << 20;
  d.m_nDriveKind = 1;
  frame.m_mapDrive[u'E'] = d;
}

void ReadNotices(CNoticeBoard* board, const NoticeSites& sites) {
  if (board == nullptr) return;
  board->SetSites(sites);
  board->StartNoticeDownload();
  PumpUntil([board] { return board->Info().m_nState == NOTICE_READ; }, 30000);
}

// The download at 40 %, part of it resumed from an earlier run.
void DownloadUnderWay(ProductRecord& p) {
  p.m_nDownloadTotal = 2300ull << 20;
  p.m_nResumeBytes = 700ull << 20;
  p.m_nDownloadDone = 220ull << 20;
  p.m_nPresentBytes = 920ull << 20;
  p.m_wDownloadPercent = 40;
  p.m_bDownloadDone = 0;
  p.m_dDownloadRate = -2512.5;
  p.m_nDownloadLeft = 545;
  p.m_nJobStage = kStageDownload;
  p.m_wStagePercent = 0;
}

// The copy at 57 % after a whole download, as the job's figures show it.
void CopyUnderWay(ProductRecord& p) {
  p.m_nDownloadTotal = 2300ull << 20;
  p.m_nDownloadDone = 2300ull << 20;
  p.m_nPresentBytes = 2300ull << 20;
  p.m_wDownloadPercent = 100;
  p.m_bDownloadDone = 1;
  p.m_nJobStage = kStageCopy;
  p.m_wStagePercent = 57;
  p.m_nCopyTotal = 2300ull << 20;
  p.m_dCopyRate = 10240.0;
  p.m_nCopyLeft = 93;
}

void ShootMemberPages(CMainFrame& frame, const NoticeSites& sites, const QString& picture) {
  for (const char* brand : kBrands) {
    const QString code = QString::fromLatin1(brand);
    const QString tag = code.toLower();
    frame.m_strCompanyCur = frame.m_strCompany = code;
    frame.m_strCustomerName = QStringLiteral("홍길동");
    frame.m_listProduct = Units(picture);
    frame.m_pCurProduct = nullptr;
    frame.m_bAutoMatched = 0;
    frame.ShowPage(5, 1);
    CDlgSelectCar* page = frame.m_pDlgSelectCar;
    if (page == nullptr) continue;
    ReadNotices(page->m_pNotice, sites);
    Shoot(QStringLiteral("page-vehicle-%1").arg(tag), page, true);
    {
      auto settingsDialog = std::make_unique<CDlgEnv>();
      settingsDialog->Create();
      Shoot(QStringLiteral("page-settings-%1").arg(tag), settingsDialog.get());
    }

    page->m_pListVehicle->SelectItemByText(QStringLiteral("K7 프리미어"));
    page->SendMessage(WM_LIST_REFRESH, 0, 0);
    Shoot(QStringLiteral("page-vehicle-%1-chosen").arg(tag), page, true);

    page->OnBnClickedNext();
    CDlgStep2* settings = page->m_pDlgStep2;
    if (settings == nullptr) continue;
    Shoot(QStringLiteral("wizard-step2-%1").arg(tag), page, true);

    // The progress step as the settings step's start lays it out.
    auto* progress = new CDlgStep3(settings);
    progress->Create();
    progress->setGeometry(1, 285, 898, 205);
    settings->m_pDlgStep3 = progress;
    settings->m_bJobStarted = 1;
    frame.m_bJobRunning = 1;
    page->ShowJobButtons(false);
    progress->show();
    progress->raise();
    if (frame.m_pCurProduct != nullptr) DownloadUnderWay(*frame.m_pCurProduct);
    progress->RefreshProgress();
    Shoot(QStringLiteral("wizard-step3-%1-download").arg(tag), page, true);
    if (frame.m_pCurProduct != nullptr) CopyUnderWay(*frame.m_pCurProduct);
    progress->RefreshProgress();
    Shoot(QStringLiteral("wizard-step3-%1-copy").arg(tag), page, true);
    settings->m_pDlgStep3 = nullptr;
    progress->hide();
    progress->DestroyWindowLater();
    settings->m_bJobStarted = 0;
    frame.m_bJobRunning = 0;
    page->ShowJobButtons(true);

    page->ShowFinishPage();
    Shoot(QStringLiteral("wizard-step4-%1").arg(tag), page, true);
    frame.DestroyMainPage();
    Settle(50);
  }
}

// What the start-up leaves when a guest's card matched a product: the
// guest page with that product in its settings step.
void ShootGuestPages(CMainFrame& frame, const NoticeSites& sites, const QString& picture) {
  for (const char* brand : kBrands) {
    const QString code = QString::fromLatin1(brand);
    frame.m_strCompanyCur = frame.m_strCompany = code;
    frame.m_strCustomerName = QStringLiteral("비회원");
    frame.m_listProduct = Units(picture);
    frame.m_pCurProduct = nullptr;
    frame.m_bAutoMatched = 0;
    frame.ShowFirstPage();
    CDlgEasy22* page = frame.m_pDlgEasy22;
    if (page == nullptr) continue;
    ReadNotices(page->m_pNotice, sites);
    Shoot(QStringLiteral("page-guest-start-%1").arg(code.toLower()), page, true);
    frame.DestroyMainPage();
    Settle(50);

    frame.m_pCurProduct = &frame.m_listProduct.front();
    frame.m_bAutoMatched = 1;
    frame.ShowFirstPage();
    page = frame.m_pDlgEasy22;
    if (page == nullptr) continue;
    ReadNotices(page->m_pNotice, sites);
    page->OnBnClickedFindByVehicle();
    page->OnBnClickedSelectVehicle();
    page->ShowProductImage();
    Shoot(QStringLiteral("page-guest-matched-%1").arg(code.toLower()), page, true);
    frame.DestroyMainPage();
    Settle(50);
  }
}

}  // namespace

void ShootPages(const NoticeSites& sites, const QString& programDir, const QString& dataDir) {
  // Every question the pages ask is answered at once: popups with OK, other
  // dialogs with Cancel (their own pictures are taken elsewhere).
  CDialog::SetModalHook([](CDialog& dialog) -> std::optional<int> {
    return qobject_cast<CDlgPopup*>(&dialog) != nullptr ? IDOK : IDCANCEL;
  });
  auto frame = std::make_unique<CMainFrame>();
  frame->RegLoad();
  frame->m_strDataPath = dataDir + u'/';
  frame->m_strInstallPath = programDir + u'/';
  AddCard(*frame, dataDir + QStringLiteral("/../card_E"));
  frame->m_pCurDrive = &frame->m_mapDrive[u'E'];
  const QString picture = programDir + QStringLiteral("/Info/DefProduct.jpg");
  ShootMemberPages(*frame, sites, picture);
  ShootGuestPages(*frame, sites, picture);
  frame.reset();
  Settle(50);
  CDialog::SetModalHook({});
}

}  // namespace shots
