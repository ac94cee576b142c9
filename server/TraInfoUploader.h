#pragma once
// CTraInfoUploader: sends the driving logs the navigation unit left on the
// card (GPS traces, link-speed files) to the traffic-information service.
// Two exchanges, each on its own connection: the file-list request (type 1),
// in which the service names the folders and files it wants and may assign
// the card an identity number, and the upload (type 2) with their contents.
// The identity number lives on the card in UserData/TraInfoAuth.key.
// Threads: made, set up and run on one worker: the job control starts it
// (app/JobControl.cpp, UploadDrivingLogs) before a job of the Rolo line
// touches the card, and waits in its event loop meanwhile. The owner ends it
// only by raising the client's stop flag from its own thread.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"
#include "server/TraClient.h"

struct TraFileEntry {
  int type = 0;  // 3 link speed, 4 GPS, else as the service named it
  int subtype = 0;  // non-zero: the file is removed once the service took it
  std::uint32_t size = 0;  // when listed; the upload sends what is read
  QString path;  // the file on disk
  QString relative;  // the same file relative to the root it was found under
};

class CTraInfoUploader {
 public:
  // Files of this size or larger are not sent.
  static constexpr std::int64_t kMaxFileSize = 307200;
  // The upload's file count is one byte; further files wait for the next run.
  static constexpr int kMaxFilesPerMessage = 255;

  CTraInfoUploader();

  // The client, for its host setting and time-outs.
  CTraClient& Client() { return m_client; }

  // cardRoot: the navigation line's folder on the card; secondRoot: the same
  // line folder in the latest backup on the PC; productType: 1 or 2.
  void Setup(const QString& cardRoot, const QString& secondRoot, int productType);
  // 1 when both exchanges took place and the service accepted the upload,
  // else 0.
  int Run();

  // The file-list exchange on a connected client: TRUE when a well-formed
  // reply came back; the file list and identity number are then set.
  BOOL RequestFileList();
  // The upload exchange on a connected client: 1 when there was nothing to
  // send, the send failed or no valid reply came, else the service's result
  // byte. Sent files with a non-zero subtype are removed only when that
  // result means success (anything but 1).
  int UploadFiles();

  int IdentityNumber() const { return m_identity; }
  const std::vector<TraFileEntry>& FileList() const { return m_fileList; }
  const QString& KeyPath() const { return m_keyPath; }
  // The root whose files are listed and sent: the card root when the card
  // holds Data/TraInfo, else the second root.
  const QString& SourceRoot() const { return m_sourceRoot; }

 private:
  int ReadIdentity() const;
  void WriteIdentity() const;
  void AddEntries(const QString& name, int type, int subtype);
  void RemoveSent(const std::vector<TraFileEntry>& sent) const;

  CTraClient m_client;
  unsigned char m_request[13] = {};
  std::vector<TraFileEntry> m_fileList;
  int m_identity = 0;
  QString m_cardRoot;
  QString m_secondRoot;
  QString m_sourceRoot;
  QString m_sourceUnitPath;  // m_sourceRoot as the unit names it ("E:\Vantor_Rolo")
  bool m_trafficFolderFound = false;
  QString m_keyPath;
  std::uint16_t m_productType = 255;
};
