#pragma once
// A throw-away certificate authority for the reference servers: a CA key and
// certificate plus a server certificate for 127.0.0.1 and localhost, made at
// run time and written as PEM files into a folder the caller owns.
#include <QString>

class TestCertificates {
public:
    // Generates a fresh CA and server certificate into folder (which must
    // exist and should be private). Returns false and sets ErrorText() on
    // failure. The private keys are written readable by the owner only.
    bool Generate(const QString& folder);

    QString CaFile() const { return m_caFile; }
    QString CaKeyFile() const { return m_caKeyFile; }
    QString ServerCertFile() const { return m_serverCertFile; }
    QString ServerKeyFile() const { return m_serverKeyFile; }
    QString ErrorText() const { return m_error; }

private:
    QString m_caFile;
    QString m_caKeyFile;
    QString m_serverCertFile;
    QString m_serverKeyFile;
    QString m_error;
};
