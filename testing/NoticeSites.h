#pragma once
// The brands' sites as far as the start pages' notice line needs them: each
// brand on a plain-HTTP listener of its own (the program asks one host per
// brand), answering GET "/kr/api/qrd/notice/" with the brand's notice list,
// "/kr/customer/NoticeList.mms" with a small list page of its notices and
// "/kr/customer/NoticeView.mms?seq=N" with the page of notice N (short
// Korean sample pages of this project's own).
//
// Sample lists: brand 1 ("OV") and brand 3 ("CV") in UTF-8, brand 2 ("TV")
// in the Korean code page (declared "euc-kr", bytes in windows-949), each
// with two notices. Tests replace a brand's list with SetList. Thread-safe.
#include <QByteArray>
#include <QString>

#include <QList>

#include <array>
#include <memory>

#include "server/NoticeList.h"

class RefServer;

class NoticeSitesServer {
 public:
  // Adds three plain listeners to server (after its Start()).
  explicit NoticeSitesServer(RefServer& server);
  ~NoticeSitesServer();

  // The host settings of the three brand sites ("127.0.0.1;80=<port>"),
  // for the settings Brand1Site, Brand2Site, Brand3Site.
  NoticeSites Sites() const;
  // The port of brand 1, 2 or 3; -1 when its listener did not start.
  int Port(int brand) const;
  // Replaces the list brand (1-3) answers with.
  void SetList(int brand, const QByteArray& body);
  // The list brand (1-3) answers with now.
  QByteArray List(int brand) const;
  // The sample list of a brand, whose notices link to
  // "http://<host>/kr/customer/NoticeView.mms?seq=N" (the server's lists:
  // the brand's own listener, which serves those pages; no host: a host
  // under ".invalid").
  static QByteArray SampleList(int brand, const QString& host = {});

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// A list in UTF-8 with one notice per (date, title, address) triple.
QByteArray NoticeListXml(const QList<std::array<QString, 3>>& items);
// The same list in the Korean code page, declared "euc-kr".
QByteArray NoticeListXmlCp949(const QList<std::array<QString, 3>>& items);
