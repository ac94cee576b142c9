#include "tray/TrayAutomation.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/ipc/LocalWindow.h"
#include "tray/TrayDefs.h"
#include "tray/TrayDlg.h"

namespace {

constexpr qint64 kMaxLineBytes = 64;

}  // namespace

CTrayAutomation::CTrayAutomation(std::function<ZELO_CTorviTrayDlg*()> dialog, QObject* parent)
    : QObject(parent), m_dialog(std::move(dialog)) {}

CTrayAutomation::~CTrayAutomation() { Close(); }

bool CTrayAutomation::Listen() {
  Close();
  // Only the holder of the tray's name gets here, so a socket file left
  // behind belongs to a tray that has ended.
  const QString path = LocalWindowSocketPath(kTrayAutomationName);
  QLocalServer::removeServer(path);
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(path)) {
    delete m_server;
    m_server = nullptr;
    return false;
  }
  connect(m_server, &QLocalServer::newConnection, this, &CTrayAutomation::OnConnection);
  return true;
}

void CTrayAutomation::Close() {
  delete m_server;  // its sockets go with it
  m_server = nullptr;
}

void CTrayAutomation::OnConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    if (!LocalPeerIsOwnUser(socket->socketDescriptor(), false)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++m_nClients;
    // The object attaches to the window that exists now, and only to it.
    ZELO_CTorviTrayDlg* dialog = m_dialog ? m_dialog() : nullptr;
    auto attached = std::make_shared<bool>(false);
    if (dialog != nullptr) {
      dialog->AttachAutomation();
      *attached = true;
    }
    connect(socket, &QLocalSocket::readyRead, socket, [socket] {
      while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxLineBytes).trimmed();
        socket->write(line == "TestQuib" ? "ok\n" : "?\n");
      }
      if (socket->bytesAvailable() > kMaxLineBytes) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, attached] {
      --m_nClients;
      ZELO_CTorviTrayDlg* now = m_dialog ? m_dialog() : nullptr;
      if (*attached && now != nullptr) now->DetachAutomation();
      *attached = false;
      socket->deleteLater();
    });
  }
}
