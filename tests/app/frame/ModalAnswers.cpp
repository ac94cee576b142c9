/*
 * Answers modal dialogs through a hook on CDialog, with all data kept in one State that lives for
 * the whole process. Install parses the rule text into that State and registers Answer as the
 * hook. Answer finds the dialog's key, picks its answer, records a line, and then presses OK or
 * Cancel. For "hold" it starts a timer that presses OK once the release file exists. Uninstall
 * removes the hook and resets the State.
 */
#include "ModalAnswers.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <optional>

#include "platform/gui/Dialog.h"
#include "ui/DlgPopup.h"
#include "ui/MessageBox.h"

namespace modal_answers {
namespace {

constexpr int kReleasePollMs = 50;

struct State {
  QHash<QString, QString> rules;
  QString logPath;
  QString releasePath;
  QStringList records;
};
State& TheState() {
  static State state;
  return state;
}

QString KeyOf(CDialog& dialog) {
  if (auto* popup = qobject_cast<CDlgPopup*>(&dialog)) return QStringLiteral("popup:%1").arg(popup->Mode());
  return QString::fromLatin1(dialog.metaObject()->className());
}

void Record(const QString& line) {
  State& state = TheState();
  state.records << line;
  if (state.logPath.isEmpty()) return;
  QFile log(state.logPath);
  // The file is opened in append mode for each line and closed at once; if it cannot be opened,
  // the line is lost there but is still kept in records.
  if (log.open(QIODevice::Append | QIODevice::Text)) log.write((line + u'\n').toUtf8());
}

// Presses the dialog's OK or Cancel the way its buttons do.
void Press(CDialog& dialog, int button) {
  dialog.WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(button), BN_CLICKED), 0);
}

std::optional<int> Answer(CDialog& dialog) {
  State& state = TheState();
  const QString key = KeyOf(dialog);
  // The lookup falls back from the dialog's own key to "*" and then to "2". With only "*=1", key
  // "CDlgUpgrade" gets "1"; with no rules at all it gets "2".
  QString answer = state.rules.value(key, state.rules.value(QStringLiteral("*"), QStringLiteral("2")));
  QString line = key + u' ' + answer;
  if (auto* box = qobject_cast<CMessageBoxDlg*>(&dialog)) line += u' ' + box->Text();
  Record(line);
  if (answer == QLatin1String("hold")) {
    const QString release = state.releasePath;
    // The timer is a child of the dialog, so it goes away with it. The release path is captured by
    // value, so a later Uninstall does not change what the timer waits for.
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, release, poll] {
      if (release.isEmpty() || !QFileInfo::exists(release)) return;
      poll->stop();
      Press(dialog, IDOK);
    });
    poll->start(kReleasePollMs);
    return std::nullopt;
  }
  // Only "1" means OK; "2" and any unknown answer text cancel.
  const int button = answer == QLatin1String("1") ? IDOK : IDCANCEL;
  Press(dialog, button);
  return button;
}

}  // namespace

void Install(const QString& rules, const QString& logPath, const QString& releasePath) {
  State& state = TheState();
  state.rules.clear();
  state.records.clear();
  for (const QString& rule : rules.split(u';', Qt::SkipEmptyParts)) {
    const qsizetype eq = rule.indexOf(u'=');
    // A part with no "=" (-1) or with "=" first (0) has no key and is dropped.
    if (eq <= 0) continue;
    // Keys and answers are trimmed; when a key repeats, the later rule replaces the earlier one.
    state.rules.insert(rule.left(eq).trimmed(), rule.mid(eq + 1).trimmed());
  }
  state.logPath = logPath;
  state.releasePath = releasePath;
  CDialog::SetModalHook(Answer);
}

bool InstallFromEnvironment() {
  if (!qEnvironmentVariableIsSet("KV_TEST_MODAL")) return false;
  Install(qEnvironmentVariable("KV_TEST_MODAL"), qEnvironmentVariable("KV_TEST_MODAL_LOG"),
          qEnvironmentVariable("KV_TEST_MODAL_RELEASE"));
  return true;
}

void Uninstall() {
  CDialog::SetModalHook({});
  TheState() = State();
}

QStringList Records() { return TheState().records; }

}  // namespace modal_answers
