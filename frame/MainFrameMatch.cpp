// Card matching: the start-up match over the three brand catalogues, the
// drive-change handler with its match, the pages' fallback choice, the
// version files and the look-ups into the product list and the drive map.
//
// The catalogue requests run on the member worker (MainFrameMember.cpp);
// the rules (app/CardMatch.h) and every change of the frame's members run
// here, on the user-interface thread, when the answer has come. A drive
// change that comes while another one is handled (its request, its popups),
// or while the job control settles (a stop or a put-back waits for the
// engines), waits in a queue and is handled afterwards, in order.
#include "app/CardMatch.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "common/PathText.h"
#include "engine/ProductPaths.h"
#include "engine/UtilManager.h"
#include "pages/DlgMain.h"
#include "wizard/DlgSelectCar.h"
#include "server/MemberRegist.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/DlgPopupOverlap.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep4.h"

#include <utility>

namespace {

constexpr cardmatch::Block kStartupBlocks[] = {cardmatch::Block::kCV, cardmatch::Block::kOV, cardmatch::Block::kTV};

}  // namespace

// ---- Look-ups ----

StorageDrive* CMainFrame::GetDriveAt(int index) { return cardmatch::GetDriveAt(m_mapDrive, index); }
StorageDrive* CMainFrame::FindDrive(const QString& text) { return cardmatch::FindDrive(m_mapDrive, text); }
ProductRecord* CMainFrame::GetProductAt(int index) { return cardmatch::GetProductAt(m_listProduct, index); }
ProductRecord* CMainFrame::FindProduct(const QString& name, const QString&) {
  return cardmatch::FindProduct(m_listProduct, name);
}
ProductRecord* CMainFrame::FindProductOfKind(const QString& name, int pairKind) {
  return cardmatch::FindProductOfKind(m_listProduct, name, pairKind);
}

int CMainFrame::CheckDriveSpace() {
  const bool running = m_bJobRunning != 0 || m_jobControl.IsRunning();
  return cardmatch::CheckDriveSpace(m_pCurProduct, m_pCurDrive, running, m_pDlgMain != nullptr);
}

BOOL CMainFrame::HasNaviCard() { return m_driveMonitor.KnownCount() > 0 && m_driveMonitor.FindNaviCard(); }

BOOL CMainFrame::SelectDefaultProduct() {
  if (m_bAutoMatched) {
    m_bAutoMatched = 0;
    return FALSE;
  }
  return cardmatch::SelectDefaultProduct(m_listProduct, m_mapDrive, m_pCurProduct, m_pCurDrive) ? TRUE : FALSE;
}

void CMainFrame::ReloadVersionFiles() {
  QString base = PathText::WithSlash(m_strDataPath);
  if (m_bServiceDownloadDone) base += QStringLiteral("Hidden/");
  // Both version files are read into one record: every product type takes
  // its numbers from it.
  const int map = m_versionInfo.m_nMapVersion;
  const int camera = m_versionInfo.m_nCameraVersion;
  bool currentSeen = false;
  for (ProductRecord& product : m_listProduct) {
    CUtilManager::LoadPcVerFile(&product, PathText::WithSlash(ProductPaths::Folder(base, product.m_strProductCode)));
    product.m_nMapVersion = map;
    product.m_nCameraVersion = camera;
    if (&product == m_pCurProduct) currentSeen = true;
  }
  // A current product of a brand catalogue (a card match) gets them too.
  if (m_pCurProduct != nullptr && !currentSeen) {
    m_pCurProduct->m_nMapVersion = map;
    m_pCurProduct->m_nCameraVersion = camera;
  }
}

void CMainFrame::ShowOverlap(const cardmatch::OverlapPopup& popup) {
  if (!popup.show) return;
  CDlgPopupOverlap dialog(popup.brand, popup.kind, popup.name1, popup.name2, popup.name3, popup.chosen);
  dialog.DoModal();
}

void CMainFrame::ShowNetworkFailure(const QString& message) {
  CDlgPopup popup(nullptr, POPUP_SERVER_MESSAGE);
  popup.SetMessage(message.isEmpty() ? QString(kMsgNoReply) : message);
  popup.DoModal();
}

