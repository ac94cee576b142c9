#include "testing/gui/ModalAnswers.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <optional>

#include "pages/DlgLoginNew.h"
#include "pages/DlgUpgrade.h"
#include "platform/gui/Dialog.h"
#include "ui/EditCtrl.h"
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
  Observer observer;
};
State& TheState() {
  static State state;
  return state;
}

void Record(const QString& line) {
  State& state = TheState();
  state.records << line;
  if (state.logPath.isEmpty()) return;
  QFile log(state.logPath);
  if (log.open(QIODevice::Append | QIODevice::Text)) log.write((line + u'\n').toUtf8());
}

// Presses the dialog's OK or Cancel the way its buttons do.
void Press(CDialog& dialog, int button) {
  dialog.WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(button), BN_CLICKED), 0);
}

void Observe(CDialog& dialog, const QString& key) {
  if (const Observer observer = TheState().observer) observer(dialog, key);
}

// "signin:<brand>:<id>:<password>": the sign-in dialog is filled and its OK
// pressed from inside its own loop, so the sign-in runs as the user's does.
bool StartSignIn(CDialog& dialog, const QString& key, const QString& answer) {
  auto* login = qobject_cast<CDlgLogin_new*>(&dialog);
  const QString brand = answer.section(u':', 1, 1);
  const QString id = answer.section(u':', 2, 2);
  const QString password = answer.section(u':', 3);
  if (login == nullptr || brand.isEmpty() || id.isEmpty()) return false;
  Record(key + QStringLiteral(" signin:") + brand + u':' + id);
  QPointer<CDlgLogin_new> alive(login);
  QTimer::singleShot(0, login, [alive, key, brand, id, password] {
    if (!alive) return;
    alive->OnBnClickedTab(brand);
    if (alive->IdEdit() == nullptr || alive->PasswordEdit() == nullptr) return;
    alive->IdEdit()->m_edit->setText(id);
    alive->PasswordEdit()->m_edit->setText(password);
    Observe(*alive, key);
    Press(*alive, IDOK);
  });
  return true;
}

// "press:<id>[,<id>...]": the dialog runs its own loop, and its controls
// are clicked in order from inside it, so what a button opens runs for real.
bool PressInLoop(CDialog& dialog, const QString& key, const QString& answer) {
  QList<int> ids;
  for (const QString& text : answer.section(u':', 1).split(u',')) {
    bool ok = false;
    ids << text.toInt(&ok);
    if (!ok) return false;
  }
  Record(key + u' ' + answer);
  Observe(dialog, key);
  QPointer<CDialog> alive(&dialog);
  QTimer::singleShot(0, &dialog, [alive, ids] {
    for (const int id : ids) {
      if (alive) Press(*alive, id);
    }
  });
  return true;
}

std::optional<int> Answer(CDialog& dialog) {
  State& state = TheState();
  const QString key = KeyOf(dialog);
  // The self-update strip asks nothing itself (its popups do): it runs its
  // check and ends on its own unless a rule names it.
  if (qobject_cast<CDlgUpgrade*>(&dialog) != nullptr && !state.rules.contains(key)) return std::nullopt;
  QString answer = state.rules.value(key, state.rules.value(QStringLiteral("*"), QStringLiteral("2")));
  if (answer.startsWith(QLatin1String("signin:"))) {
    if (StartSignIn(dialog, key, answer)) return std::nullopt;
    answer = QStringLiteral("2");  // not a sign-in dialog, or a rule without an id
  }
  if (answer.startsWith(QLatin1String("press:"))) {
    if (PressInLoop(dialog, key, answer)) return std::nullopt;
    answer = QStringLiteral("2");  // no control id
  }
  QString line = key + u' ' + answer;
  if (auto* box = qobject_cast<CMessageBoxDlg*>(&dialog)) line += u' ' + box->Text();
  Record(line);
  Observe(dialog, key);
  if (answer == QLatin1String("hold")) {
    const QString release = state.releasePath;
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, release, poll] {
      if (release.isEmpty() || !QFileInfo::exists(release)) return;
      poll->stop();
      Press(dialog, IDOK);
    });
    poll->start(kReleasePollMs);
    return std::nullopt;
  }
  const int button = answer == QLatin1String("1") ? IDOK : IDCANCEL;
  Press(dialog, button);
  return button;
}

}  // namespace

QString KeyOf(CDialog& dialog) {
  if (auto* popup = qobject_cast<CDlgPopup*>(&dialog)) return QStringLiteral("popup:%1").arg(popup->Mode());
  return QString::fromLatin1(dialog.metaObject()->className());
}

void SetObserver(Observer observer) { TheState().observer = std::move(observer); }

void Install(const QString& rules, const QString& logPath, const QString& releasePath) {
  State& state = TheState();
  state.rules.clear();
  state.records.clear();
  for (const QString& rule : rules.split(u';', Qt::SkipEmptyParts)) {
    const qsizetype eq = rule.indexOf(u'=');
    if (eq <= 0) continue;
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
