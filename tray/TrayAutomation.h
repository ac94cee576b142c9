#pragma once
// The tray's automation object, in its least form: a per-user local socket
// "ZELO_TorviTray.Application" stands in for the class factory. Each
// connected client is one object: it attaches to the tray window when the
// window exists at its connection (an attached client turns the tray's
// exit into nothing) and detaches when it disconnects. A line "TestQuib" is
// answered "ok" and does nothing else; other lines are answered "?".
//
// Identifiers the object had as a registered server, kept for reference:
// class {7C3E91D5-2A64-4B8F-8E17-5D0C4A9B2E63}, interface ITorvi_Tray
// {2E6A0F97-C4B1-4D38-9F5E-81A7D3C06B24}, library Torvi_Tray 1.0
// {B81D47E2-93C5-4F06-A2D8-6E4F1C7305B9}, method 1 TestQuib.
//
// Threads: GUI thread only (the server lives in its event loop).
#include <QObject>
#include <QPointer>

#include <functional>

class QLocalServer;
class QLocalSocket;
class ZELO_CTorviTrayDlg;

class CTrayAutomation : public QObject {
  Q_OBJECT

 public:
  // dialog: asked at every connection; null while there is no tray window.
  explicit CTrayAutomation(std::function<ZELO_CTorviTrayDlg*()> dialog, QObject* parent = nullptr);
  ~CTrayAutomation() override;

  bool Listen();
  void Close();
  int Clients() const { return m_nClients; }

 private:
  void OnConnection();

  std::function<ZELO_CTorviTrayDlg*()> m_dialog;
  QLocalServer* m_server = nullptr;
  int m_nClients = 0;
};