// ---- Start-up ----

void CMainFrame::SeedDriveMap() {
  const QString letters = m_driveMonitor.KnownLetters();
  for (const QChar letter : letters) {
    StorageDrive drive;
    m_driveMonitor.AnalyzeDrive(drive, letter, 3);
    m_mapDrive[letter.unicode()] = drive;
    if (!m_strSeededLetters.contains(letter)) m_strSeededLetters += letter;
  }
}

BOOL CMainFrame::MatchWithLoadingPopup(std::function<void(BOOL)> done) {
  if (IsMemberBusy() || m_startupMatch != nullptr) return FALSE;
  m_startupDone = std::move(done);
  if (!HasNaviCard()) {
    m_bLoginShown = 1;
    auto finished = std::move(m_startupDone);
    m_startupDone = nullptr;
    if (finished) finished(FALSE);
    return TRUE;
  }
  m_pDlgPopupLoading = new CDlgPopupLoading(nullptr);
  m_pDlgPopupLoading->Create();
  m_pDlgPopupLoading->show();
  m_pDlgPopupLoading->CenterWindow();
  m_pDlgPopupLoading->repaint();
  // The drive changes of the match's time wait for it.
  m_bDriveBusy = true;
  m_nCardDataKind = 0;
  m_bStartupFailed = false;
  m_strStartupFailure.clear();
  m_nStartupBlock = 0;
  m_startupMatch = std::make_unique<cardmatch::StartupMatch>(MatchTarget());
  StartupNextBlock();
  return TRUE;
}

cardmatch::MatchTarget CMainFrame::MatchTarget() {
  return cardmatch::MatchTarget{m_listProduct, m_listProductCV, m_listProductOV, m_listProductTV,      m_mapDrive,
                                m_pCurProduct, m_pCurDrive,     m_bCardProductListed, m_nCardDataKind};
}

void CMainFrame::StartupNextBlock() {
  if (m_nStartupBlock < 3 && !m_startupMatch->Found()) {
    const cardmatch::Block block = kStartupBlocks[m_nStartupBlock];
    MemberRefreshRequest request = MakeMemberRequest(QString(), cardmatch::BrandOf(block), QString());
    request.reportTraffic = false;
    if (StartFetch(FetchPurpose::kStartup, std::move(request))) return;
  }
  StartupFinish();
}

void CMainFrame::StartupFetched(MemberRefreshAnswer& answer) {
  const cardmatch::Block block = kStartupBlocks[m_nStartupBlock++];
  if (!answer.ok && !m_bStartupFailed) {
    m_bStartupFailed = true;
    m_strStartupFailure = answer.message;
  }
  // The start-up match runs once, before any other: the catalogue takes
  // what the request brought.
  MatchTarget().Catalogue(block).splice(MatchTarget().Catalogue(block).end(), answer.list);
  m_startupMatch->RunBlock(block);
  StartupNextBlock();
}

void CMainFrame::StartupFinish() {
  if (!m_startupMatch->Found()) m_startupMatch->NamePass();
  const bool found = m_startupMatch->Found();
  if (found) {
    m_strCustomerName = cardmatch::kGuestName;
    m_bSingleProduct = 1;
    m_strCompanyCur = m_startupMatch->FoundBrand();
  }
  const cardmatch::OverlapPopup overlap = m_startupMatch->Overlap();
  m_startupMatch.reset();
  // The wait window goes before any popup, so that none hides behind it.
  if (m_pDlgPopupLoading != nullptr) {
    m_pDlgPopupLoading->SendMessage(WM_CLOSE, 0, 0);
    delete m_pDlgPopupLoading;
    m_pDlgPopupLoading = nullptr;
  }
  if (m_bStartupFailed) ShowNetworkFailure(m_strStartupFailure);
  ShowOverlap(overlap);
  ReloadVersionFiles();
  m_bLoginShown = 1;
  m_bDriveBusy = false;
  auto done = std::move(m_startupDone);
  m_startupDone = nullptr;
  if (done) done(found ? TRUE : FALSE);
  RunDriveChanges();
}

// ---- Drive changes ----

