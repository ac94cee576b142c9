/*
 * Builds a sample update catalogue on disk and serves it through a RefServer for tests and the
 * demo. Install checks that the server listens, sets the base URL, and calls Generate, which
 * writes unit pictures, a version file and, through AddProduct and PackageBuilder, each product's
 * packages, .inf description and notice page. Install then serves the written folders and
 * registers routes whose handlers answer from the in-memory units and members: RegistReply and
 * LineCheckReply, with UnitsReply formatting the unit lists. Product and Member look up what
 * Generate and AddProduct stored, so they only find entries after a successful Install.
 */
#include "testing/SampleCatalog.h"

#include <QDir>

#include <zlib.h>

#include "platform/TextCodec.h"
#include "testing/RefServer.h"
#include "testing/fixtures/ZipFixtures.h"

namespace {

using PackageBuilder::PackageSpec;
using PackageBuilder::Split;

// Separators of the text replies: kFieldSep splits the top-level fields and kListSep splits the
// per-unit entries inside a list field.
const QString kFieldSep = QStringLiteral("#!#");
const QString kListSep = QStringLiteral("|*|");
// Third entry of every UnitsReply header line, so each units reply carries this notice.
const QString kRefusal = QStringLiteral("업데이트 기간이 지난 단말입니다.");

// The version file's values.
constexpr int kMapYear = 24, kMapMonth = 5, kMapCount = 2;
// These six values are written by VersionText and folded into the two version numbers below, so
// both stay in step.
constexpr int kCameraYear = 24, kCameraMonth = 6, kCameraCount = 1;
// Worked numbers: map (24+2000)*10000 + 5*100 + 2 = 20240502; camera (24+2000)*1000 + 6*10 + 1 =
// 2024061.
constexpr int kMapVer = (kMapYear + 2000) * 10000 + kMapMonth * 100 + kMapCount;
constexpr int kCameraVer = (kCameraYear + 2000) * 1000 + kCameraMonth * 10 + kCameraCount;

// Appends v most significant byte first, as PNG needs for lengths, sizes and CRCs; 64 gives 00 00
// 00 40.
void PutBig32(QByteArray& b, quint32 v) {
  b.append(char(v >> 24));
  b.append(char(v >> 16));
  b.append(char(v >> 8));
  b.append(char(v));
}

// Writes one PNG chunk: data length, then type and data, then a CRC-32 taken over type and data
// together (not the length), which is why the type is joined to the data before hashing.
void PngChunk(QByteArray& png, const char* type, const QByteArray& data) {
  PutBig32(png, quint32(data.size()));
  const QByteArray typed = QByteArray(type, 4) + data;
  png += typed;
  PutBig32(png, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

// A small RGB picture of one colour with a darker frame.
QByteArray MakePng(int width, int height, quint32 rgb) {
  // Raw image rows, each a filter byte followed by 3 bytes per pixel; 64x40 gives 40 * (1 + 192) =
  // 7720 bytes.
  QByteArray raw;
  for (int y = 0; y < height; ++y) {
    raw.append('\0');  // filter: none
    for (int x = 0; x < width; ++x) {
      // The frame is two pixels wide on every side.
      const bool frame = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
      // Halves each channel, and the mask drops bits shifted in from the next channel: 0x3070C0
      // becomes 0x183860.
      const quint32 c = frame ? (rgb >> 1) & 0x7F7F7F : rgb;
      raw.append(char(c >> 16));
      raw.append(char(c >> 8));
      raw.append(char(c));
    }
  }
  // compressBound gives zlib's worst-case size; the buffer is cut to the real size compress writes
  // back into packedSize.
  uLongf packedSize = compressBound(uLong(raw.size()));
  QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.constData()),
           uLong(raw.size()));
  packed.truncate(qsizetype(packedSize));
  // IHDR: width and height big-endian, 8 bits per channel, colour type 2 (RGB), then zero for
  // compression, filter and interlace.
  QByteArray ihdr;
  PutBig32(ihdr, quint32(width));
  PutBig32(ihdr, quint32(height));
  ihdr.append(char(8));  // bit depth
  ihdr.append(char(2));  // colour type: RGB
  ihdr.append(3, '\0');  // compression, filter, interlace
  // The eight-byte PNG signature comes before the chunks.
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", {});
  return png;
}

// A package written as one file of the given content, to be placed at dest with the given version.
PackageSpec Plain(const QString& name, const QByteArray& content, const QString& dest, int version) {
  PackageSpec spec;
  spec.fileName = name;
  spec.content = content;
  spec.destPath = dest;
  spec.version = version;
  return spec;
}

// The same package, but delivered inside the archive zipName, cut as split says (parts counts the
// pieces where the split uses it).
PackageSpec Archived(const QString& name, const QByteArray& content, const QString& dest, int version,
                     const QString& zipName, Split split, int parts = 2) {
  PackageSpec spec = Plain(name, content, dest, version);
  spec.zipName = zipName;
  spec.split = split;
  spec.parts = parts;
  return spec;
}

// A self-extracting piece: an archive of files behind a stub, offsets adjusted.
QByteArray SelfExtracting(const QList<ZipFixtures::Entry>& entries) {
  return ZipFixtures::BuildArchive(entries, ZipFixtures::ArchiveOptions(false, ZipFixtures::StubBytes(1400), true));
}

// Text on disk and in replies is CP949-encoded, so every text file and reply body goes through
// here.
QByteArray Cp949(const QString& text) { return TextCodec::ToCp949(text); }

bool WriteText(const QString& path, const QString& text) { return ZipFixtures::WriteFile(path, Cp949(text)); }

SampleUnit MakeUnit(const QString& brand, const QString& names, const QString& model, const QString& modelCode,
                    const QString& caption, const QString& carCode, const QString& unitModel, const QString& unitCode,
                    const QString& medium, const QString& platform, const QString& picture) {
  SampleUnit u;
  u.brand = brand;
  u.names = names;
  u.model = model;
  u.modelCode = modelCode;
  u.caption = caption;
  u.carCode = carCode;
  u.unitModel = unitModel;
  // unitInfo takes the third dot-separated part of unitCode: "RL7" with "RL.KOR.1042" gives
  // "RL7|KOR|1042|0". For a code list such as "PD.KOR.2230.24.05.STD_A|..." that part is "2230".
  u.unitInfo = unitModel + QStringLiteral("|KOR|") + unitCode.section(u'.', 2, 2) + QStringLiteral("|0");
  u.unitCode = unitCode;
  u.medium = medium;
  u.platform = platform;
  // Both picture names come from one stem; Generate writes files under exactly these names.
  u.picture = picture + QStringLiteral(".png");
  u.naviPicture = picture + QStringLiteral("_navi.png");
  return u;
}

}  // namespace

