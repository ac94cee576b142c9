// The card check: on an inserted card, ask the member server whether the
// card's product has an update and start the main program for it.
#include <QFile>
#include <QLoggingCategory>

#include "common/WebPost.h"
#include "engine/UtilManager.h"
#include "engine/ProductPaths.h"
#include "model/StorageDrive.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "server/ServerSettings.h"
#include "tray/TrayDlg.h"

Q_LOGGING_CATEGORY(lcTrayCard, "kv.tray.card", QtInfoMsg)

namespace {

const QString kMainUserSection = QStringLiteral("USER");

// Field index of text split at delimiter; present tells whether it exists.
QString Field(const QString& text, const QString& delimiter, int index, bool* present = nullptr) {
  // Empty parts are kept, so "200|*||*|1" split at "|*|" has the fields "200", "" and "1"; index 3
  // of it gives an empty string with present false.
  const QStringList fields = text.split(delimiter);
  if (present != nullptr) *present = index < fields.size();
  return index < fields.size() ? fields.at(index) : QString();
}

// The leading decimal number of text as C's atoi reads it (0 when none).
int AtoI(const QString& text) {
  // " 12ab" gives 12 and "-7" gives -7; "abc" or a lone "-" gives 0 because the prefix fails to
  // parse, and "99999999999" is clamped to INT_MAX.
  const QString t = text.trimmed();
  qsizetype end = 0;
  if (end < t.size() && (t[end] == u'-' || t[end] == u'+')) ++end;
  while (end < t.size() && t[end].isDigit()) ++end;
  bool ok = false;
  const long long value = t.left(end).toLongLong(&ok);
  if (!ok) return 0;
  return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Keys of a file section, in the order they are tested against a key.
enum class InfKey { Error, FileInfoPath, DestPath, ProductInfo, FileName, FileSize, FileCrc, NumSpan, ZipName,
                     LastName, ZipSize, Package, Ver, None };

InfKey ClassifyKey(const QString& key) {
  static const std::pair<const char*, InfKey> kKeys[] = {
      {"ERROR", InfKey::Error},         {"FILEINFO_PATH", InfKey::FileInfoPath}, {"DEST_PATH", InfKey::DestPath},
      {"PRODUCT_INFO", InfKey::ProductInfo}, {"AG_FILENAME", InfKey::FileName}, {"AG_FILESIZE", InfKey::FileSize},
      {"AG_FILECRC", InfKey::FileCrc},  {"AG_NUMSPAN", InfKey::NumSpan},     {"AG_ZIPNAME", InfKey::ZipName},
      {"AG_LASTNAME", InfKey::LastName}, {"AG_ZIPSIZE", InfKey::ZipSize},    {"AG_PACKAGE", InfKey::Package},
      {"AG_VER", InfKey::Ver}};
  // A key matches by substring, and the first hit in table order wins: "AG_VER_2" is Ver, and a
  // key holding both "ERROR" and "DEST_PATH" is Error.
  for (const auto& [word, kind] : kKeys)
    if (key.contains(QLatin1String(word))) return kind;
  return InfKey::None;
}

// Folder references ("$name$") name entries the tray does not keep: they
// resolve to nothing.
QString ResolveFolderRefs(const QString& value) {
  QString out;
  bool inRef = false;
  // Each '$' toggles skipping, so "$DIR$app.exe" gives "app.exe", and an unpaired '$' drops the
  // rest, as "a$b" gives "a".
  for (const QChar c : value) {
    if (c == u'$') {
      inRef = !inRef;
      continue;
    }
    if (!inRef) out += c;
  }
  return out;
}

}  // namespace

// An absent key gives def; with asNumber the value must read as an int and comes back rewritten,
// so " 007 " gives "7" while "1x" gives def.
QString GetRegistryString(const CProfile& profile, const QString& section, const QString& key, const QString& def,
                          bool asNumber) {
  if (!profile.Contains(section, key)) return def;
  const QString value = profile.GetString(section, key, def);
  if (!asNumber) return value;
  bool ok = false;
  const int number = value.trimmed().toInt(&ok);
  return ok ? QString::number(number) : def;
}

bool ParseCardVersionReply(const QString& body, CardVersionAnswer* answer) {
  bool present = false;
  // "head#!#200|*|x|*|1|*|url" passes: the part after the first "#!#" must start with code 200,
  // field 2 is the status (1) and field 3 the URL. Field 1 is not read, and on false the answer is
  // left untouched.
  const QString reply = Field(body, QStringLiteral("#!#"), 1, &present);
  if (!present) return false;
  const QString code = Field(reply, QStringLiteral("|*|"), 0, &present);
  if (!present || code != QLatin1String("200")) return false;
  answer->m_nStatus = AtoI(Field(reply, QStringLiteral("|*|"), 2));
  answer->m_strUrl = Field(reply, QStringLiteral("|*|"), 3);
  return true;
}

std::list<TrayInfEntry> ParseTrayInf(const QString& text) {
  std::list<TrayInfEntry> entries;
  TrayInfEntry current;
  bool inFiles = false;
  // Lines before the first "[FILE_" key are ignored; after it, each line starting with '#' closes
  // the entry in progress, which is kept only when it has a file name.
  for (const QString& raw : text.split(QStringLiteral("\n"))) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    // This test comes before the '#' rule, so an entry still open here, or at the end of the text,
    // is not returned.
    if (line.contains(QLatin1String("# END"))) break;
    const qsizetype eq = line.indexOf(u'=');
    const QString key = eq < 0 ? line : line.left(eq).trimmed();
    // A header such as "[FILE_1]" has no '=', so the whole line is the key; the header turns
    // reading on but does not close an entry.
    if (key.contains(QLatin1String("[FILE_"))) {
      inFiles = true;
      continue;
    }
    if (!inFiles) continue;  // before the file sections only ROOT_URL counts, which the tray does not use
    if (line.startsWith(u'#')) {
      if (!current.m_strFileName.isEmpty()) entries.push_back(current);
      current = TrayInfEntry();
      continue;
    }
    if (line.startsWith(u'[') || eq < 0) continue;
    // AG_FILENAME = "$DIR$app.exe" yields app.exe: quotes go, then the trim, then the folder
    // reference. A repeated key in one entry overwrites the earlier value.
    QString value = line.mid(eq + 1);
    value.remove(u'"').remove(u'\r').remove(u'\n');
    value = ResolveFolderRefs(value.trimmed());
    switch (ClassifyKey(key)) {
      case InfKey::DestPath:
        current.m_strDestPath = value;
        break;
      case InfKey::FileName:
        current.m_strFileName = value;
        break;
      case InfKey::Ver:
        current.m_nVersion = AtoI(value);
        break;
      default:
        break;  // read and not used
    }
  }
  return entries;
}

