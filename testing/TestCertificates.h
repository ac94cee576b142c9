#pragma once
// A throw-away certificate authority for the reference servers: a CA key and
// certificate plus a server certificate for 127.0.0.1 and localhost, made at
// run time and written as PEM files into a folder the caller owns. Two more
// server certificates of the same CA serve the clients' TLS failure tests:
// one that has expired and one for another name.
#include <QString>

// Which server certificate a TLS listener presents.
enum class ServerCertificate { kValid, kExpired, kOtherName };

class TestCertificates {
public:
    // Generates a fresh CA and the server certificates into folder (which
    // must exist and should be private). Returns false and sets ErrorText()
    // on failure. The private keys are written readable by the owner only.
    bool Generate(const QString& folder);

    QString CaFile() const { return m_caFile; }
    QString CaKeyFile() const { return m_caKeyFile; }
    QString ServerCertFile(ServerCertificate which = ServerCertificate::kValid) const
    {
        return m_serverCertFile[int(which)];
    }
    QString ServerKeyFile() const { return m_serverKeyFile; }
    QString ErrorText() const { return m_error; }

private:
    QString m_caFile;
    QString m_caKeyFile;
    QString m_serverCertFile[3];
    QString m_serverKeyFile;  // the key of every server certificate
    QString m_error;
};
