#pragma once
// The bench of the service and self-update dialogs' tests: a frame whose
// close is recorded, private profile, socket and data folders, and a modal
// hook that answers every popup and message box (recording its mode and
// lines) while the dialogs under test run for real.
#include <gtest/gtest.h>

#include "testing/TestFiles.h"
#include "tests/GuiTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "frame/MainFrame.h"
#include "ui/DlgPopup.h"
#include "ui/MessageBox.h"

namespace pagestest {

inline void EnsureApplication() { kvtest::EnsureApplication("pages_service_tests"); }

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  return kvtest::PumpUntil(done, timeoutMs);
}

inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A harmless program: writes its arguments, one a line, to marker (next to
// itself), whole or not at all.
inline QByteArray MarkerScript(const QString& marker) {
  return QByteArrayLiteral("#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > \"$d/.") +
         marker.toUtf8() + QByteArrayLiteral("\" && mv \"$d/.") + marker.toUtf8() + QByteArrayLiteral("\" \"$d/") +
         marker.toUtf8() + QByteArrayLiteral("\"\n");
}

// Waits for a file another process writes (generous bound).
inline bool WaitForFile(const QString& path, int ms = 30000) {
  return PumpUntil([&path] { return QFileInfo::exists(path); }, ms);
}

// Screenshots go outside the repository: $KV_SHOTS_DIR, else a temporary
// folder of the test program.
inline void SaveShot(QWidget& widget, const QString& name) {
  widget.grab().save(testing_support::ShotsFolder({}) + u'/' + name);
}

struct AskedPopup {
  int mode;  // -1 for a message box
  QStringList lines;
};

class PagesBench : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(m_dir.isValid());
    m_savedConfig = qgetenv("KV_CONFIG_DIR");
    m_savedIpc = qgetenv("KV_IPC_DIR");
    qputenv("KV_CONFIG_DIR", QFile::encodeName(Dir(QStringLiteral("config/"))));
    const QString ipc = Dir(QStringLiteral("ipc/"));
    QFile::setPermissions(ipc, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("KV_IPC_DIR", QFile::encodeName(ipc));
    frame = std::make_unique<CMainFrame>();
    frame->SetCloseAction([this] { ++closes; });
    frame->m_strDataPath = Dir(QStringLiteral("data/"));
    CDialog::SetModalHook([this](CDialog& d) -> std::optional<int> {
      int mode = -1;
      QStringList lines;
      if (auto* popup = qobject_cast<CDlgPopup*>(&d)) {
        mode = popup->Mode();
        lines = popup->Lines();
        if (!popup->ValueText().isEmpty()) lines << popup->ValueText();
      } else if (auto* box = qobject_cast<CMessageBoxDlg*>(&d)) {
        lines << box->Text();
      } else {
        return std::nullopt;  // the dialogs under test run for real
      }
      asked.push_back({mode, lines});
      int answer = IDOK;
      if (auto seq = answerSequence.find(mode); seq != answerSequence.end() && !seq->second.empty()) {
        answer = seq->second.front();
        seq->second.pop_front();
      } else if (auto it = answers.find(mode); it != answers.end()) {
        answer = it->second;
      }
      if (onAnswer) onAnswer(mode);
      // Pressed through the dialog's own route, so its side effects happen.
      d.WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(answer), BN_CLICKED), 0);
      return answer;
    });
  }

  void TearDown() override {
    CDialog::SetModalHook({});
    frame.reset();
    Restore("KV_CONFIG_DIR", m_savedConfig);
    Restore("KV_IPC_DIR", m_savedIpc);
  }

  // A folder below the test's temporary folder, made, ending with "/".
  QString Dir(const QString& sub) const {
    const QString path = m_dir.filePath(sub);
    QDir().mkpath(path);
    return QDir::cleanPath(path) + u'/';
  }

  std::vector<int> AskedModes() const {
    std::vector<int> modes;
    for (const AskedPopup& a : asked) modes.push_back(a.mode);
    return modes;
  }

  std::unique_ptr<CMainFrame> frame;
  int closes = 0;
  std::vector<AskedPopup> asked;
  std::map<int, int> answers;                   // by mode; unnamed: OK
  std::map<int, std::deque<int>> answerSequence;  // by mode, used first
  std::function<void(int mode)> onAnswer;

 private:
  static void Restore(const char* name, const QByteArray& value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }

  QTemporaryDir m_dir;
  QByteArray m_savedConfig;
  QByteArray m_savedIpc;
};

}  // namespace pagestest
