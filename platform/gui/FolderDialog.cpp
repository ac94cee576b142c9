#include "platform/gui/FolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include "platform/gui/Dialog.h"

QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) {
  // Answered dialogs (tests): the chooser cannot be answered, so it counts
  // as cancelled rather than waiting for a hand; and a program that ends
  // asks nothing more.
  if (CDialog::ModalHookInstalled() || CDialog::CancelAllModal()) return {};
  QPointer<QFileDialog> dialog = new QFileDialog(owner, title, start);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  // The owner may have gone while the chooser was open, and the chooser
  // with it.
  if (dialog == nullptr) return {};
  const QStringList chosen = dialog->selectedFiles();
  delete dialog;
  if (!accepted || chosen.isEmpty()) return {};
  return QDir::fromNativeSeparators(chosen.first());
}
