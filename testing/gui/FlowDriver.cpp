/*
 * Implements the step functions that push the frame through an update. Each step waits through
 * Wait, which pumps events with PumpUntil and can end early on the options' stop callback. It then
 * acts the way input would (mouse events on list rows, button clicks) and waits for the next page
 * to show. Modal dialogs never block a step, because the constructor installs ModalAnswers rules
 * and an observer that grabs each answered dialog. Pages are looked up again through Host and
 * SettingsStep, and QPointer guards every page that a pump may delete.
 */
#include "testing/gui/FlowDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>

#include "frame/MainFrame.h"
#include "wizard/DlgSelectCar.h"
#include "testing/gui/EventPump.h"
#include "testing/gui/ModalAnswers.h"
#include "ui/ListWnd.h"
#include "ui/PngButton.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"
#include "wizard/DlgStep4.h"
#include "wizard/StartPage.h"

namespace flow {

namespace {

// A left click released over the list's row, as the mouse gives it.
void ClickRow(CListWnd& list, int row) {
  // Scrolling first keeps the row inside the viewport, so the point computed next from ScrollY
  // lands on it.
  list.EnsureVisible(row);
  // The point is a third of the way across and in the middle of the row, in viewport coordinates:
  // with a row height of 20, row 3 and ScrollY 40 give y = 60 + 10 - 40 = 30.
  const QPointF at(list.width() / 3.0, row * CListWnd::kRowHeight + CListWnd::kRowHeight / 2.0 - list.ScrollY());
  const QPointF global = list.mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&list, &press);
  // The release carries no held buttons, as a real release does; sendEvent delivers both events
  // synchronously, before this function returns.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&list, &release);
}

// Keeps letters, digits, '-' and '_' and turns every other character into '-': "dialog-popup:4"
// becomes "dialog-popup-4".
QString FileSafe(QString name) {
  for (QChar& c : name) {
    if (!c.isLetterOrNumber() && c != u'-' && c != u'_') c = u'-';
  }
  return name;
}

}  // namespace

FlowDriver::FlowDriver(CMainFrame& frame, FlowOptions options) : m_frame(frame), m_options(std::move(options)) {
  // The folder is made up front so every later save has a place; mkpath also succeeds when the
  // folder already exists.
  if (!m_options.shotsDir.isEmpty()) QDir().mkpath(m_options.shotsDir);
  InstallRules();
  // Each answered dialog passes through the observer before its button is pressed, so its picture
  // shows the dialog still open.
  modal_answers::SetObserver([this](CDialog& dialog, const QString& key) {
    if (!m_options.shotsDir.isEmpty()) SaveGrab(dialog, QStringLiteral("dialog-") + key);
  });
}

// Removes the hook and resets all ModalAnswers state, observer included, so a later driver starts
// from nothing.
FlowDriver::~FlowDriver() { modal_answers::Uninstall(); }

void FlowDriver::InstallRules() {
  // Every question OK; the sign-in dialog filled, or cancelled without a
  // member; the caller's rules last, so they win.
  QString rules = QStringLiteral("*=1;CDlgLogin_new=") + (m_signIn.isEmpty() ? QStringLiteral("2") : m_signIn);
  // Install stores the rules in a hash in order, so a repeated key keeps its last value:
  // extraRules "*=2" gives "*=1;CDlgLogin_new=2;*=2", which cancels every dialog no rule names.
  if (!m_options.extraRules.isEmpty()) rules += u';' + m_options.extraRules;
  modal_answers::Install(rules);
}

void FlowDriver::SignInAs(const QString& brand, const QString& id, const QString& password) {
  m_signIn = QStringLiteral("signin:") + brand + u':' + id + u':' + password;
  // Reinstalling also clears the records of dialogs answered so far, which is one reason to call
  // this before StartUp.
  InstallRules();
}

QStringList FlowDriver::Answered() const { return modal_answers::Records(); }

// Always returns false so a step can end with return Fail(...); each failure replaces the text
// rather than adding to it.
bool FlowDriver::Fail(const QString& what) {
  m_error = what + QStringLiteral(" (dialogs answered: ") + Answered().join(QStringLiteral(", ")) + u')';
  return false;
}

bool FlowDriver::Wait(int timeoutMs, const std::function<bool()>& done) const {
  // Without a stop callback the wait is a plain PumpUntil.
  if (!m_options.stop) return PumpUntil(done, timeoutMs);
  const auto stopped = m_options.stop;
  // The stop check is folded into the predicate so it ends the pump early; a stopped run counts as
  // false even if done() also held by then.
  return PumpUntil([&] { return stopped() || done(); }, timeoutMs) && !stopped();
}