// Adds units that only check how units are matched: no member owns them and Generate makes no
// products for them, only their pictures.
QList<SampleUnit> SampleCatalog::MatchUnits() {
  const QString sd = QStringLiteral("SD카드");
  const auto u = [&sd](const char* brand, const char* code, const char* caption, const char* unitModel,
                       const char* unitCodes, const QString& medium = {}) {
    // Each code gives the inf name code + ".inf", the model "Match " + code, car code "0",
    // platform "3" and a lower-cased picture stem; "CV_M223" gets "cv_m223.png". The medium
    // defaults to the SD-card name.
    const QString c = QString::fromUtf8(code);
    return MakeUnit(QString::fromLatin1(brand), c + QStringLiteral(".inf"), QStringLiteral("Match ") + c, c,
                    QString::fromUtf8(caption), QStringLiteral("0"), QString::fromLatin1(unitModel),
                    QString::fromLatin1(unitCodes), medium.isEmpty() ? sd : medium, QStringLiteral("3"),
                    c.toLower());
  };
  return {
      // A pair sharing one update: a card of either goes to the preferred 278.
      u("CV", "CV_M223", "코르발레 223", "223", "PD.KOR.2230.24.05.STD_A|PD.KOR.2230.24.05.INT_A"),
      u("CV", "CV_M278", "코르발레 278", "278", "PD.KOR.2230.24.05.STD_A|PD.KOR.2230.24.05.INT_A"),
      // Never matched at start-up in this brand.
      u("CV", "CV_M452", "코르발레 452", "452", "PD.KOR.4520.24.05.STD_A"),
      // The unit family matched by its software version alone.
      u("CV", "CV_M436", "코르발레 436", "436", "DHPE.KOR.SOP.05.01"),
      // A unit whose codes are listed but which is written to USB sticks.
      u("CV", "CV_USB", "코르발레 USB", "900", "PD.KOR.9000.24.05.STD_A", QStringLiteral("USB메모리")),
      u("OV", "OV_M340", "오르반 340", "340", "PD.KOR.3400.24.05.INT_B"),
      u("OV", "OV_M406", "오르반 406", "406", "PD.KOR.3400.24.05.INT_B"),
      u("OV", "OV_M452", "오르반 452", "452", "PD.KOR.4520.24.05.STD_A"),
      // Reached only from a card of the "PD.KOR.0000" line.
      u("OV", "OV_SOP", "오르반 SOP", "510", "PD.KOR.SOP.24.05"),
      u("TV", "TV_M274", "타보 274", "274", "PD.KOR.2740.24.05.STD_C"),
      u("TV", "TV_M305", "타보 305", "305", "PD.KOR.2740.24.05.STD_C"),
      u("TV", "TV_M700", "타보 700", "700", "PD.KOR.7000.24.05.STD_D"),
  };
}

