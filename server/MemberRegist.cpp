/*
 * Runs the member registration check. CheckMemberRegist asks the member server through a new
 * CWebPOST for each request and uses the member kind to decide whether a second request supplies
 * the unit lists. It then turns each unit of the unit header into one ProductRecord, or two for a
 * paired unit, and fetches the unit's two pictures on the way. SplitFields cuts the per-unit lists
 * in one pass. Every request and the unit loop stop on info->m_bStop, and ReadProductInf completes
 * the sorted list.
 */
#include "server/MemberRegist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/PathText.h"
#include "common/UtilManager.h"
#include "common/WebPost.h"
#include "platform/NumberText.h"
#include "server/ProductInf.h"
#include "server/ServerNames.h"
#include "server/ServerText.h"

Q_LOGGING_CATEGORY(lcMember, "kv.server.member", QtWarningMsg)

namespace {

const QString kFieldSep = QStringLiteral("#!#");
const QString kListSep = QStringLiteral("|*|");
const QString kSubSep = QStringLiteral("|");

QString Field(const QString& reply, int index, bool* present = nullptr) {
  QString out;
  const BOOL ok = CUtilHelpers::GetDelimitedField(out, reply, index, kFieldSep);
  if (present != nullptr) *present = ok != FALSE;
  return out;
}

QString Sub(const QString& text, int index, const QString& sep, bool* present = nullptr) {
  QString out;
  const BOOL ok = CUtilHelpers::GetDelimitedField(out, text, index, sep);
  if (present != nullptr) *present = ok != FALSE;
  return out;
}

using MemberReply::SplitFields;

BOOL Fail(MemberInfo* info, int result, const QString& message) {
  info->m_nResult = result;
  info->m_strMessage = message;
  return FALSE;
}

// The text before the first sep, or the whole text.
QString Before(const QString& text, QChar sep) {
  const qsizetype at = text.indexOf(sep);
  return at < 0 ? text : text.left(at);
}

// Pads one or two characters with leading zeros, so "7" gives "007" and "42" gives "042"; other
// lengths pass unchanged.
QString ThreeChars(const QString& part) {
  if (part.size() == 1) return QStringLiteral("00") + part;
  if (part.size() == 2) return QStringLiteral("0") + part;
  return part;
}

// Fetches folderUrl + "/" + name to localPath unless a file is already
// there. The download goes to a temporary file of its own in the same
// folder (two checks at once never share one) that replaces localPath in
// one step only when the whole file arrived, so a failed fetch leaves
// nothing and is tried again next time. Returns localPath when the picture
// is there, else "".
QString FetchPicture(const QString& folderUrl, const QString& name, const QString& localPath,
                     const ServerSettings& settings, const std::atomic<int>* stop) {
  if (name.isEmpty()) return {};
  // The name is both the last part of the address and the local file name, so only a bare file
  // name is accepted.
  if (!ServerNames::IsBareFileName(name)) {
    qCWarning(lcMember) << "picture name refused";
    return {};
  }
  // A picture already on disk is reused before the address is checked, so an empty folder address
  // still yields it.
  if (QFileInfo(localPath).isFile()) return localPath;
  if (folderUrl.isEmpty() || !ServerNames::IsAllowedAddress(folderUrl)) {
    qCWarning(lcMember) << "picture address refused";
    return {};
  }
  QDir().mkpath(QFileInfo(localPath).absolutePath());
  QString partial;
  {
    // Auto-removal is off so the uniquely named file survives the block; closing it there leaves
    // the path free for CWebPOST to write into.
    QTemporaryFile temp(localPath + QStringLiteral(".XXXXXX.part"));
    temp.setAutoRemove(false);
    if (!temp.open()) {
      qCWarning(lcMember) << "no temporary file for a picture";
      return {};
    }
    partial = temp.fileName();
  }
  CWebPOST client;
  client.SetCallerStop(stop);
  if (!settings.extraCaFile.isEmpty()) client.SetExtraCaFile(settings.extraCaFile);
  std::uint64_t doneA = 0;
  std::uint64_t doneB = 0;
  const QString address = ServerNames::WithScheme(folderUrl) + u'/' + name;
  if (client.DownloadToFile(doneA, doneB, address, partial, kSmallDownloadCap)) {
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(partial).toStdString(),
                            QFile::encodeName(localPath).toStdString(), ec);
    if (!ec) return localPath;
  }
  QFile::remove(partial);
  qCDebug(lcMember) << "picture not fetched:" << name;
  return {};
}

