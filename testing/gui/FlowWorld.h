#pragma once
// A private world for running the main program's frame in-process against
// the reference servers: the sample catalogue and the brands' notice sites
// on a RefServer, a profile folder whose settings point every host at it
// (with the test CA), an install folder with the program's "Info/" files, a
// data folder, and a volume table whose only drive is the folder-backed
// card E (in its slot from the start, or inserted later). Everything lives
// under one working folder; the user's profile,
// data and sockets are never touched.
//
// Use: Start() (servers, folders, profile and the environment entries
// KV_CONFIG_DIR, KV_APPDATA_DIR, KV_IPC_DIR, HOME, XDG_DOCUMENTS_DIR), write
// the card into CardRoot() (CardBuilder and the owner's files), then
// MakeFrame(): the frame is built, its start-up not yet run (FlowDriver runs
// it). The self-update check answers "nothing to update", the tray program
// is never started (launches are only recorded) and a close of the frame is
// only recorded.
//
// GUI thread only. The destructor ends the frame first (its engines stop),
// then the servers, and puts the environment back.
#include <QChar>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/VolumeTable.h"

class CMainFrame;
class NoticeSitesServer;
class RefServer;
class SampleCatalog;

namespace flow {

class FlowWorld {
 public:
  static constexpr QChar kCardLetter = u'E';

  // base: the working folder (made when missing; its contents are the
  // world's). An empty base is refused by Start().
  explicit FlowWorld(QString base);
  ~FlowWorld();
  FlowWorld(const FlowWorld&) = delete;
  FlowWorld& operator=(const FlowWorld&) = delete;

  // With the catalogue's card-matching units too (before Start()).
  void SetMatchUnits(bool on) { m_bMatchUnits = on; }
  // The card appears (or goes) as a user inserts (or pulls) it: the drive
  // watcher sees it on its next poll. RemoveCard() before MakeFrame(): the
  // program starts without a card.
  void InsertCard();
  void RemoveCard();
  // Keeps the consent notice's agreement pages blank (no browser engine in
  // that popup); default on. Before MakeFrame().
  void SetBlankWebPanes(bool on) { m_bBlankWebPanes = on; }

  // A job a person can watch: the map of the product SampleCatalog::SetLargeMap
  // names grows to largeMapMib MiB, and the servers send at most rateMib
  // MiB/s (0: unlimited). Before Start().
  void SetDemoLoad(int largeMapMib, const QString& largeFor, double rateMib) {
    m_nLargeMapMib = largeMapMib;
    m_largeFor = largeFor;
    m_rateMib = rateMib;
  }

  // Told a line before each long step of preparing the catalogue
  // (SampleCatalog::SetStepReport). Before Start().
  void SetStepReport(std::function<void(const QString& line)> report) { m_report = std::move(report); }

  // Servers, catalogue, folders, profile, environment. False with Error().
  bool Start();
  QString Error() const { return m_error; }

  // Builds the frame over the world (after the card is written). Its
  // start-up sequence has not run. Null before Start().
  CMainFrame* MakeFrame();
  CMainFrame* Frame() const { return m_frame.get(); }
  // Ends the frame (engines stopped, windows gone); MakeFrame may follow.
  void EndFrame();

  RefServer& Server() const { return *m_server; }
  SampleCatalog& Catalog() const { return *m_catalog; }
  QString Base() const { return m_base; }
  QString CardRoot() const { return m_base + QStringLiteral("/card"); }
  QString DataPath() const { return m_base + QStringLiteral("/data/"); }
  QString InstallPath() const { return m_base + QStringLiteral("/install/"); }
  QString ProfileFolder() const { return m_base + QStringLiteral("/config"); }
  VolumeTable* Volumes() const { return m_volumes.get(); }

  // What the frame asked to start ("<file name>|<arguments>|<folder>") and
  // how often it asked to close.
  const QStringList& Launched() const { return m_launched; }
  int Closes() const { return m_nCloses; }

 private:
  bool MakeFolders();
  bool WriteProfile();
  void SetEnvironment(const char* name, const QString& value);

  QString m_base;
  QString m_error;
  bool m_bMatchUnits = false;
  bool m_bBlankWebPanes = true;
  bool m_bStarted = false;
  int m_nLargeMapMib = 0;
  QString m_largeFor;
  double m_rateMib = 0;
  std::function<void(const QString& line)> m_report;
  std::unique_ptr<RefServer> m_server;
  std::unique_ptr<SampleCatalog> m_catalog;
  std::unique_ptr<NoticeSitesServer> m_notices;
  std::unique_ptr<VolumeTable> m_volumes;
  std::unique_ptr<CMainFrame> m_frame;
  std::vector<std::pair<QByteArray, QByteArray>> m_savedEnv;  // name, value (null: unset)
  QStringList m_launched;
  int m_nCloses = 0;
};

}  // namespace flow
