/*
 * Holds the profile's value helpers: section names per member, the default data folder and path
 * normalisation, sign-in text stored in a protected or a legacy form, and the check and
 * setting-aside of a settings file that cannot be read. ProtectSignInText writes the protected
 * form, and UnprotectSignInText reads either form after StoredSignInForm has classified it.
 */
#include "app/ProfileValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "common/SignInCodec.h"
#include "platform/DataProtection.h"
#include "platform/Profile.h"

namespace profile {

namespace {
// Marks the protected form; Base64 of the sealed bytes follows it.
const QString kProtectedPrefix = QStringLiteral("P1:");

bool IsUpperHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }
}  // namespace

// Escaping '/' and '\\' keeps a member id from adding section levels, and escaping '%' keeps the
// escapes unambiguous: "a/b" becomes kUser + "/a%2Fb". An empty id gives an empty section.
QString MemberSection(const QString& memberId) {
  if (memberId.isEmpty()) return {};
  QString escaped;
  escaped.reserve(memberId.size());
  for (const QChar c : memberId) {
    if (c == u'%')
      escaped += QStringLiteral("%25");
    else if (c == u'/')
      escaped += QStringLiteral("%2F");
    else if (c == u'\\')
      escaped += QStringLiteral("%5C");
    else
      escaped += c;
  }
  return kUser + u'/' + escaped;
}

QString MemberNotiTimeSection(const QString& memberId) {
  const QString section = MemberSection(memberId);
  // An empty id stays empty instead of producing a bare "/TRA_NOTI_TIME" section.
  return section.isEmpty() ? QString() : section + QStringLiteral("/TRA_NOTI_TIME");
}

QString DefaultDataFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u'/' +
         QLatin1String(kProfileMaker) + u'/' + QLatin1String(kProfileProduct) + QStringLiteral("/Data/");
}

QString NormaliseDataPath(QString path, bool loading) {
  path.replace(QLatin1String("//"), QLatin1String("/"));
  path.replace(QLatin1String("\\\\"), QLatin1String("\\"));
  if (path.isEmpty()) return path;
  // While loading, a one-character path is returned without a trailing separator.
  if (loading && path.size() <= 1) return path;
  if (!path.endsWith(u'/') && !path.endsWith(u'\\')) path += u'/';
  return path;
}

SignInForm StoredSignInForm(const QString& stored) {
  if (stored.isEmpty()) return SignInForm::kEmpty;
  if (stored.startsWith(kProtectedPrefix)) return SignInForm::kProtected;
  // Legacy text is upper-case hex of even length, so an odd length or a lower-case digit makes it
  // kUnknown.
  if (stored.size() % 2 != 0) return SignInForm::kUnknown;
  for (const QChar c : stored) {
    if (!IsUpperHex(c)) return SignInForm::kUnknown;
  }
  return SignInForm::kLegacy;
}

QString ProtectSignInText(const QString& text) {
  const QByteArray sealed = ProtectData(text.toUtf8());
  // An empty result is what StoredSignInForm reads as kEmpty, so a failed seal stores nothing.
  if (sealed.isEmpty()) return {};
  return kProtectedPrefix + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> UnprotectSignInText(const QString& stored) {
  switch (StoredSignInForm(stored)) {
    case SignInForm::kProtected: {
      // Malformed Base64 aborts the decoding and gives nullopt instead of partly decoded bytes.
      const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kProtectedPrefix.size()).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return std::nullopt;
      const std::optional<QByteArray> plain = UnprotectData(*decoded);
      if (!plain) return std::nullopt;
      return QString::fromUtf8(*plain);
    }
    case SignInForm::kLegacy: {
      CodecBuffer buffer;
      QString text = DecodeSignInText(buffer, stored);
      FreeCodecBuffer(buffer);
      return text;
    }
    case SignInForm::kEmpty:
    case SignInForm::kUnknown:
      break;
  }
  return std::nullopt;
}

// The id must match exactly up to the colon: for id "m1", "m1:abc" gives "abc", while "m1x:abc"
// gives nullopt.
std::optional<QString> SignInInfoFor(const QString& text, const QString& memberId) {
  if (memberId.isEmpty()) return std::nullopt;
  const QString prefix = memberId + u':';
  if (!text.startsWith(prefix)) return std::nullopt;
  return text.mid(prefix.size());
}

ProfileFileState CheckProfileFile(const QString& path) {
  const QFileInfo info(path);
  // Only a missing path that is not a symbolic link counts as a first start; a dangling link falls
  // through, fails to open and is reported as unreadable.
  if (!info.exists() && !info.isSymLink()) return ProfileFileState::kReadable;  // a first start
  QFile file(path);
  if (info.isDir() || !file.open(QIODevice::ReadOnly)) return ProfileFileState::kUnreadable;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return ProfileFileState::kUnreadable;
  // A settings file is text: a zero byte means something else was written.
  if (bytes.contains('\0')) return ProfileFileState::kCorrupt;
  // QSettings keeps what it read of a file for the whole process and tells
  // of a malformed one only the object that read it first: the bytes are
  // judged from a private copy no one has read yet.
  QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/kv-profile-XXXXXX.ini"));
  // If the private copy cannot be written, the file is judged readable.
  if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) return ProfileFileState::kReadable;
  const QSettings settings(copy.fileName(), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return ProfileFileState::kCorrupt;
  // Content that is not blank but yields no keys is taken as corrupt, even though QSettings
  // reported no error.
  if (settings.allKeys().isEmpty() && !bytes.trimmed().isEmpty()) return ProfileFileState::kCorrupt;
  return ProfileFileState::kReadable;
}

QString SetProfileAside(const QString& path) {
  // Tries ".unreadable", then ".unreadable2" up to ".unreadable99", skipping names that exist or
  // are links; the first free name is used for the rename, a failed rename returns empty at once,
  // and when all 99 names are taken the result is empty too.
  for (int n = 1; n < 100; ++n) {
    const QString aside = path + QStringLiteral(".unreadable") + (n > 1 ? QString::number(n) : QString());
    if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink()) continue;
    return QFile::rename(path, aside) ? aside : QString();
  }
  return {};
}

QString UnreadableProfileText(ProfileFileState state, const QString& path, const QString& keptAt) {
  const QString first = state == ProfileFileState::kCorrupt ? QStringLiteral("설정 파일이 손상되어 읽을 수 없습니다.")
                                                            : QStringLiteral("설정 파일을 읽을 수 없습니다.");
  // With no kept copy, the text names the original path instead of where it was kept.
  const QString where = keptAt.isEmpty() ? QStringLiteral("설정 파일: %1").arg(path)
                                         : QStringLiteral("원래 설정 파일은 '%1'에 보관되어 있습니다.").arg(keptAt);
  return first + QStringLiteral("\r\n저장된 설정 대신 기본 설정으로 시작합니다.\r\n") + where;
}

}  // namespace profile