void FlowDriver::SaveGrab(QWidget& widget, const QString& name) {
  // A picture only when the screen has changed since the last one.
  const QImage image = widget.grab().toImage();
  // QImage equality compares pixels, so an unchanged screen costs no file and no number.
  if (image == m_lastGrab) return;
  m_lastGrab = image;
  // The counter advances only for pictures that differ: the third saved picture, named settings,
  // becomes "03-settings.png".
  const QString path = m_options.shotsDir + QStringLiteral("/%1-%2.png").arg(++m_nShot, 2, 10, QLatin1Char('0')).arg(FileSafe(name));
  // Only a successful save is listed in m_shots, and Shot reads that list to answer its caller.
  if (image.save(path)) m_shots << path;
}

bool FlowDriver::Shot(const QString& name) {
  if (m_options.shotsDir.isEmpty()) return false;
  // The hosting page is preferred; any other current page window is grabbed otherwise.
  QWidget* page = Host();
  if (page == nullptr) page = m_frame.m_pCurPageWnd;
  if (page == nullptr) return false;
  // Pending layouts first, and nothing else: a shot taken inside a wait must
  // not run the program's own handlers (one of them could show the next step
  // and this picture would then carry the wrong name).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // Compared after SaveGrab: an identical picture or a failed save leaves the count unchanged and
  // gives false.
  const int before = int(m_shots.size());
  SaveGrab(*page, name);
  return m_shots.size() > before;
}

CStartPage* FlowDriver::Host() const {
  // Preference order: the current page when it is a CStartPage, then the visible guest page, then
  // the visible vehicle page.
  if (auto* page = qobject_cast<CStartPage*>(m_frame.m_pCurPageWnd)) return page;
  if (m_frame.m_pDlgEasy22 != nullptr && m_frame.m_pDlgEasy22->isVisible()) return m_frame.m_pDlgEasy22;
  if (m_frame.m_pDlgSelectCar != nullptr && m_frame.m_pDlgSelectCar->isVisible()) return m_frame.m_pDlgSelectCar;
  return nullptr;
}

CDlgStep2* FlowDriver::SettingsStep() const {
  CStartPage* host = Host();
  return host != nullptr ? host->m_pDlgStep2 : nullptr;
}

bool FlowDriver::StartUp(const QStringList& args) {
  m_frame.SetCommandLine(args);
  // OnCreate begins the start-up; its dialogs are answered by the installed rules while the
  // following waits pump events.
  m_frame.OnCreate();
  if (!Wait(m_options.stepTimeoutMs, [this] { return m_frame.StartupEnded(); }))
    return Fail(QStringLiteral("the start-up did not end"));
  // A start-up that ends the program shows no page.
  if (!Wait(m_options.stepTimeoutMs, [this] { return m_frame.m_pCurPageWnd != nullptr; }))
    return Fail(QStringLiteral("the start-up ended without a page"));
  // The result of the picture is ignored: pictures are optional and never fail a step.
  Shot(QStringLiteral("first-page"));
  return true;
}

bool FlowDriver::PickFirstVehicle() {
  CDlgSelectCar* page = nullptr;
  if (!Wait(m_options.stepTimeoutMs, [&] {
        // page is read again on each poll because the frame may create or replace the vehicle page
        // while events run.
        page = m_frame.m_pDlgSelectCar;
        return page != nullptr && page->isVisible() && page->m_pListVehicle != nullptr;
      }))
    return Fail(QStringLiteral("no vehicle page"));
  // From here on any pump may delete the page, so later checks go through this guard.
  QPointer<CDlgSelectCar> alive(page);
  // A settings step that is already open means the list was skipped, so the click is skipped too.
  if (page->m_pDlgStep2 == nullptr) {
    // A member with a single vehicle is already past the list.
    if (page->m_pListRows == nullptr || page->m_pListRows->isEmpty())
      return Fail(QStringLiteral("the vehicle page lists no vehicle"));
    ClickRow(*page->m_pListVehicle, 0);
    if (!Wait(m_options.stepTimeoutMs, [&] {
          // Waits for both the chosen flag and a visible NEXT button, so the click below reaches a
          // live, shown button.
          return alive && alive->m_bVehicleChosen != 0 && alive->m_btnNext != nullptr && alive->m_btnNext->isVisible();
        }))
      return Fail(QStringLiteral("the first vehicle row was not taken"));
    Shot(QStringLiteral("vehicle-chosen"));
    alive->m_btnNext->click();
  }
  // The settings step counts as shown only once it exists and its m_bNotesShown is 0;
  // OpenGuestSettings, WaitSettings and PickDrive test the same pair.
  if (!Wait(m_options.stepTimeoutMs,
            [&] { return alive && alive->m_pDlgStep2 != nullptr && alive->m_pDlgStep2->m_bNotesShown == 0; }))
    return Fail(QStringLiteral("NEXT did not open the settings step"));
  Shot(QStringLiteral("settings"));
  return true;
}