LRESULT CMainFrame::OnDriveChange(WPARAM wParam, LPARAM) {
  m_pendingDriveChanges.push_back(wParam);
  RunDriveChanges();
  return 1;
}

bool CMainFrame::JobSettling() const {
  return m_jobControl.WaitsForEngines() || (m_jobControl.IsBusy() && !m_jobControl.IsRunning());
}

void CMainFrame::WaitForJobToSettle() { SetTimer(kTimerJobSettled, kJobSettledPollMs); }

void CMainFrame::OnJobSettledTimer() {
  if (m_jobControl.WaitsForEngines()) return;
  // A close that waited for the stop or the put-back comes now.
  if (std::exchange(m_bCloseAfterJobWait, false)) PostMessage(WM_CLOSE, 0, 0);
  if (!m_pendingDriveChanges.empty() && JobSettling()) return;
  KillTimer(kTimerJobSettled);
  RunDriveChanges();
}

void CMainFrame::RunDriveChanges() {
  // While the job control settles the changes wait, the drive map too: a
  // match must not replace the products that a stopping job's engines
  // still hold, and a change whose match was skipped would never be
  // matched.
  if (!m_pendingDriveChanges.empty() && JobSettling()) {
    WaitForJobToSettle();
    return;
  }
  // One at a time: not while another is handled (its request or its
  // popups), a member request is in flight or the start-up match runs.
  while (!m_bDriveBusy && m_memberWorker == nullptr && m_startupMatch == nullptr && !m_pendingDriveChanges.empty()) {
    const WPARAM event = m_pendingDriveChanges.front();
    m_pendingDriveChanges.pop_front();
    m_bDriveBusy = true;
    if (HandleDriveChange(event)) return;  // its match waits for the catalogue
    m_bDriveBusy = false;
  }
}

bool CMainFrame::HandleDriveChange(WPARAM wParam) {
  const QChar letter(char16_t(wParam & 0xFFFF));
  const bool arrived = ((wParam >> 16) & 0xFFFF) == 1;
  if (arrived) {
    StorageDrive fresh;
    m_driveMonitor.AnalyzeDrive(fresh, letter, 3);
    // Replaced in place: pointers to the entry stay valid.
    m_mapDrive[letter.unicode()] = fresh;
    if (m_pDlgMain != nullptr) m_pDlgMain->update();
    // A drive analysed before the start-up match: its first arrival only
    // refreshes the entry.
    if (m_strSeededLetters.contains(letter)) {
      m_strSeededLetters.remove(letter);
      return false;
    }
  } else {
    m_strSeededLetters.remove(letter);
    const auto it = m_mapDrive.find(letter.unicode());
    if (it != m_mapDrive.end()) {
      if (m_pCurDrive == &it->second) {
        m_pCurDrive = nullptr;
        if (m_pDlgEasy2 != nullptr) m_pCurProduct = nullptr;
      }
      m_mapDrive.erase(it);
    }
  }

  CStartPage* page = m_pDlgSelectCar != nullptr ? static_cast<CStartPage*>(m_pDlgSelectCar) : m_pDlgEasy22;
  if (page == nullptr || m_bWaitSdCard) return false;
  // While a job runs its engines hold the current product and drive.
  if (m_bJobRunning || m_jobControl.IsBusy()) return false;
  const bool guest = page == m_pDlgEasy22;
  if (page->m_pDlgStep2 != nullptr) {
    if (page->m_pDlgStep2->m_pDlgStep3 != nullptr) return false;
    if (!HasNaviCard()) {
      SendMessageA(page->m_pDlgStep2, WM_STORAGE_CHANGED, 0, 0);
      return false;
    }
  } else if (!HasNaviCard()) {
    return false;
  }
  (void)guest;
  page->ShowLoadingPopup();
  if (arrived) {
    // Brand in use: the sign-in dialog's while it is open.
    const QString brand = m_pDlgLoginNew != nullptr ? m_strCompany : m_strCompanyCur;
    MemberRefreshRequest request = MakeMemberRequest(QString(), cardmatch::BrandOf(cardmatch::BlockOf(brand)), QString());
    request.reportTraffic = false;
    m_nDriveEvent = wParam;
    if (StartFetch(FetchPurpose::kDriveChange, std::move(request))) return true;
  }
  AfterDriveMatch(arrived, false, false);
  return false;
}

