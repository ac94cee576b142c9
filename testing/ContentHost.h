#pragma once
// The content host of the reference servers (plain HTTP, the request's port
// 80): the banner lists of the classic main window and the pages they name.
//
//   GET /rolo/TorviUpdate/Pelmaro/qrd_banner_edit_g.txt    guest list
//   GET /fenni/TorviUpdate/Pelmaro/qrd_banner_edit_m.txt   member list
//   GET /rolo/TorviUpdate/InstallInfoPlus/BanerH10.html    default banner page
//   GET /rolo/TorviUpdate/Pelmaro/<name>.html              the sample banners
//   GET /                                                  start page (fallback)
//
// The lists are scriptable: tests replace either one at any time (thread-
// safe); faults go through the server's own SetFault.
#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class RefServer;

class ContentHost {
 public:
  static constexpr const char* kGuestListPath = "/rolo/TorviUpdate/Pelmaro/qrd_banner_edit_g.txt";
  static constexpr const char* kMemberListPath = "/fenni/TorviUpdate/Pelmaro/qrd_banner_edit_m.txt";
  static constexpr const char* kDefaultPagePath = "/rolo/TorviUpdate/InstallInfoPlus/BanerH10.html";

  // Registers the routes on the server's plain-HTTP listener and fills both
  // lists with SampleList. The server must have been started.
  void Install(RefServer& server);

  // Replaces a list file's bytes (sent as they are).
  void SetGuestList(const QByteArray& file);
  void SetMemberList(const QByteArray& file);

  // "http://127.0.0.1:<port>": where the content host answers.
  QString BaseUrl() const;
  // A list of two main-window banners and one progress banner on this host,
  // with a comment line, CR LF line ends; tag tells the two lists apart.
  QByteArray SampleList(const QString& tag) const;

 private:
  struct Lists {
    std::mutex mutex;
    QByteArray guest;
    QByteArray member;
  };
  std::shared_ptr<Lists> m_lists = std::make_shared<Lists>();
  int m_port = 0;
};
