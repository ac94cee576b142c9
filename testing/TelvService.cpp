/*
 * Receives vehicle-log uploads. Start adds a listener and routes POST kPath on that port to
 * Handle. Handle decrypts three query fields, checks for the file part and answers with the
 * configured status. The uploads, the status and the callback share m_mutex, because Handle runs
 * on the server's thread while the test reads and sets them.
 */
#include "testing/TelvService.h"

#include <openssl/evp.h>

#include <memory>

TelvService::TelvService(RefServer& server, TelvCipherKey key) : m_server(server), m_key(std::move(key)) {}

bool TelvService::Start()
{
    m_port = m_server.AddListener(true);
    // A port of zero or below means the listener could not be added.
    if (m_port <= 0) {
        return false;
    }
    m_server.Route("POST", QString::fromLatin1(kPath),
                   [this](const RecordedRequest& request, Reply& reply) { Handle(request, reply); }, m_port);
    return true;
}

QString TelvService::HostSetting() const
{
    return QStringLiteral("127.0.0.1;%1=%2").arg(kServicePort).arg(m_port);
}

void TelvService::SetReplyStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

void TelvService::SetOnUpload(std::function<void()> onUpload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onUpload = std::move(onUpload);
}

QList<TelvService::Upload> TelvService::Uploads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads;
}

std::optional<QByteArray> TelvService::DecryptField(const QByteArray& base64, const TelvCipherKey& key)
{
    if (!key.IsValid()) {
        return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // Only whole AES blocks pass: 48 bytes do, while 20 or 0 do not.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % 16 != 0) {
        return std::nullopt;
    }
    const QByteArray& cipher = decoded.decoded;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        return std::nullopt;
    }
    const auto* k = reinterpret_cast<const unsigned char*>(key.key.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(key.iv.constData());
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, iv) != 1) {
        return std::nullopt;
    }
    // One block of spare room, because DecryptUpdate may write up to a block beyond its input
    // length.
    QByteArray plain(cipher.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int n1 = 0;
    int n2 = 0;
    // DecryptFinal checks and strips the padding, so a wrong key or IV usually fails here and
    // gives no value.
    if (EVP_DecryptUpdate(ctx.get(), out, &n1, reinterpret_cast<const unsigned char*>(cipher.constData()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1) {
        return std::nullopt;
    }
    plain.truncate(n1 + n2);
    return plain;
}

void TelvService::Handle(const RecordedRequest& request, Reply& reply)
{
    const std::optional<QByteArray> msgCode = DecryptField(request.Param("msgCode"), m_key);
    const std::optional<QByteArray> apiVersion = DecryptField(request.Param("apiVersion"), m_key);
    const std::optional<QByteArray> termCode = DecryptField(request.Param("termCode"), m_key);
    const RecordedPart* file = request.Part("file");
    // An unreadable field or a missing file part gives 400 whatever status was set, and nothing is
    // kept.
    if (!msgCode || !apiVersion || !termCode || file == nullptr) {
        reply.status = 400;
        reply.SetBody("bad upload", "text/plain");
        return;
    }
    std::function<void()> onUpload;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reply.status = m_status;
        // Only a 2xx status keeps the upload: 204 answers OK and is kept, while 302 answers FAIL
        // (302 / 100 = 3) and is not.
        const bool taken = m_status / 100 == 2;
        reply.SetBody(taken ? QByteArray("OK") : QByteArray("FAIL"), "text/plain");
        if (taken) {
            m_uploads.append(Upload{*msgCode, *apiVersion, *termCode, file->fileName, file->contentType, file->content});
            // The callback is copied under the lock and run after it is released, so it may call
            // Uploads or SetReplyStatus without deadlocking on m_mutex.
            onUpload = m_onUpload;
        }
    }
    if (onUpload) onUpload();
}