// Returns 1 when the card's version file agrees with the entries and 0 when it differs. A file
// that cannot be opened counts as agreeing, and so does an empty entry list unless a '*' line says
// otherwise.
int CompareCardVersions(const QString& verFilePath, const std::list<TrayInfEntry>& entries) {
  QFile file(verFilePath);
  if (!file.open(QIODevice::ReadOnly)) return 1;
  int result = 1;
  while (!file.atEnd()) {
    QString line = TextCodec::FromCp949(file.readLine(4096));
    while (line.endsWith(u'\n') || line.endsWith(u'\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const QStringList fields = line.split(u'|');
    // A '*' line with an eighth field of "0" returns 0 at once; other '*' lines are skipped.
    if (fields.at(0).startsWith(u'*')) {
      if (fields.size() > 7 && fields.at(7) == QLatin1String("0")) return 0;  // the last copy did not finish
      continue;
    }
    if (fields.size() < 3) continue;
    const QString& folder = fields.at(0);
    const QString& name = fields.at(1);
    const QString& version = fields.at(2);
    // The line "bin|app.exe|12" against the entry {bin, app.exe, 13} sets 0, while a version of
    // "-1" never differs. Reading goes on, so a later '*' line can still return early.
    for (const TrayInfEntry& entry : entries) {
      if (entry.m_strFileName == name && entry.m_strDestPath == folder && AtoI(version) != entry.m_nVersion &&
          version != QLatin1String("-1"))
        result = 0;
    }
  }
  return result;
}

LRESULT ZELO_CTorviTrayDlg::OnDriveChanged(WPARAM wParam, LPARAM /*lParam*/) {
  // One check at a time: an arrival meanwhile is handled after it, by the
  // rules as they stand then.
  if (m_cardCheck != nullptr) {
    m_pendingCards.push_back(wParam);
    return 1;
  }
  return StartCardCheck(wParam);
}

LRESULT ZELO_CTorviTrayDlg::StartCardCheck(WPARAM wParam) {
  if (GetRegistryString(MainProfile(), kMainUserSection, QStringLiteral("UPDATE"), QStringLiteral("1"), true) ==
      QLatin1String("0"))
    return 0;
  // Once the main program has run, a card inside kResumeGraceMs of m_nStartTick is skipped. If
  // ResumeDriveWatch set the tick at 100000 ms, a card at 103000 ms is 3000 ms in and is skipped.
  if (m_host.NowMs() - m_nStartTick < kResumeGraceMs && m_bFirstStartDone == 1) return 1;
  if (m_host.MainWindowExists()) return 1;
  // Only a wParam whose high word is 1 goes on; its low word is taken as the drive letter's UTF-16
  // code.
  if (HIWORD(wParam) != 1) return 1;
  const QChar letter(char16_t(LOWORD(wParam)));
  const QString big = GetRegistryString(MainProfile(), kMainUserSection, QStringLiteral("BIG"), QString(), true);
  CDriveMonitor& monitor = m_driveMonitor;
  const HWND self = GetSafeHwnd();
  // The worker gets copies of the unit cache, the settings and the letter, so later changes on the
  // GUI thread do not reach a running check. The drive monitor is shared by reference.
  m_cardCheck = std::make_unique<WindowTask<CardCheckAnswer>>(
      [&monitor, letter, big, cache = m_listUnitCache, settings = ServerSettings::Load(), self](std::atomic<int>& stop) {
        StorageDrive drive;
        monitor.AnalyzeDrive(drive, letter, 3);
        // A card with a software version asks for the main program before the server round trip.
        if (drive.m_bHasSwVersion) PostMessageA(self, WM_TRAY_CARD_RUN, 0, 0);
        CardCheckAnswer answer;
        answer.result = CheckCard(&drive, big, cache, settings, stop, &answer);
        answer.mapData = monitor.MapDataFlag();
        return answer;
      },
      self, WM_TRAY_CARD_CHECKED);
  return 1;
}

void ZELO_CTorviTrayDlg::OnCardChecked() {
  // A message with no finished task is ignored. The task is reset before the answer is used, so
  // the queue below can start a new one.
  if (m_cardCheck == nullptr || !m_cardCheck->Done()) return;
  const std::optional<CardCheckAnswer> answer = m_cardCheck->Take();
  m_cardCheck.reset();
  if (answer) {
    if (answer->codeRead) m_strCardProductCode = answer->productCode;
    if (answer->newEntry) m_listUnitCache.push_back(*answer->newEntry);
    if (answer->started) RunMainProgram(kRunByTray);
    // When both conditions hold, the second call starts nothing: the first has set m_bMainRunning,
    // and a kRunByTray start needs it at 0.
    if (answer->result != 0 && answer->mapData != 0) RunMainProgram(kRunByTray);
  }
  // StartCardCheck can return without a task (update off, grace, main window, another high word),
  // so the queue drains until a check runs or none waits.
  while (m_cardCheck == nullptr && !m_pendingCards.empty()) {
    const WPARAM next = m_pendingCards.front();
    m_pendingCards.pop_front();
    StartCardCheck(next);
  }
}

int ZELO_CTorviTrayDlg::CheckCard(StorageDrive* drive, const QString& big, const std::list<TrayUnitCacheEntry>& cache,
                                  const ServerSettings& settings, const std::atomic<int>& stop,
                                  CardCheckAnswer* answer) {
  // Runs on the worker thread. Returns 0 for no drive, a BIG of 2, or a server status of 0 or 2,
  // and 1 otherwise, including when the version file or the server cannot be read.
  if (drive == nullptr) return 0;
  if (AtoI(big) == 2) return 0;
  if (!ReadCardVerFile(drive, &answer->productCode)) return 1;
  answer->codeRead = true;
  const QString& code = answer->productCode;
  QString url;
  bool cached = false;
  // A product the server has already answered reuses its cached URL and skips the server; the
  // first match wins.
  for (const TrayUnitCacheEntry& entry : cache) {
    if (entry.m_strProductCode == code) {
      url = entry.m_strUrl;
      cached = true;
      break;
    }
  }
  if (!cached) {
    CardVersionAnswer version;
    if (!CheckServerVersion(&version, code, settings, &stop)) return 1;
    if (version.m_nStatus == 0 || version.m_nStatus == 2) return 0;
    answer->newEntry = TrayUnitCacheEntry{code, version.m_strUrl};
    url = version.m_strUrl;
  }
  // The main program makes its own comparison once it runs; this one only
  // traces what the card holds.
  const int upToDate = CheckProductInfo(url.trimmed(), drive, &stop);
  qCDebug(lcTrayCard) << "card" << code << (upToDate ? "matches" : "differs from") << "the server";
  answer->started = true;
  return 1;
}

namespace {

// The card's version file, looked up in the folders the copy writes it to,
// as the card analysis found it.
QString CardVerPath(const StorageDrive* drive) {
  const QString found = CUtilManager::FindCardVerFile(drive, nullptr);
  return found.isEmpty() ? drive->m_strCardFolder + u'/' + ProductPaths::VerFileName(drive->m_strProductName) : found;
}

}  // namespace

BOOL ZELO_CTorviTrayDlg::ReadCardVerFile(StorageDrive* drive, QString* productCode) {
  // The product code is field 3 of the first line split at '|', so "a|b|c|P1|d" gives "P1"; a
  // shorter line gives an empty code, yet TRUE.
  if (drive->m_strCardFolder.isEmpty() || drive->m_strProductName.isEmpty()) return FALSE;
  QFile file(CardVerPath(drive));
  if (!file.open(QIODevice::ReadOnly)) return FALSE;
  QString header = TextCodec::FromCp949(file.readLine(4096));
  while (header.endsWith(u'\n') || header.endsWith(u'\r')) header.chop(1);
  *productCode = Field(header, QStringLiteral("|"), 3);
  return TRUE;
}

BOOL ZELO_CTorviTrayDlg::CheckServerVersion(CardVersionAnswer* answer, const QString& productCode,
                                            const ServerSettings& settings, const std::atomic<int>* stop) {
  CWebPOST client;
  // The caller's stop flag lets a stop request cut the request short; an empty body counts as
  // failure.
  client.SetCallerStop(stop);
  if (!settings.extraCaFile.isEmpty()) client.SetExtraCaFile(settings.extraCaFile);
  const QString body = client.GetWithD3(settings.memberServer, kCardVersionCheckPath, productCode,
                                        kCardVersionCheckBrand, QString(), kCardVersionCheckPort);
  if (body.isEmpty()) return FALSE;
  return ParseCardVersionReply(body, answer) ? TRUE : FALSE;
}

int ZELO_CTorviTrayDlg::CheckProductInfo(const QString& url, StorageDrive* drive, const std::atomic<int>* stop) {
  QString rest = url;
  if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) rest = rest.mid(7);
  const qsizetype slash = rest.indexOf(u'/');
  const QString host = slash < 0 ? rest : rest.left(slash);
  const QString path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
  QString text;
  if (!host.isEmpty()) {
    CWebPOST client;
    client.SetCallerStop(stop);
    WebBuffer reply;
    if (client.Request(host, path, &reply, 80, QStringLiteral("GET"), FALSE))
      text = TextCodec::FromCp949(reply.data.left(qsizetype(reply.size)));
  }
  // A failed or skipped request leaves the text empty, so there are no entries, and only '*' lines
  // in the version file can make the result 0.
  const std::list<TrayInfEntry> entries = ParseTrayInf(text);
  return CompareCardVersions(CardVerPath(drive), entries);
}