// A product code becomes a request name, a folder and a file name.
bool IsUsableCode(const QString& code) { return code.isEmpty() || ServerNames::IsBareFileName(code); }

}  // namespace

namespace MemberReply {

QStringList SplitFields(const QString& text, const QString& sep, qsizetype maxFields) {
  if (text.isEmpty()) return {QString()};
  QStringList out;
  qsizetype fieldStart = 0;
  if (!sep.isEmpty()) {
    // The search resumes at pos + 1 rather than past the separator, which finds overlapping
    // occurrences: "a|||b" split at "||" gives "a", "", "b".
    for (qsizetype pos = text.indexOf(sep, 0); pos >= 0; pos = text.indexOf(sep, pos + 1)) {
      if (maxFields >= 0 && out.size() >= maxFields) return out;
      out.append(pos > fieldStart ? text.mid(fieldStart, pos - fieldStart) : QString());
      fieldStart = pos + sep.size();
    }
  }
  if (maxFields >= 0 && out.size() >= maxFields) return out;
  out.append(fieldStart < text.size() ? text.mid(fieldStart) : QString());
  return out;
}

QString NormalizeCarCode(const QString& code) {
  QString out = code;
  if (out.isEmpty()) {
    out = QStringLiteral("000");
  } else if (out.size() < 3) {
    out = ThreeChars(out);
  } else if (out.size() > 3) {
    // For example, "1000" keeps "000" and then becomes "999", while "12" becomes "012".
    out = out.right(3);
  }
  if (out.compare(QLatin1String("000"), Qt::CaseInsensitive) == 0) out = QStringLiteral("999");
  return out;
}

QString NormalizeCvModelCode(const QString& modelCode) {
  const qsizetype underscore = modelCode.indexOf(u'_');
  if (underscore < 0) return QStringLiteral("999_") + modelCode;
  const QString part = modelCode.left(underscore);
  if (part.size() == 1 || part.size() == 2) return ThreeChars(part) + modelCode.mid(underscore);
  if (part.size() > 3) {
    QString out = modelCode;
    // Every occurrence of the long part is shortened, so "1234_X" becomes "234_X". A part of
    // length zero or three leaves the code unchanged.
    return out.replace(part, part.right(3));
  }
  return modelCode;
}

}  // namespace MemberReply