void CMainFrame::DriveMatchFetched(MemberRefreshAnswer& answer) {
  bool matched = false;
  bool verdict = false;
  if (!answer.ok) {
    // No verdict on a card without its catalogue: the catalogue and the
    // current product stay as they were.
    CStartPage* page = m_pDlgSelectCar != nullptr ? static_cast<CStartPage*>(m_pDlgSelectCar) : m_pDlgEasy22;
    if (page != nullptr) page->CloseLoadingPopup();
    ShowNetworkFailure(answer.message);
  } else {
    const QString brand = m_pDlgLoginNew != nullptr ? m_strCompany : m_strCompanyCur;
    const cardmatch::Block block = cardmatch::BlockOf(brand);
    cardmatch::MatchTarget target = MatchTarget();
    m_nCardDataKind = 0;
    QString savedCode, savedModel;
    cardmatch::ReplaceCatalogue(target, target.Catalogue(block), std::move(answer.list), &savedCode, &savedModel);
    const cardmatch::DriveChangeMatch result =
        cardmatch::MatchAfterDriveChange(target, block, cardmatch::BrandOf(block), savedCode, savedModel);
    matched = result.matched;
    verdict = true;
    if (!result.shortcut && result.overlap.show) {
      // The wait window goes before any popup, so that none hides behind it.
      if (CStartPage* page = StartPage()) page->CloseLoadingPopup();
      ShowOverlap(result.overlap);
    }
    if (matched) ReloadVersionFiles();
  }
  m_bAutoMatched = matched ? 1 : 0;
  AfterDriveMatch(true, matched, verdict);
  m_bDriveBusy = false;
  RunDriveChanges();
}

void CMainFrame::AfterDriveMatch(bool arrived, bool matched, bool verdict) {
  // The pages may have changed while the catalogue was asked for.
  CStartPage* page = m_pDlgSelectCar != nullptr ? static_cast<CStartPage*>(m_pDlgSelectCar) : m_pDlgEasy22;
  if (page == nullptr) return;
  const bool guest = page == m_pDlgEasy22;
  if (matched) {
    m_bAutoMatched = 1;
    if (page->m_pDlgStep4 != nullptr) {
      page->CloseLoadingPopup();
      HomeFromFinishStep();
      m_bLoginShown = 1;
      return;
    }
    page->SelectCurrentAndNext();
    if (page->m_pDlgStep2 != nullptr) {
      page->m_bHddOnly = 0;
      SendMessageA(page->m_pDlgStep2, WM_STORAGE_CHANGED, 0, 0);
      page->m_pDlgStep2->ReselectStorage();
    }
    page->CloseLoadingPopup();
    if (arrived) m_bLoginShown = 1;
    return;
  }
  if (page->m_pDlgStep2 != nullptr && (!arrived || guest)) SendMessageA(page->m_pDlgStep2, WM_STORAGE_CHANGED, 0, 0);
  // "Not eligible" only after an arrival whose match ran to a verdict; the
  // stay-on-top wait window goes first, as at the start-up.
  if (arrived && verdict && m_nCardDataKind != 0 && m_bCardProductListed == 0) {
    page->CloseLoadingPopup();
    CDlgPopup popup(nullptr, POPUP_NOT_TARGET_OR_MAKER);
    popup.DoModal();
  }
  page = m_pDlgSelectCar != nullptr ? static_cast<CStartPage*>(m_pDlgSelectCar) : m_pDlgEasy22;
  if (page != nullptr) page->CloseLoadingPopup();
}

void CMainFrame::HomeFromFinishStep() {
  const int id = m_pDlgEasy22 != nullptr ? 22 : 5;  // guest start page, vehicle page
  DestroyMainPage();
  ShowPage(id, 0);
  CStartPage* page = m_pDlgSelectCar != nullptr ? static_cast<CStartPage*>(m_pDlgSelectCar) : m_pDlgEasy22;
  if (page != nullptr) page->SelectCurrentAndNext();
}
