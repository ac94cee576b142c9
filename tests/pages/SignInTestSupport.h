#pragma once
// The sign-in dialog's test bench: a frame with a private profile and data
// folder, a popup frame that records opened pages, a modal hook that answers
// every popup by its mode (and can tick mode 7's box) and records it, and
// the reference member server with the sample members. Its member route
// can be scripted per brand and held until the test releases it.
#include <gtest/gtest.h>

#include "tests/GuiTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "PopupTestSupport.h"
#include "frame/MainFrame.h"
#include "pages/DlgLoginNew.h"
#include "platform/TextCodec.h"
#include "server/MemberRegist.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "ui/DlgPopup.h"
#include "ui/EditCtrl.h"
#include "ui/PngButton.h"

namespace signintest {

inline void EnsureApplication() { kvtest::EnsureApplication("pages_signin_tests"); }

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  return kvtest::PumpUntil(done, timeoutMs);
}

// The popup frame of the tests: the frame's sign-in message and customer
// name, a private profile, opened pages recorded.
class RecordingPopupFrame : public popuptest::FakePopupFrame {
 public:
  using FakePopupFrame::FakePopupFrame;
  QString CustomerName() const override { return g_pMain ? g_pMain->m_strCustomerName : QString(); }
  QString LoginMessage() const override { return g_pMain ? g_pMain->m_strLoginMessage : QString(); }
};

struct AskedPopup {
  int mode;
  QStringList lines;
};

class SignInBench : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(m_dir.isValid());
    m_savedConfig = qgetenv("KV_CONFIG_DIR");
    qputenv("KV_CONFIG_DIR", QFile::encodeName(m_dir.filePath("config")));
    m_popupFrame = std::make_unique<RecordingPopupFrame>(m_dir.filePath("profile.ini"));
    SetPopupFrame(m_popupFrame.get());
    frame = std::make_unique<CMainFrame>();
    frame->RegLoad();
    frame->m_strDataPath = m_dir.filePath("data") + "/";
    frame->RegSave();
    CDialog::SetModalHook([this](CDialog& d) -> std::optional<int> {
      auto* popup = qobject_cast<CDlgPopup*>(&d);
      if (popup == nullptr) return std::nullopt;
      asked.push_back({popup->Mode(), popup->Lines()});
      if (popup->Mode() == POPUP_JOIN_SUGGEST && tickJoinBox) {
        if (auto* box = qobject_cast<CPngButton*>(GetDlgItem(popup, 11))) box->click();
      }
      const auto it = answers.find(popup->Mode());
      return it == answers.end() ? IDCANCEL : it->second;
    });
  }

  void TearDown() override {
    Release();
    CDialog::SetModalHook({});
    CDlgLogin_new::SetMemberCheck({});
    CDlgLogin_new::SetClock({});
    frame.reset();
    SetPopupFrame(nullptr);
    if (m_savedConfig.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", m_savedConfig);
    if (m_server) m_server->Stop();
  }

  // The reference member server with the sample members; the member check
  // goes there.
  void StartServer() {
    m_server = std::make_unique<RefServer>();
    ASSERT_TRUE(m_server->Start()) << m_server->ErrorText().toStdString();
    ASSERT_TRUE(m_catalog.Install(*m_server, m_dir.filePath("served"))) << m_catalog.ErrorText().toStdString();
    m_server->Route("GET", kMemberCheckPath, [this](const RecordedRequest& r, Reply& reply) {
      const QString id = TextCodec::FromCp949(r.Param("D1"));
      const QString brand = TextCodec::FromCp949(r.Param("D2"));
      const QString pw = TextCodec::FromCp949(r.Param("D3"));
      QString text;
      {
        std::unique_lock lock(m_mutex);
        m_held.wait(lock, [this] { return !m_hold; });
        auto it = m_scripted.find(brand);
        text = it != m_scripted.end() ? it->second : m_catalog.RegistReply(id, brand, pw);
      }
      reply.SetBody(TextCodec::ToCp949(text), "text/plain");
    }, m_server->HttpsPort());
    settings.memberServer = m_server->HostSetting();
    settings.updateHost = m_server->HostSetting();
    settings.extraCaFile = m_server->CaFile();
    CDlgLogin_new::SetMemberCheck(ServerMemberCheck(settings));
  }

  // The member route's reply for a brand: "<code>|<message>|".
  void Script(const QString& brand, int code, const QString& message) {
    std::lock_guard lock(m_mutex);
    m_scripted[brand] = QStringLiteral("QRDnChkRegist#!#%1|%2|#!#").arg(code).arg(message);
  }
  void Hold() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
  }
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      m_hold = false;
    }
    m_held.notify_all();
  }
  int MemberRequests() const {
    int n = 0;
    if (!m_server) return 0;
    for (const RecordedRequest& r : m_server->Requests()) n += r.PathText() == kMemberCheckPath ? 1 : 0;
    return n;
  }

  // A dialog up without a modal loop.
  std::unique_ptr<CDlgLogin_new> Open(BOOL changeMember = FALSE) {
    auto dialog = std::make_unique<CDlgLogin_new>(nullptr, changeMember);
    dialog->Create();
    dialog->show();
    return dialog;
  }
  static void Type(CDlgLogin_new& d, const QString& id, const QString& pw) {
    d.IdEdit()->SetText(id);
    d.PasswordEdit()->SetText(pw);
  }
  // Signs in and waits until the sign-in has ended.
  bool SignIn(CDlgLogin_new& d) {
    d.OnBnClickedLogin();
    return PumpUntil([&] { return !d.SignInRunning(); });
  }
  // The frame's values as the profile keeps them.
  void SaveFrame() { frame->RegSave(); }

  std::vector<int> Modes() const {
    std::vector<int> modes;
    for (const AskedPopup& a : asked) modes.push_back(a.mode);
    return modes;
  }

  std::unique_ptr<CMainFrame> frame;
  ServerSettings settings;
  std::map<int, int> answers;  // by mode; others IDCANCEL
  bool tickJoinBox = false;
  std::vector<AskedPopup> asked;
  QTemporaryDir m_dir;
  std::unique_ptr<RecordingPopupFrame> m_popupFrame;
  std::unique_ptr<RefServer> m_server;
  SampleCatalog m_catalog;

 private:
  QByteArray m_savedConfig;
  std::mutex m_mutex;
  std::condition_variable m_held;
  bool m_hold = false;
  std::map<QString, QString> m_scripted;
};

}  // namespace signintest