BOOL CheckMemberRegist(MemberInfo* info, HWND owner, ProductList* list,
                       const std::list<PackageExtraEntry>* extras, const QString& memberId,
                       const QString& brand, const QString& password, const QString& productFolder,
                       QStringList* serverReply, const ServerSettings& settings) {
  if (info == nullptr || list == nullptr) return FALSE;
  info->m_pOwner = owner;
  qCDebug(lcMember) << "CheckMemberRegist() - brand" << brand;

  // Each request uses its own client carrying the member id and password; only d2 (the brand
  // asked) and the port vary. An empty reply is treated as no answer.
  auto ask = [&](const QString& host, const QString& path, const QString& d2, int port,
                 BOOL secure = FALSE) {
    CWebPOST client;
    client.SetCallerStop(&info->m_bStop);
    // A longer reply ends its transfer at the bound and reads as none.
    client.SetReplyLimit(settings.memberReplyMaxBytes);
    if (!settings.extraCaFile.isEmpty()) client.SetExtraCaFile(settings.extraCaFile);
    return client.GetWithD3(host, path, memberId, d2, password, port, secure);
  };

  // 1-2: the registration check and its result.
  const QString reply = ask(settings.memberServer, kMemberCheckPath, brand, kMemberCheckPort);
  if (reply.isEmpty()) return Fail(info, -1, kMsgNoReply);
  bool present = false;
  // Field 1 is the result header, with its parts separated by kSubSep: the code first, then the
  // member name or the refusal text.
  QString header = Field(reply, 1, &present);
  // Only the message is set here; m_nResult keeps its earlier value.
  if (!present || header.isEmpty()) {
    info->m_strMessage = kMsgNoResult0;
    return FALSE;
  }
  header = ServerText::WithoutLineBreaks(header);
  const QString code = Sub(header, 0, kSubSep);
  info->m_nResult = int(NumberText::LeadingInt64(code));
  // The code must be exactly "200" once line breaks are removed; m_nResult already holds its
  // numeric value either way.
  if (code != u"200") {
    const QString text = Sub(header, 1, kSubSep);
    info->m_strMessage = text.isEmpty() ? kMsgNoResult1 : text;
    return FALSE;
  }
  info->m_strMemberName = Sub(header, 1, kSubSep);

  // 3-4: the member kind picks where the units come from.
  const QString userKey = Field(reply, 5);
  const QChar kind = userKey.isEmpty() ? QChar() : userKey.at(0).toUpper();
  info->m_strUserKey = ServerText::WithoutLineBreaks(userKey);
  QString unitReply = reply;
  if (kind == u'O' || kind == u'T') {
    const QString brandCheck = kind == u'O' ? QStringLiteral("OV") : QStringLiteral("TV");
    // When the brand asked already matches the kind's brand (ignoring case), the first reply
    // supplies the units. Otherwise, for example kind 'O' with brand "tv", the server is asked
    // again with "OV".
    if (brand.compare(brandCheck, Qt::CaseInsensitive) != 0) {
      unitReply = ask(settings.memberServer, kMemberCheckPath, brandCheck, kMemberCheckPort);
      if (unitReply.isEmpty()) return Fail(info, -1, kMsgNoUnitList);
    }
  } else if (kind == u'R') {
    const bool plain = settings.lineCheckPlainHttp;
    const int port = plain ? kLineCheckPlainPort : settings.lineCheckPort;
    // Only whether the line check answers matters; its reply is not read, and the units come from
    // the first reply.
    if (ask(settings.updateHost, kLineCheckPath, brand, port, plain ? FALSE : TRUE).isEmpty()) {
      return Fail(info, -1, kMsgNoUnitList);
    }
  } else if (kind == u'D' || kind == u'M') {
    return Fail(info, -1, kMsgNoUnitList);
  } else if (kind == u'X') {
    return Fail(info, -1, kMsgNoMember);
  } else {
    return Fail(info, -1, kMsgBadMember);
  }

  // 5: the unit header and the unit lists.
  QString unitHeader = Field(unitReply, 1, &present);
  // The member check itself passed with 200, so that code is kept as the result.
  if (!present || unitHeader.isEmpty()) return Fail(info, 200, kMsgNoUnitResult0);
  unitHeader = ServerText::WithoutLineBreaks(unitHeader);
  // Units past the bound are refused before any of them becomes a record:
  // the reply is as unreadable as a missing one.
  const qsizetype units = std::max<qsizetype>(unitHeader.count(kSubSep) + 1 - 3, 0);
  if (units > settings.memberReplyMaxUnits) {
    qCWarning(lcMember) << "unit reply refused:" << units << "units";
    return Fail(info, -1, kMsgNoUnitList);
  }
  const QString unitCode = Sub(unitHeader, 0, kSubSep);
  info->m_nResult = int(NumberText::LeadingInt64(unitCode));
  // A non-200 unit code only adds a notice, and the units are still read.
  if (unitCode != u"200") info->m_notices << kMsgNoUnitResult;
  info->m_strMemberName = Sub(unitHeader, 1, kSubSep);
  const QString refusal = Sub(unitHeader, 2, kSubSep);

  // Field 2 holds the option text and flag around '$': "ABC$1" gives memberOption "ABC", while
  // "ABC$0" or "ABC" gives an empty option.
  const QString option = Field(unitReply, 2);
  // The arrays are indexed by field number, so slots 0 to 3 stay empty. Fields 4, 7 and 11 are
  // used whole as addresses; the others are per-unit lists.
  QString fields[15];
  QStringList lists[15];
  for (int i = 4; i <= 14; ++i) {
    fields[i] = ServerText::WithoutLineBreaks(Field(unitReply, i));
    // Elements past the last unit are never read.
    lists[i] = SplitFields(fields[i], kListSep, units);
  }
  const auto element = [&lists](int field, int n) { return lists[field].value(n); };
  // The split is bounded to units + 3 parts, so the loop never reads past the counted units.
  const QStringList headerFields = SplitFields(unitHeader, kSubSep, units + 3);
  const QString optionText = Before(option, u'$');
  const QString optionFlag = option.indexOf(u'$') < 0 ? QString() : option.mid(option.indexOf(u'$') + 1);
  const QString memberOption = optionFlag.startsWith(u'1') ? optionText : QString();
  const QString folder = PathText::WithSlash(productFolder);
  const bool cv = brand.compare(QLatin1String("CV"), Qt::CaseInsensitive) == 0;
  const bool testAccount = !settings.testAccountId.isEmpty() && memberId == settings.testAccountId;

  // 6: one record per unit.
  for (int n = 0;; ++n) {
    if (info->m_bStop.load() != 0) return FALSE;
    if (n + 3 >= headerFields.size()) break;
    const QString unit = headerFields.at(n + 3);

    ProductRecord record;
    record.m_strMemberOption = memberOption;
    const QString names = Before(unit, u'$');
    const qsizetype at = names.indexOf(u'@');
    if (at >= 0) {
      record.m_nPairKind = 1;
      record.m_strProductCode = Before(names.left(at), u'.');
      const QString second = names.mid(at + 1);
      const qsizetype dot = second.lastIndexOf(u'.');
      record.m_strPairCode = dot < 0 ? second : second.left(dot);
    } else {
      record.m_nPairKind = 0;
      record.m_strProductCode = Before(names, u'.');
    }
    const qsizetype dollar = unit.indexOf(u'$');
    const QString flag = dollar < 0 ? QString() : unit.mid(dollar + 1);
    record.m_bUpdateAllowed = flag.startsWith(u'1') ? 1 : 0;
    record.m_strDenyMessage = record.m_bUpdateAllowed ? QString() : refusal;

    const QString model = element(5, n);
    // For example, "M1$C7|Car|12" gives model "M1", model code "C7", car name "Car" and car code
    // "012". Without a '$', only the model is set.
    const QStringList modelParts = model.split(u'$');
    record.m_strModel = modelParts.at(0);
    if (modelParts.size() > 1) {
      record.m_strModelCode = Before(modelParts.at(1), u'|');
      record.m_strCarName = Sub(model, 1, kSubSep);
      record.m_strModelList = record.m_strModel + u'/' + record.m_strCarName;
      record.m_strCarCode = MemberReply::NormalizeCarCode(Sub(model, 2, kSubSep));
      if (cv) record.m_strModelCode = MemberReply::NormalizeCvModelCode(record.m_strModelCode);
    }

    record.m_strUnitModel = element(8, n);
    if (record.m_strUnitModel == u"PDA") record.m_strUnitModel = QStringLiteral("P");
    record.m_strUnitCode = element(12, n);
    // Every unit read adds its code here, including units left out below and the test account's
    // fourth unit.
    if (serverReply != nullptr) serverReply->append(record.m_strUnitCode);
    record.m_strMedium = element(13, n);
    record.m_strPlatform = element(14, n);
    record.m_nPlatformType = std::int32_t(NumberText::LeadingInt64(record.m_strPlatform));
    record.m_strUnitInfo = element(9, n);
    record.m_strUnitInfo0 = Sub(record.m_strUnitInfo, 0, kSubSep);
    record.m_strUnitInfo1 = Sub(record.m_strUnitInfo, 1, kSubSep);
    record.m_strUnitInfo2 = Sub(record.m_strUnitInfo, 2, kSubSep);
    record.m_strUnitInfo3 = Sub(record.m_strUnitInfo, 3, kSubSep);

    record.m_nType = kReplyTypeGrade.type;
    record.m_nGrade = kReplyTypeGrade.grade;
    record.m_bBackup = 1;
    record.m_bFormat = 1;

    const QString picture = element(6, n);
    // Each picture is fetched from its list's folder address (field 7, or field 11 for navigation
    // pictures) and is empty when it was not fetched.
    record.m_strPicture = FetchPicture(fields[7], picture, folder + picture, settings, &info->m_bStop);
    const QString naviPicture = element(10, n);
    record.m_strNaviPicture =
        FetchPicture(fields[11], naviPicture, folder + QStringLiteral("navi/") + naviPicture, settings,
                     &info->m_bStop);
    record.m_strInfBaseUrl = fields[4];

    if (testAccount && n >= 3) break;
    // A code that IsUsableCode refuses leaves the unit out entirely; an empty code is accepted.
    if (!IsUsableCode(record.m_strProductCode) || (record.m_nPairKind == 1 && !IsUsableCode(record.m_strPairCode))) {
      qCWarning(lcMember) << "unit" << n << "left out: its product code cannot name a file";
      continue;
    }
    list->push_back(record);
    // A paired unit adds a second copy that has the pair code as its product code and pair kind 2.
    if (record.m_nPairKind == 1) {
      ProductRecord pair = record;
      pair.m_strProductCode = record.m_strPairCode;
      pair.m_nPairKind = 2;
      list->push_back(pair);
    }
  }

  // 7-8.
  SortProductList(*list);
  ProductInfo productInfo;
  return ReadProductInf(&productInfo, &info->m_bStop, list, extras, settings);
}
