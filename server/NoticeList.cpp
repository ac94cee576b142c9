/*
 * Turns a downloaded notice list into one NoticeInfo and builds the addresses around it.
 * ParseNoticeXml bounds and reads the file, and ParseNoticeBytes first passes the bytes through
 * XmlToUtf8, which picks the source encoding from a byte-order mark, a declared encoding or a
 * UTF-8 validity check. It then walks the tree with Child and TextOf and writes one of the four
 * states. NoticeListAddress and NoticeListPage turn a brand's host setting into an http base
 * through HostBase, and IsOpenableNoticeUrl vets a notice's own address before it is opened.
 */
#include "server/NoticeList.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <tinyxml2.h>

#include "common/HostSetting.h"
#include "platform/TextCodec.h"

namespace {

// The first child node of parent named name, as an element (TinyXML's
// FirstChild(name): comments and text nodes never carry a name).
const tinyxml2::XMLElement* Child(const tinyxml2::XMLNode* parent, const char* name) {
  // A null parent gives null, so lookups chain through missing elements, as Child(item, "pubDate")
  // does when item itself is absent.
  return parent ? parent->FirstChildElement(name) : nullptr;
}

// The value of the element's first child when it is a text node.
bool TextOf(const tinyxml2::XMLElement* element, QString* text) {
  if (!element) return false;
  // Only the first child counts: an element that begins with a comment or a child element has no
  // text here, even when text follows.
  const tinyxml2::XMLNode* first = element->FirstChild();
  const tinyxml2::XMLText* node = first ? first->ToText() : nullptr;
  if (!node || !node->Value()) return false;
  *text = QString::fromUtf8(node->Value());
  return true;
}

void Unreadable(NoticeInfo& info) {
  info.m_strText = kNoticeUnreadableText;
  info.m_nState = NOTICE_UNREADABLE;
}

bool IsKoreanCodePage(const QString& name) {
  // Compared after lowering case, so "EUC-KR" matches; these names are decoded by
  // TextCodec::FromCp949 rather than by Qt.
  static const QStringList names = {QStringLiteral("euc-kr"),       QStringLiteral("ks_c_5601-1987"),
                                    QStringLiteral("ks_c_5601"),    QStringLiteral("ksc5601"),
                                    QStringLiteral("cp949"),        QStringLiteral("windows-949"),
                                    QStringLiteral("x-windows-949"), QStringLiteral("ms949"),
                                    QStringLiteral("uhc")};
  return names.contains(name.toLower());
}

bool IsUtf8Name(const QString& name) {
  const QString n = name.toLower();
  return n == QLatin1String("utf-8") || n == QLatin1String("utf8");
}

bool IsValidUtf8(const QByteArray& bytes) {
  // Valid UTF-8 survives the round trip unchanged.
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The declaration with its encoding said to be UTF-8 (or added).
QByteArray WithUtf8Declaration(QByteArray utf8) {
  // Only a declaration at the very start, after optional white space, is rewritten; text without
  // one comes back re-encoded but otherwise as it was.
  static const QRegularExpression decl(QStringLiteral(R"(^\s*<\?xml[^>]*\?>)"));
  // The backreference makes the closing quote match the opening one, so encoding='euc-kr' becomes
  // encoding="UTF-8" while the declaration's other attributes stay.
  static const QRegularExpression enc(QStringLiteral(R"(encoding\s*=\s*(["'])[^"']*\1)"));
  QString text = QString::fromUtf8(utf8);
  const QRegularExpressionMatch m = decl.match(text);
  if (m.hasMatch()) {
    QString d = m.captured(0);
    d.replace(enc, QStringLiteral("encoding=\"UTF-8\""));
    text.replace(m.capturedStart(0), m.capturedLength(0), d);
  }
  return text.toUtf8();
}

QString HostBase(const QString& setting) {
  const std::optional<HostSetting> host = HostSetting::Parse(setting);
  if (!host) return {};
  const int port = host->MapPort(80);
  return QStringLiteral("http://") + host->UrlHost() + (port == 80 ? QString() : u':' + QString::number(port));
}

}  // namespace

QByteArray XmlToUtf8(const QByteArray& bytes) {
  // A byte-order mark names the encoding itself.
  if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes)) {
    // mid(3) drops the three-byte UTF-8 mark so the declaration can match at the start.
    if (*bom == QStringConverter::Utf8) return WithUtf8Declaration(bytes.mid(3));
    QStringDecoder dec(*bom, QStringDecoder::Flag::ConvertInitialBom);
    return WithUtf8Declaration(QString(dec.decode(bytes)).toUtf8());
  }
  static const QRegularExpression declared(
      QStringLiteral(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
  // Latin-1 maps each byte to one character, so the ASCII declaration reads correctly whatever the
  // real encoding; one starting beyond 200 bytes is not seen.
  const QString head = QString::fromLatin1(bytes.left(200));
  const QRegularExpressionMatch m = declared.match(head);
  if (m.hasMatch()) {
    const QString name = m.captured(1);
    if (IsUtf8Name(name)) return bytes;
    if (IsKoreanCodePage(name)) return WithUtf8Declaration(TextCodec::FromCp949(bytes).toUtf8());
    QStringDecoder dec(name.toLatin1().constData());
    // An encoding name Qt cannot decode gives empty bytes, which ParseNoticeBytes reports as
    // unreadable.
    if (!dec.isValid()) return {};
    return WithUtf8Declaration(QString(dec.decode(bytes)).toUtf8());
  }
  // With no mark and no declaration valid UTF-8 wins; plain ASCII is valid UTF-8 and passes
  // unchanged.
  if (IsValidUtf8(bytes)) return bytes;
  return WithUtf8Declaration(TextCodec::FromCp949(bytes).toUtf8());
}

bool ParseNoticeBytes(const QByteArray& bytes, NoticeInfo& info) {
  const QByteArray utf8 = XmlToUtf8(bytes);
  tinyxml2::XMLDocument doc;
  // Every failure to get a document still writes info and returns true, so the failure text
  // replaces any earlier notice.
  if (utf8.isEmpty() || doc.Parse(utf8.constData(), size_t(utf8.size())) != tinyxml2::XML_SUCCESS) {
    Unreadable(info);
    return true;
  }
  const tinyxml2::XMLElement* root = Child(&doc, "root");
  QString result;
  if (!root || !TextOf(Child(root, "resultYn"), &result)) {
    Unreadable(info);
    return true;
  }
  QString message;
  if (result == QLatin1String("Y")) {
    const tinyxml2::XMLElement* exCode = Child(root, "exCode");
    if (!exCode) return false;  // the server sent no verdict: the line stays as it is
    QString code;
    if (TextOf(exCode, &code)) {
      if (!TextOf(Child(root, "exMessage"), &message)) {
        Unreadable(info);
        return true;
      }
      info.m_strText = message;
      info.m_nState = NOTICE_SERVER_ERROR;
      return true;
    }
    const tinyxml2::XMLElement* item = Child(root, "item");
    QString value;
    if (!TextOf(Child(item, "pubDate"), &value)) return Unreadable(info), true;
    info.m_strDate = value;
    if (!TextOf(Child(item, "title"), &value)) return Unreadable(info), true;
    info.m_strText = value;
    if (!TextOf(Child(item, "dtlUrl"), &value)) return Unreadable(info), true;
    info.m_strUrl = value;
    info.m_nState = NOTICE_READ;
    return true;
  }
  if (!TextOf(Child(root, "exMessage"), &message)) {
    Unreadable(info);
    return true;
  }
  info.m_strText = message;
  info.m_nState = NOTICE_REFUSED;
  return true;
}

bool ParseNoticeXml(const QString& file, NoticeInfo& info, qint64 maxBytes) {
  QFile f(file);
  // The size is checked before reading, so a list over maxBytes is never loaded.
  if (!f.open(QIODevice::ReadOnly) || f.size() > maxBytes) {
    Unreadable(info);
    return true;
  }
  return ParseNoticeBytes(f.readAll(), info);
}

QString NoticeListAddress(const QString& brandCode, const NoticeSites& sites) {
  const QString& host = brandCode == QLatin1String("OV")   ? sites.brand1
                        : brandCode == QLatin1String("TV") ? sites.brand2
                                                           : sites.brand3;
  const QString base = HostBase(host);
  return base.isEmpty() ? QString() : base + QStringLiteral("/kr/api/qrd/notice/");
}

QUrl NoticeListPage(const QString& brandCode, const NoticeSites& sites) {
  const QString code = brandCode.toUpper();
  const QString& host = code == QLatin1String("OV")   ? sites.brand1
                        : code == QLatin1String("TV") ? sites.brand2
                                                      : sites.brand3;
  const QString base = HostBase(host);
  if (base.isEmpty()) return {};
  return QUrl(base + QStringLiteral("/kr/customer/NoticeList.mms?noticeType=AV"), QUrl::StrictMode);
}

QString NoticeFilePath(const QString& appDataFolder) {
  return appDataFolder + QStringLiteral("/Dravik/ZELO_TorviUpdater+/Data/notice.xml");
}

bool IsOpenableNoticeUrl(const QString& text, QUrl* url) {
  const QUrl u(text.trimmed(), QUrl::StrictMode);
  // Requiring a host rules out relative paths and forms like http:page, which parse but name no
  // server.
  if (!u.isValid() || u.host().isEmpty()) return false;
  const QString scheme = u.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (url) *url = u;
  return true;
}
