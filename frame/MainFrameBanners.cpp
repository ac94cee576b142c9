// The frame's banners and timers.
#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "pages/DlgMain.h"

namespace {
// The first entry's URL and timer, or none for an empty list.
void ArmFirst(CMainFrame& frame, const std::list<BannerEntry>& list, QString& url, UINT_PTR timer) {
  if (list.empty()) {
    url.clear();
    frame.KillTimer(timer);
    return;
  }
  url = list.front().m_strUrl;
  frame.SetTimer(timer, banners::PeriodMs(list.front().m_nSeconds));
}

// The next entry's URL and timer; an empty list stops the timer.
void Rotate(CMainFrame& frame, const std::list<BannerEntry>& list, QString& url, UINT_PTR timer) {
  const BannerEntry* next = banners::Next(list, url);
  if (next == nullptr) {
    frame.KillTimer(timer);
    return;
  }
  url = next->m_strUrl;
  frame.SetTimer(timer, banners::PeriodMs(next->m_nSeconds));
}
}  // namespace

int CMainFrame::LoadBanners() {
  QByteArray file;
  if (banners::FetchList(m_bannerSettings.contentHost, banners::ListPath(m_pCurProduct), &file)) {
    m_listBannerMain.clear();
    m_listBannerProgress.clear();
    banners::ParseList(file, m_strUserId, m_listBannerMain, m_listBannerProgress);
  } else {
    const QString& fallback = m_bannerSettings.fallbackPage;
    m_listBannerMain.push_back({fallback, banners::kFallbackSeconds});
    m_listBannerProgress.push_back({fallback + u'/', banners::kFallbackSeconds});
  }
  ArmFirst(*this, m_listBannerMain, m_strBannerMainUrl, kTimerBannerMain);
  ArmFirst(*this, m_listBannerProgress, m_strBannerProgressUrl, kTimerBannerProgress);
  NavigateMainBanner();
  return 1;
}

void CMainFrame::NavigateMainBanner() {
  if (m_pDlgMain == nullptr) return;
  // Without a product (or without a banner) the default page.
  const bool banner = m_pCurProduct != nullptr && !m_strBannerMainUrl.isEmpty();
  m_pDlgMain->NavigateBanner(banner ? m_strBannerMainUrl : m_bannerSettings.defaultPage);
}

void CMainFrame::OnTimer(UINT_PTR id) {
  if (id == kTimerCopyErrorAnswered) {
    KillTimer(kTimerCopyErrorAnswered);
    // OK of the copy-error notice: the copy thread tries the file again.
    if (m_copyManager.IsErrorPending()) m_copyManager.AnswerCopyError(true);
    return;
  }
  if (id == kTimerJobSettled) {
    OnJobSettledTimer();
    return;
  }
  if (id == kTimerBannerMain) {
    Rotate(*this, m_listBannerMain, m_strBannerMainUrl, kTimerBannerMain);
    NavigateMainBanner();
    return;
  }
  Rotate(*this, m_listBannerProgress, m_strBannerProgressUrl, kTimerBannerProgress);
}
