#pragma once
// The vehicle-log service for tests and the demo: an HTTPS listener of its
// own on the reference server that takes the multipart upload at
// "/offlinetelv/data.do", decrypts the three identification fields of the
// query with its key and keeps what arrived.
#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

#include "common/TelvCipher.h"
#include "testing/RefServer.h"

class TelvService {
public:
    struct Upload {
        QByteArray msgCode;     // decrypted
        QByteArray apiVersion;  // decrypted
        QByteArray termCode;    // decrypted
        QByteArray fileName;    // the part's file name
        QByteArray contentType; // the part's content type
        QByteArray content;     // the file
    };

    static constexpr const char* kPath = "/offlinetelv/data.do";
    // The port the program asks for; the host setting maps it to Port().
    static constexpr int kServicePort = 8443;

    // server must outlive the service.
    TelvService(RefServer& server, TelvCipherKey key);

    // Adds the HTTPS listener and the route. False when the listener fails.
    bool Start();
    int Port() const { return m_port; }
    // "127.0.0.1;8443=<port>".
    QString HostSetting() const;

    // Answers every upload with this status from now on (200 by default);
    // uploads are still checked and kept only with a status below 400.
    void SetReplyStatus(int status);
    // Uploads accepted so far, in arrival order.
    QList<Upload> Uploads() const;
    // Called on the server's thread with each upload taken, before its
    // answer goes out (the uploader waits meanwhile).
    void SetOnUpload(std::function<void()> onUpload);

    // The field as the service reads it: Base64, then AES-256-CBC.
    static std::optional<QByteArray> DecryptField(const QByteArray& base64, const TelvCipherKey& key);

private:
    void Handle(const RecordedRequest& request, Reply& reply);

    RefServer& m_server;
    const TelvCipherKey m_key;
    int m_port = -1;
    mutable std::mutex m_mutex;
    int m_status = 200;
    QList<Upload> m_uploads;
    std::function<void()> m_onUpload;
};