bool FlowDriver::OpenGuestSettings() {
  CDlgEasy22* page = nullptr;
  if (!Wait(m_options.stepTimeoutMs, [&] {
        page = m_frame.m_pDlgEasy22;
        return page != nullptr && page->isVisible();
      }))
    return Fail(QStringLiteral("no guest page"));
  QPointer<CDlgEasy22> alive(page);
  // Without an open settings step the guest page's handler is called directly, and only when the
  // frame has a current product.
  if (page->m_pDlgStep2 == nullptr) {
    if (m_frame.m_pCurProduct == nullptr) return Fail(QStringLiteral("the guest page has no product"));
    page->OnBnClickedSelectVehicle();
  }
  if (!Wait(m_options.stepTimeoutMs,
            [&] { return alive && alive->m_pDlgStep2 != nullptr && alive->m_pDlgStep2->m_bNotesShown == 0; }))
    return Fail(QStringLiteral("the guest page did not open the settings step"));
  Shot(QStringLiteral("guest-settings"));
  return true;
}

bool FlowDriver::WaitSettings(const QString& productCode) {
  if (!Wait(m_options.stepTimeoutMs, [&] {
        const CDlgStep2* step = SettingsStep();
        if (step == nullptr || step->m_bNotesShown != 0) return false;
        // An empty code accepts any current product; otherwise the frame's current product must
        // carry exactly this code.
        return productCode.isEmpty() ||
               (m_frame.m_pCurProduct != nullptr && m_frame.m_pCurProduct->m_strProductCode == productCode);
      }))
    return Fail(QStringLiteral("no settings step") +
                (productCode.isEmpty() ? QString() : QStringLiteral(" with ") + productCode + QStringLiteral(" current")));
  Shot(QStringLiteral("settings"));
  return true;
}

bool FlowDriver::PickDrive(QChar letter) {
  // Found once and then guarded, because the step may go away during any of the waits below.
  QPointer<CDlgStep2> step(SettingsStep());
  if (!step) return Fail(QStringLiteral("no settings step"));
  if (!Wait(m_options.stepTimeoutMs, [&] { return step && step->m_bNotesShown == 0; }))
    return Fail(QStringLiteral("the settings step did not show its storage list"));
  // A row or root belongs to the drive when it starts with the letter in either case: 'e' matches
  // both "E:" and "e:/card".
  const auto ofDrive = [letter](const QString& row) { return row.startsWith(letter, Qt::CaseInsensitive); };
  int row = -1;
  // The list fills while events run, so it is rescanned on each poll; when several rows match, the
  // last one is kept.
  if (!Wait(m_options.stepTimeoutMs, [&] {
        if (!step) return false;
        const QStringList& rows = step->StorageRows();
        for (int i = 0; i < rows.size(); ++i) {
          if (ofDrive(rows.at(i))) row = i;
        }
        return row >= 0;
      }))
    return Fail(QStringLiteral("the storage list has no row of drive ") + letter);
  // Clicked as a user would, so the list's own handlers make the choice.
  ClickRow(*step->m_pListStorage, row);
  // Both the list's selected row and the frame's current drive must match, so the choice has
  // reached the frame and not only the list.
  if (!Wait(m_options.stepTimeoutMs, [&] {
        return step && ofDrive(step->SelectedRow()) && m_frame.m_pCurDrive != nullptr &&
               ofDrive(m_frame.m_pCurDrive->m_strRoot);
      }))
    return Fail(QStringLiteral("drive ") + letter + QStringLiteral(" was not chosen"));
  Shot(QStringLiteral("drive-") + letter);
  return true;
}

bool FlowDriver::StartAndWaitFinish() {
  QPointer<CStartPage> host(Host());
  QPointer<CDlgStep2> step(SettingsStep());
  if (!host || !step) return Fail(QStringLiteral("no settings step"));
  // The click runs START's handler at once, and the progress step is read right after it, so a
  // START that opens none fails without any wait.
  step->m_btnStart->click();
  // step is checked again because the click itself may have deleted it.
  QPointer<CDlgStep3> progress(step ? step->m_pDlgStep3 : nullptr);
  if (!progress) return Fail(QStringLiteral("START did not start a job"));
  Shot(QStringLiteral("started"));
  bool copyShot = false;
  // Bounded by the job limit, not the step limit.
  const bool finished = Wait(m_options.jobTimeoutMs, [&] {
    // A host that is gone ends the wait; the cause is sorted out after it.
    if (!host) return true;
    if (host->m_pDlgStep4 != nullptr) return true;
    // Grabbed only once, the first time the progress status begins with this prefix.
    if (!copyShot && progress && progress->Status().startsWith(QStringLiteral("복사"))) {
      copyShot = true;
      Shot(QStringLiteral("copying"));
    }
    // A job that ended without its finish step.
    return !progress && m_frame.m_bJobRunning == 0 && !m_frame.m_jobControl.IsRunning();
  });
  // Three outcomes are told apart after the wait: the host gone, the job ended without a finish
  // step (finished true), or the time ran out.
  if (!host) return Fail(QStringLiteral("the page went away during the job"));
  if (host->m_pDlgStep4 == nullptr) {
    return Fail(finished ? QStringLiteral("the job ended without the finish step")
                         : QStringLiteral("no finish step within the job's bound"));
  }
  Shot(QStringLiteral("finished"));
  return true;
}

}  // namespace flow