namespace {
}  // namespace

// Case-insensitive; an unknown brand gives a null QChar, which RegistReply tests for. The kind
// letter is not always the brand's first letter: "CV" maps to 'R'.
QChar SampleCatalog::BrandKind(const QString& brand) {
  const QString b = brand.toUpper();
  if (b == u"OV") return u'O';
  if (b == u"TV") return u'T';
  if (b == u"CV") return u'R';
  return {};
}

// Linear search for the first product with this code; the pointer refers into m_products and is
// null when none matches.
const SampleProduct* SampleCatalog::Product(const QString& code) const {
  for (const SampleProduct& p : m_products) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

// Linear search for the first member with this id; null when none matches, which RegistReply and
// LineCheckReply treat as an unknown member.
const SampleMember* SampleCatalog::Member(const QString& id) const {
  for (const SampleMember& m : m_members) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Keeps catalogue order and matches the brand case-insensitively, so "ov" and "OV" give the same
// units.
QList<SampleUnit> SampleCatalog::BrandUnits(const QString& brand) const {
  QList<SampleUnit> out;
  for (const SampleUnit& u : m_units) {
    if (u.brand.compare(brand, Qt::CaseInsensitive) == 0) out << u;
  }
  return out;
}

// The values come from the same constants as MapVersion and CameraVersion, so the file and those
// numbers agree. Lines end in CRLF.
QString SampleCatalog::VersionText() const {
  return QStringLiteral("ver=2.4.1\r\n[map]\r\nyear=%1\r\nmonth=%2\r\ncount=%3\r\n[camera]\r\nYEAR=%4\r\nMonth=%5\r\ncount=%6\r\n")
      .arg(kMapYear)
      .arg(kMapMonth)
      .arg(kMapCount)
      .arg(kCameraYear)
      .arg(kCameraMonth)
      .arg(kCameraCount);
}

int SampleCatalog::MapVersion() const { return kMapVer; }
int SampleCatalog::CameraVersion() const { return kCameraVer; }

// Reply to a units request: fields joined by "#!#" in a fixed order, each list field holding one
// entry per unit, in the same unit order, joined by "|*|". The header reads
// "200|name|refusal|names$flag|...", where flag is 1 for an allowed unit and 0 otherwise.
QString SampleCatalog::UnitsReply(const QString& name, const QList<SampleUnit>& units) const {
  QStringList header{QStringLiteral("200"), name, kRefusal};
  QStringList models, pictures, unitModels, infos, naviPictures, codes, media, platforms;
  for (const SampleUnit& u : units) {
    header << u.names + u'$' + (u.allowed ? u'1' : u'0');
    // One model entry per unit: "model$modelCode|caption|carCode".
    models << u.model + u'$' + u.modelCode + u'|' + u.caption + u'|' + u.carCode;
    pictures << u.picture;
    unitModels << u.unitModel;
    infos << u.unitInfo;
    naviPictures << u.naviPicture;
    codes << u.unitCode;
    media << u.medium;
    platforms << u.platform;
  }
  // Field positions matter: the base-URL fields (/Inf, /Image, /Image/navi) sit between the lists
  // that use them, and only the last field ends in CRLF.
  const QStringList fields{
      QStringLiteral("QRDnChkRegist"),
      header.join(u'|'),
      QStringLiteral("정기 점검 안내$1"),
      QString(),
      m_base + QStringLiteral("/Inf"),
      models.join(kListSep),
      pictures.join(kListSep),
      m_base + QStringLiteral("/Image"),
      unitModels.join(kListSep),
      infos.join(kListSep),
      naviPictures.join(kListSep),
      m_base + QStringLiteral("/Image/navi"),
      codes.join(kListSep),
      media.join(kListSep),
      platforms.join(kListSep) + QStringLiteral("\r\n"),
  };
  return fields.join(kFieldSep);
}

// Answers in five ways. With neither id nor password it lists the brand's units, or gives 400 for
// an unknown brand. An unknown id gets 200 with an empty name and "X" in the last field. A wrong
// password gets 400. A member asking about their own brand, or any member of kind 'R', gets their
// own units; otherwise the reply holds only the name and "kind-id".
QString SampleCatalog::RegistReply(const QString& id, const QString& brand, const QString& password) const {
  if (id.isEmpty() && password.isEmpty()) {
    if (BrandKind(brand).isNull()) {
      return QStringLiteral("QRDnChkRegist#!#400|알 수 없는 브랜드입니다.|#!#");
    }
    return UnitsReply(QString(), BrandUnits(brand));
  }
  const SampleMember* member = Member(id);
  if (member == nullptr) {
    return QStringLiteral("QRDnChkRegist#!#200||#!##!##!##!#X");
  }
  // 400: wrong member id or password, the code the sign-in dialog answers
  // with its wrong-password notice.
  if (member->password != password) {
    return QStringLiteral("QRDnChkRegist#!#400|아이디 또는 비밀번호가 일치하지 않습니다.|#!#");
  }
  // Units go to the member's own brand; asked for another brand the server
  // names the member's kind only, and the client asks again.
  if (member->kind == u'R' || member->brand.compare(brand, Qt::CaseInsensitive) == 0) {
    return UnitsReply(member->name, member->units);
  }
  // For example, a kind-'O' member asking for brand "TV" gets "...#!#O-" followed by the member id
  // in the last field.
  return QStringLiteral("QRDnChkRegist#!#200|%1|#!##!##!##!#%2-%3").arg(member->name, QString(member->kind), member->id);
}

// "200" when both id and password are empty or the pair matches a member; every other case gets an
// empty body.
QString SampleCatalog::LineCheckReply(const QString& id, const QString& password) const {
  if (id.isEmpty() && password.isEmpty()) return QStringLiteral("200");
  const SampleMember* member = Member(id);
  return member != nullptr && member->password == password ? QStringLiteral("200") : QString();
}

// Builds each package under dir/Package/<code>, collects an inf section per package, then writes
// dir/Inf/<code>.inf and dir/Notice/<code>.html. The product joins m_products only when all of
// this succeeds; on failure m_error names the product.
bool SampleCatalog::AddProduct(const QString& dir, SampleProduct product, const QList<PackageSpec>& specs,
                               const QList<QPair<QString, QString>>& extraKeys) {
  const QString outDir = dir + QStringLiteral("/Package/") + product.code;
  QStringList sections;
  // spec is a copy, so the large-data substitution below never changes the caller's list.
  for (PackageSpec spec : specs) {
    // Only the first package of a product listed in m_largeCodes is enlarged, and only when a
    // large size was asked for.
    const bool large = m_nLargeMapMib > 0 && sections.isEmpty() && m_largeCodes.contains(product.code);
    if (large) {
      Report(QStringLiteral("making %1 MiB of map data for %2 (%3)...")
                 .arg(m_nLargeMapMib)
                 .arg(product.code, spec.fileName));
      // Seed 7 makes the large data repeatable between runs; 100 MiB is 104857600 bytes.
      spec.content = ZipFixtures::RandomBytes(qint64(m_nLargeMapMib) * 1024 * 1024, 7);
      if (!spec.zipName.isEmpty()) {
        // An archived large package is always cut into six byte-sized pieces, whatever its spec
        // said.
        spec.split = Split::kBytes;
        spec.parts = 6;
        Report(QStringLiteral("packing it into %1 and cutting that into %2 parts...").arg(spec.zipName).arg(spec.parts));
      } else {
        Report(QStringLiteral("writing %1...").arg(spec.fileName));
      }
    }
    QString error;
    const std::optional<PackageBuilder::BuiltPackage> built = PackageBuilder::Build(outDir, spec, &error);
    if (!built) {
      m_error = product.code + QStringLiteral(": ") + error;
      return false;
    }
    if (large) Report(QStringLiteral("the other sample products..."));
    product.files << *built;
    // Sections are numbered from 1 in package order.
    sections << PackageBuilder::InfSection(*built, int(sections.size()) + 1, product.code);
  }
  QList<QPair<QString, QString>> keys{
      {QStringLiteral("PACKAGE_TYPE"), product.packageType},
      {QStringLiteral("ROOT_URL"), m_base + QStringLiteral("/Package")},
      {QStringLiteral("NOTIFY_URL"), m_base + QStringLiteral("/Notice/") + product.code + QStringLiteral(".html")},
      {QStringLiteral("ENABLE_AUTOSTART_QRDINSTALLER"), QStringLiteral("0")},
  };
  // Extra keys follow the four fixed keys in the inf text.
  keys << extraKeys;
  product.infText = PackageBuilder::InfText(keys, sections);
  // The notice shown before the update: a short sample page.
  const QString notice =
      QStringLiteral("<html><head><meta charset=\"euc-kr\"><title>지도 업데이트 안내</title></head>"
                     "<body style=\"margin:8px;font-family:'나눔고딕',sans-serif;font-size:14px;color:#333\">"
                     "<h3>지도 업데이트 안내</h3><p>%1의 새 지도 데이터가 준비되었습니다.</p>"
                     "<p>업데이트하는 동안 SD카드나 USB메모리를 빼지 마십시오. 카드에 있는 개인 데이터는 "
                     "백업한 뒤 업데이트가 끝나면 다시 복사됩니다.</p>"
                     "<p style=\"color:#888;font-size:12px\">이 공지는 데모용 예시입니다.</p></body></html>\r\n")
          .arg(product.code);
  // Both files are written as CP949 text; the notice declares euc-kr as its charset.
  if (!WriteText(dir + QStringLiteral("/Inf/") + product.code + QStringLiteral(".inf"), product.infText) ||
      !WriteText(dir + QStringLiteral("/Notice/") + product.code + QStringLiteral(".html"), notice)) {
    m_error = QStringLiteral("cannot write the description of ") + product.code;
    return false;
  }
  m_products << product;
  return true;
}

bool SampleCatalog::Generate(const QString& dir) {
  using ZipFixtures::RandomBytes;
  using ZipFixtures::TextBytes;
  // Local copies of the version numbers used by the package specs below.
  const int mapVer = kMapVer;
  const int cameraVer = kCameraVer;

  // Units, per brand; the first model of a brand starts with its kind letter.
  const auto unit = MakeUnit;
  const SampleUnit ovK7 = unit("OV", "OV_K7_ROLO.inf", "Orvane K7", "K7A", "K7 프리미어", "42", "RL7",
                               "RL.KOR.1042", "SD카드", "1", "ov_k7");
  const SampleUnit ovS3 = unit("OV", "OV_S3_FENNI.inf", "Orvane S3", "S3", "S3 스포츠", "7", "FN3",
                               "FN.KOR.2007", "USB메모리", "2", "ov_s3");
  const SampleUnit tvM5 = unit("TV", "TV_M5_UNIT.inf", "Tavo M5", "M5H", "M5 하이브리드", "123", "TU5",
                               "TU.KOR.3123", "SD카드", "3", "tv_m5");
  const SampleUnit tvQ9 = unit("TV", "TV_Q9_MAP.inf@TV_Q9_SW.inf", "Tavo Q9", "Q9G", "Q9 그랜드", "1234", "TU9",
                               "TU.KOR.3234", "SD카드", "3", "tv_q9");
  const SampleUnit cvC9 = unit("CV", "CV_C9_3D.inf", "Rivo C9", "7_C9", "리보 C9", "0", "RL9", "RL.KOR.4009",
                               "SD카드", "1", "cv_c9");
  // The units of every brand; members take copies of some of them below.
  m_units = {ovK7, ovS3, tvM5, tvQ9, cvC9};
  // Match units come after the five base units.
  if (m_bMatchUnits) m_units << MatchUnits();

  m_members = {
      {QStringLiteral("orvane01"), QStringLiteral("Orv@ne-2024"), QStringLiteral("OV"), u'O',
       QStringLiteral("김서연"), {ovK7, ovS3}},
      {QStringLiteral("tavo02"), QStringLiteral("Tav0 pass!"), QStringLiteral("TV"), u'T',
       QStringLiteral("박준호"), {tvM5, tvQ9}},
      {QStringLiteral("corvale03"), QStringLiteral("C0rv&le#3"), QStringLiteral("CV"), u'R',
       QStringLiteral("이하늘"), {cvC9}},
  };

  m_largeCodes.clear();
  if (m_nLargeMapMib > 0) {
    m_largeCodes << m_largeFor;
    for (const SampleMember& m : m_members)
      if (m.id == m_largeFor && !m.units.isEmpty())
        m_largeCodes << m.units.front().names.section(u'@', 0, 0).section(QStringLiteral(".inf"), 0, 0);
  }

  // Pictures.
  quint32 colour = 0x3070C0;
  // Every unit, match units included, gets a picture and a navi picture; the navi one uses the
  // complement colour (0x3070C0 gives 0xCF8F3F).
  for (const SampleUnit& u : m_units) {
    if (!ZipFixtures::WriteFile(dir + QStringLiteral("/Image/") + u.picture, MakePng(64, 40, colour)) ||
        !ZipFixtures::WriteFile(dir + QStringLiteral("/Image/navi/") + u.naviPicture, MakePng(48, 32, colour ^ 0xFFFFFF))) {
      m_error = QStringLiteral("cannot write the pictures");
      return false;
    }
    // Each unit's colour is derived from the previous one, kept to 24 bits, so neighbouring units
    // differ.
    colour = (colour * 2654435761u) & 0xFFFFFF;
  }
  if (!WriteText(dir + QStringLiteral("/Version/Qrd_Version.inf"), VersionText())) {
    m_error = QStringLiteral("cannot write the version file");
    return false;
  }

  const QString readme = QStringLiteral("이 데이터는 예시 지도입니다.\r\n");
  // Four theme files of 1024 bytes each at version 3; seeds run from seed upwards, so two calls
  // with different starting seeds give different content.
  const auto themes = [](const QString& dest, quint32 seed) {
    QList<PackageSpec> specs;
    for (const char* name : {"ThemeStyle_basic.bin", "ThemeStyle_basic_low.bin", "ThemeStyle_night.bin",
                             "ThemeStyle_night_low.bin"}) {
      specs << Plain(QLatin1String(name), RandomBytes(1024, seed++), dest, 3);
    }
    return specs;
  };

  // Line B, catalogue order of type 1: map, route data, safety data, themes, program, the rest.
  {
    // Destination paths use backslashes.
    const QString dest = QStringLiteral("Vantor_Rolo\\Map");
    QList<PackageSpec> specs{
        Archived("NQ_2GB.DV", RandomBytes(160 * 1024, 11), dest, mapVer, "NQ_2GB.zip", Split::kVolumes),
        Archived("Korea.dp1", TextBytes(30000, 12), dest, mapVer, "Korea_dp1.zip", Split::kBytes, 3),
        Plain("Korea.dp2", RandomBytes(4000, 13), dest, cameraVer),
        Plain("Korea.dp3", RandomBytes(2000, 14), dest, cameraVer),
    };
    specs << themes(QStringLiteral("Vantor_Rolo\\Theme"), 20);
    // The program package is archived whole (Split::kNone) under its own version 102.
    specs << Archived("Rolo.exe", RandomBytes(9000, 15), QStringLiteral("Vantor_Rolo"), 102, "Rolo.zip", Split::kNone);
    specs << Plain(QStringLiteral("공지사항.txt"), Cp949(readme), QStringLiteral("Vantor_Rolo"), 1);
    if (!AddProduct(dir, {QStringLiteral("OV_K7_ROLO"), QStringLiteral("OV"), 1, QStringLiteral("ROLO_v4"), {}, {}},
                    specs, {})) {
      return false;
    }
  }
  // Line A, catalogue order of type 2; the map pieces are self-extracting.
  {
    // Every package of this product goes to the same destination.
    const QString dest = QStringLiteral("Vantor_Fenni");
    // The unit takes the map piece's "TPEG_IMAGE" and "TPEG_IMAGE_NEW" folders.
    const QByteArray map =
        SelfExtracting({ZipFixtures::Entry("TPEG_IMAGE/KOREA.map", RandomBytes(150 * 1024, 31)).Stored(),
                        ZipFixtures::Entry("TPEG_IMAGE_NEW/index.dat", TextBytes(4000, 32))});
    // Each piece is a self-extracting archive holding one text file made from its own seed.
    const auto piece = [](const char* name, quint32 seed) {
      return SelfExtracting({ZipFixtures::Entry(name, TextBytes(6000, seed))});
    };
    QList<PackageSpec> specs{
        Archived("MAP.exe", map, dest, mapVer, "MAP.zip", Split::kVolumes),
        Plain("Korea.dp2", RandomBytes(3000, 33), dest, cameraVer),
        Plain("Korea.dp3", RandomBytes(1500, 34), dest, cameraVer),
        Archived("HTML.exe", piece("index.html", 35), dest, 7, "HTML.zip", Split::kBytes, 2),
        Archived("IMAGE.exe", piece("logo.img", 36), dest, 7, "IMAGE.zip", Split::kBytes, 2),
        Archived("SPOT.exe", piece("spots.db", 37), dest, 7, "SPOT.zip", Split::kBytes, 2),
        Plain(QStringLiteral("fenni_pc설치.exe"), RandomBytes(5000, 38), dest, 12),
        Plain(QStringLiteral("지도_안내.txt"), Cp949(readme), dest, 1),
    };
    if (!AddProduct(dir, {QStringLiteral("OV_S3_FENNI"), QStringLiteral("OV"), 2, QStringLiteral("FENNI_HIGH"), {}, {}},
                    specs, {})) {
      return false;
    }
  }
  // Car-maker units: every file under the catalogue's one line of type 8.
  {
    // The three products below share one package type and one type name and differ only in their
    // packages.
    QList<PackageSpec> specs{
        Archived("NaviData.bin", RandomBytes(140 * 1024, 41), QStringLiteral("Navi\\Data"), mapVer, "NaviData.zip",
                 Split::kVolumes),
        Plain("Config.ini", Cp949(QStringLiteral("[navi]\r\nregion=KOR\r\n")), QStringLiteral("Navi"), 5),
    };
    if (!AddProduct(dir, {QStringLiteral("TV_M5_UNIT"), QStringLiteral("TV"), 8, QStringLiteral("rolo_v5"), {}, {}},
                    specs, {})) {
      return false;
    }
    // specs is reused, so each following product gets only its own packages.
    specs = {Archived("MapData.bin", RandomBytes(50000, 42), QStringLiteral("Navi\\Map"), mapVer, "MapData.zip",
                      Split::kBytes, 3)};
    if (!AddProduct(dir, {QStringLiteral("TV_Q9_MAP"), QStringLiteral("TV"), 8, QStringLiteral("rolo_v5"), {}, {}},
                    specs, {})) {
      return false;
    }
    specs = {Archived("NaviApp.bin", RandomBytes(12000, 43), QStringLiteral("Navi"), 31, "NaviApp.zip", Split::kNone)};
    if (!AddProduct(dir, {QStringLiteral("TV_Q9_SW"), QStringLiteral("TV"), 8, QStringLiteral("rolo_v5"), {}, {}},
                    specs, {})) {
      return false;
    }
  }
  // Line B in 3D with the low-light theme ("rolosetup.txt", dropped by the reader).
  {
    const QString dest = QStringLiteral("Vantor_Rolo\\Map");
    QList<PackageSpec> specs{
        Archived("NQ_2GB.DV", RandomBytes(70000, 51), dest, mapVer, "NQ_2GB.zip", Split::kBytes, 2),
        Plain("Korea.dp1", TextBytes(8000, 52), dest, mapVer),
        Plain("Korea.dp2", RandomBytes(3000, 53), dest, cameraVer),
        Plain("Korea.dp3", RandomBytes(1000, 54), dest, cameraVer),
    };
    specs << themes(QStringLiteral("Vantor_Rolo\\Theme"), 60);
    specs << Plain("Rolo.exe", RandomBytes(7000, 55), QStringLiteral("Vantor_Rolo"), 103);
    // A plain text setting file shipped as a package alongside the rest.
    specs << Plain("rolosetup.txt", "theme=2\r\n", QStringLiteral("Vantor_Rolo"), 1);
    if (!AddProduct(dir, {QStringLiteral("CV_C9_3D"), QStringLiteral("CV"), 1, QStringLiteral("rolo_3d"), {}, {}},
                    specs, {})) {
      return false;
    }
  }
  return true;
}

// Reruns start clean: error and products are cleared before anything is written.
bool SampleCatalog::Install(RefServer& server, const QString& dir) {
  m_error.clear();
  m_products.clear();
  // Both listeners must be up: files are served over HTTP while the sign-in routes use the HTTPS
  // port.
  if (server.HttpPort() <= 0 || server.HttpsPort() <= 0) {
    m_error = QStringLiteral("the server is not listening");
    return false;
  }
  m_base = QStringLiteral("http://127.0.0.1:%1%2").arg(server.HttpPort()).arg(QLatin1String(kUpdateRoot));
  const QString root = QDir(dir).absolutePath();
  // Generate sets m_error itself; the generic message covers only a failed mkpath.
  if (!QDir().mkpath(root) || !Generate(root)) {
    if (m_error.isEmpty()) m_error = QStringLiteral("cannot create ") + root;
    return false;
  }

  // Each generated folder is served on every listener below kUpdateRoot, matching the URLs in
  // m_base.
  for (const char* folder : {"Inf", "Package", "Image", "Version", "Notice"}) {
    server.ServeFolder(QLatin1String(kUpdateRoot) + u'/' + QLatin1String(folder) + u'/',
                       root + u'/' + QLatin1String(folder));
  }
  // Query parameters come CP949-encoded and are decoded before the reply functions compare them.
  const auto text = [](const RecordedRequest& request, const char* name) {
    return TextCodec::FromCp949(request.Param(name));
  };
  // D1 is the member id, D2 the brand and D3 the password; the route answers only on the HTTPS
  // listener.
  server.Route("GET", QStringLiteral("/QRD/QRDnChkRegist.mms"),
               [this, text](const RecordedRequest& request, Reply& reply) {
                 reply.SetBody(Cp949(RegistReply(text(request, "D1"), text(request, "D2"), text(request, "D3"))),
                               "text/plain");
               },
               server.HttpsPort());
  // Only D1 and D3 are read; like the route above it answers only on HTTPS.
  server.Route("GET", QStringLiteral("/QRD/roloQRDChkRegist.mms"),
               [this, text](const RecordedRequest& request, Reply& reply) {
                 reply.SetBody(Cp949(LineCheckReply(text(request, "D1"), text(request, "D3"))), "text/plain");
               },
               server.HttpsPort());
  // The member's traffic-information consent (D1 id, D2 "T" or "F").
  server.Route("GET", QStringLiteral("/QRD/QRDChkTrainfo.mms"),
               [](const RecordedRequest&, Reply& reply) { reply.SetBody("OK", "text/plain"); }, server.HttpPort());
  // The download reports always get "OK" on the HTTPS listener; they are still recorded in the
  // server's request log.
  for (const char* report : {"/QRD/roloQRDChkDown.mms", "/QRD/fenniQRDChkDown.mms", "/QRD/QRDChkDown.mms"}) {
    server.Route("GET", QLatin1String(report),
                 [](const RecordedRequest&, Reply& reply) { reply.SetBody("OK", "text/plain"); },
                 server.HttpsPort());
  }
  return true;
}
