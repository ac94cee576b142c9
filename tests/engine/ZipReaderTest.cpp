// Opening and extracting every kind of archive the download delivers.
#include <QFile>

#include <functional>

#include "engine/zip/ZipReader.h"
#include "tests/engine/ZipTestSupport.h"

namespace ZipFixtures {
using ZipTest::Crc;
using ZipTest::ReadTree;

namespace {

// The package contents; the random file does not compress, so it spans
// several 64 KiB volumes.
QMap<QString, QByteArray> Contents() {
  // Five files in two levels of folders: text in three sizes, a random file, one whose CRC has the
  // top bit set, and an empty file.
  return {
      {QStringLiteral("readme.txt"), TextBytes(5000, 1)},
      {QStringLiteral("data/map.bin"), RandomBytes(200000, 2)},
      {QStringLiteral("data/road/road.txt"), TextBytes(150000, 3)},
      {QStringLiteral("data/high.crc"), BytesWithHighCrc(3000)},
      {QStringLiteral("empty.txt"), QByteArray()},
  };
}

// Builds one entry per Contents() key in key order; .bin files are stored and the rest deflated.
QList<Entry> ContentEntries() {
  QList<Entry> entries;
  const auto contents = Contents();
  for (auto it = contents.begin(); it != contents.end(); ++it) {
    Entry e(it.key().toUtf8(), it.value());
    e.deflate = !it.key().endsWith(QLatin1String(".bin"));
    entries << e;
  }
  return entries;
}

// One archive layout under test, together with the values the reader must report for it.
struct Kind {
  const char* name;
  // Builds the archive under dir; returns the path to open (the last volume).
  std::function<QString(const QString& dir)> build;
  int volumes;  // 0: more than one, any number
  // Expected IsMultiVolume(): true only for the spanned sets built by MakeMultiVolume, false for
  // the byte splits.
  bool multiVolume;
  // Expected BaseOffset(): the stub length when offsets were left unadjusted, 0 otherwise.
  qint64 baseOffset;
};

// Info-ZIP archive of Contents() at dir/name.
QString InfoZip(const QString& dir, const QString& name, const QStringList& extra = {}) {
  // Contents() is written under dir/src, and the member names are given relative to it so the
  // stored names match its keys; any failure yields an empty path.
  const QString src = dir + QStringLiteral("/src");
  if (!WriteTree(src, Contents())) return {};
  QStringList args{QStringLiteral("-q"), QStringLiteral("-r")};
  args << extra << dir + QLatin1Char('/') + name << QStringLiteral("readme.txt") << QStringLiteral("data")
       << QStringLiteral("empty.txt");
  return RunZip(src, args) ? dir + QLatin1Char('/') + name : QString();
}

QString Written(const QString& dir, const QString& name, const ArchiveOptions& options) {
  const QByteArray bytes = BuildArchive(ContentEntries(), options);
  // With Zip64 on, the end records must be found at offsets counted from the prefix size, unless
  // adjustForPrefix rebased them to the start of the file.
  if (options.zip64) {
    EXPECT_TRUE(HasZip64EndRecords(bytes, options.adjustForPrefix ? 0 : options.prefix.size()));
  }
  const QString path = dir + QLatin1Char('/') + name;
  return WriteFile(path, bytes) ? path : QString();
}

QStringList ContentFiles() {
  return {QStringLiteral("readme.txt"), QStringLiteral("data"), QStringLiteral("empty.txt")};
}

// A multi-volume fixture must really have volumes, and the first one must
// carry the split marker.
bool MultiVolumeOk(const QStringList& volumes) {
  return volumes.size() >= 4 && ReadFile(volumes.first()).startsWith(QByteArray("PK\x07\x08", 4));
}

// Each kind yields an empty path when its fixture cannot be built, which the test reports before
// opening.
const Kind kKinds[] = {
    {"Plain", [](const QString& d) { return InfoZip(d, QStringLiteral("data.zip")); }, 1, false, 0},
    {"Zip64InfoZip",
     [](const QString& d) {
       // -fz makes zip write Zip64 records, and the check below confirms they are present.
       const QString path = InfoZip(d, QStringLiteral("data.zip"), {QStringLiteral("-fz")});
       EXPECT_TRUE(HasZip64EndRecords(ReadFile(path)));
       return path;
     },
     1, false, 0},
    {"Zip64Written",
     [](const QString& d) { return Written(d, QStringLiteral("data.zip"), ArchiveOptions(true)); }, 1, false, 0},
    {"SelfExtractingStub",
     [](const QString& d) {
       const QString exe = d + QStringLiteral("/MAP.exe");
       // The same Info-ZIP archive behind a stub; unadjusted offsets give a base offset of 1400,
       // adjusted ones give 0.
       return MakeSelfExtracting(InfoZip(d, QStringLiteral("m.zip")), exe, false) ? exe : QString();
     },
     1, false, 1400},
    {"SelfExtractingAdjusted",
     [](const QString& d) {
       const QString exe = d + QStringLiteral("/MAP.exe");
       return MakeSelfExtracting(InfoZip(d, QStringLiteral("m.zip")), exe, true) ? exe : QString();
     },
     1, false, 0},
    {"SelfExtractingZip64Stub",
     [](const QString& d) {
       // A 777-byte stub in front of a Zip64 archive; 777 is the expected base offset when offsets
       // are not adjusted.
       return Written(d, QStringLiteral("ovc.exe"), ArchiveOptions(true, StubBytes(777)));
     },
     1, false, 777},
    {"SelfExtractingZip64Adjusted",
     [](const QString& d) {
       return Written(d, QStringLiteral("ovc.exe"),
                      ArchiveOptions(true, StubBytes(777), true));
     },
     1, false, 0},
    {"ByteSplit",
     [](const QString& d) {
       const QString last = d + QStringLiteral("/Map.zip");
       // The whole archive is cut into three byte-split parts named after Map.zip; any other part
       // count counts as a failed build.
       return WriteByteSplit(ReadFile(InfoZip(d, QStringLiteral("whole.zip"))), last, 3).size() == 3 ? last
                                                                                                     : QString();
     },
     3, false, 0},
    {"ByteSplitEndRecordAcrossVolumes",
     [](const QString& d) {
       const QString last = d + QStringLiteral("/Map.zip");
       // Same content cut into four parts, with the part count confirmed before use.
       return WriteByteSplit(ReadFile(InfoZip(d, QStringLiteral("whole.zip"))), last, 4, 9).size() == 4
                  ? last
                  : QString();
     },
     4, false, 0},
    {"ByteSplitZip64",
     [](const QString& d) {
       const QString last = d + QStringLiteral("/Map.zip");
       const QByteArray whole = BuildArchive(ContentEntries(), ArchiveOptions(true));
       return WriteByteSplit(whole, last, 5, 30).size() == 5 ? last : QString();
     },
     5, false, 0},
    {"ByteSplitSelfExtractingFourParts",
     [](const QString& d) {
       // The self-extracting file is built under another name and then split into parts named
       // after MAP.exe; its stub still sets the base offset to 1400.
       const QString exe = d + QStringLiteral("/sfx.bin");
       const QString last = d + QStringLiteral("/MAP.exe");
       if (!MakeSelfExtracting(InfoZip(d, QStringLiteral("m.zip")), exe, false)) return QString();
       return WriteByteSplit(ReadFile(exe), last, 4).size() == 4 ? last : QString();
     },
     4, false, 1400},
    {"MultiVolume",
     [](const QString& d) {
       const QString last = d + QStringLiteral("/Map.zip");
       if (!WriteTree(d + QStringLiteral("/src"), Contents())) return QString();
       // Info-ZIP spans the source into 64k volumes; MultiVolumeOk rejects a result with fewer
       // than four volumes or without the split marker.
       return MultiVolumeOk(MakeMultiVolume(d + QStringLiteral("/src"), ContentFiles(), QStringLiteral("64k"), last))
                  ? last
                  : QString();
     },
     0, true, 0},
    {"MultiVolumeZip64",
     [](const QString& d) {
       const QString last = d + QStringLiteral("/Map.zip");
       if (!WriteTree(d + QStringLiteral("/src"), Contents())) return QString();
       const QStringList volumes = MakeMultiVolume(d + QStringLiteral("/src"), ContentFiles(), QStringLiteral("64k"),
                                                   last, {QStringLiteral("-fz")});
       // The Zip64 check reads only the last volume, which holds the end records.
       EXPECT_TRUE(HasZip64EndRecords(ReadFile(last)));
       return MultiVolumeOk(volumes) ? last : QString();
     },
     0, true, 0},
};

// Parameterised over kKinds; each test gets its own temporary folder.
class ZipArchiveKind : public ::testing::TestWithParam<Kind> {
 protected:
  QTemporaryDir tmp_;
};

TEST_P(ZipArchiveKind, OpensAndExtractsEveryFile) {
  const Kind& kind = GetParam();
  ASSERT_TRUE(tmp_.isValid());
  const QString archive = kind.build(tmp_.path());
  ASSERT_FALSE(archive.isEmpty()) << "fixture could not be built";

  ZipReader reader;
  ASSERT_EQ(reader.Open(archive), ZipResult::Ok) << reader.ErrorText().toStdString();
  // Kinds with volumes 0 must report at least four.
  if (kind.volumes > 0) {
    EXPECT_EQ(reader.VolumeCount(), kind.volumes);
  } else {
    EXPECT_GE(reader.VolumeCount(), 4);
  }
  EXPECT_EQ(reader.IsMultiVolume(), kind.multiVolume);
  EXPECT_EQ(reader.BaseOffset(), kind.baseOffset);

  const QString dest = tmp_.path() + QStringLiteral("/out");
  std::atomic<bool> stop{false};
  // Starting at -1 lets the first progress call pass the monotonic check.
  qint64 lastDone = -1, lastTotal = -1;
  bool monotonic = true;
  std::vector<ZipExtracted> extracted;
  const ZipResult r = reader.ExtractAll(
      dest, stop,
      [&](qint64 done, qint64 total) {
        // done may never fall back or exceed total; lastDone equal to lastTotal at the end shows
        // the final report covers everything.
        monotonic = monotonic && done >= lastDone && done <= total;
        lastDone = done;
        lastTotal = total;
      },
      &extracted);
  ASSERT_EQ(r, ZipResult::Ok) << reader.ErrorText().toStdString();
  EXPECT_EQ(ReadTree(dest), Contents());
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(lastDone, lastTotal);

  // One record per file in Contents(), the empty file included; each record must match the bytes
  // actually on disk.
  ASSERT_EQ(extracted.size(), size_t(Contents().size()));
  for (const ZipExtracted& x : extracted) {
    const QByteArray data = ReadFile(x.path);
    EXPECT_EQ(x.size, data.size()) << x.path.toStdString();
    EXPECT_EQ(x.crc, Crc(data)) << x.path.toStdString();
  }
}

// Each test name comes from Kind::name.
INSTANTIATE_TEST_SUITE_P(Kinds, ZipArchiveKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// The download names the volumes; a volume of the same name as an entry may
// be replaced by that entry while the archive is still being read.
TEST(ZipReader, ExtractsOverItsOwnLastVolume) {
  QTemporaryDir tmp;
  const QByteArray inner = RandomBytes(300000, 11);
  // Stored, so the 300000 raw bytes are spread across the four parts.
  const QByteArray whole = BuildArchive({Entry("MAP.exe", inner).Stored()});
  const QString last = tmp.path() + QStringLiteral("/MAP.exe");
  ASSERT_EQ(WriteByteSplit(whole, last, 4).size(), 4);

  ZipReader reader;
  ASSERT_EQ(reader.Open(last), ZipResult::Ok) << reader.ErrorText().toStdString();
  std::atomic<bool> stop{false};
  // Extracts into the folder that holds the volumes, so MAP.exe is written over the last volume.
  ASSERT_EQ(reader.ExtractAll(tmp.path(), stop), ZipResult::Ok) << reader.ErrorText().toStdString();
  // The last volume now holds the entry's data.
  EXPECT_EQ(ReadFile(last), inner);
}

// Files larger than the extractor's blocks and write slices, of sizes that
// fall on no boundary, come out byte for byte, from a byte-split archive
// whose volume boundaries fall inside their data.
TEST(ZipReader, LargeFilesComeOutWhole) {
  // The sizes are 9 MiB plus 262145, 5 MiB plus 7, 1 MiB minus 3, and exactly 262144 bytes.
  const QMap<QString, QByteArray> contents = {
      {QStringLiteral("stored.bin"), RandomBytes((qint64(9) << 20) + 262145, 21)},
      {QStringLiteral("deflated.txt"), TextBytes((qint64(5) << 20) + 7, 22)},
      {QStringLiteral("deflated.bin"), RandomBytes((qint64(1) << 20) - 3, 23)},
      {QStringLiteral("small.bin"), RandomBytes(262144, 24)},
  };
  QList<Entry> entries;
  for (auto it = contents.begin(); it != contents.end(); ++it) {
    Entry e(it.key().toUtf8(), it.value());
    // stored.bin and small.bin are stored; the other two are deflated.
    if (it.key().startsWith(QLatin1String("stored")) || it.key().startsWith(QLatin1String("small"))) e.Stored();
    entries << e;
  }
  QTemporaryDir tmp;
  const QString last = tmp.path() + QStringLiteral("/Big.zip");
  ASSERT_EQ(WriteByteSplit(BuildArchive(entries), last, 3).size(), 3);

  ZipReader reader;
  ASSERT_EQ(reader.Open(last), ZipResult::Ok) << reader.ErrorText().toStdString();
  std::atomic<bool> stop{false};
  std::vector<ZipExtracted> extracted;
  const QString dest = tmp.path() + QStringLiteral("/out");
  // No progress callback is passed.
  ASSERT_EQ(reader.ExtractAll(dest, stop, {}, &extracted), ZipResult::Ok) << reader.ErrorText().toStdString();
  EXPECT_EQ(ReadTree(dest), contents);
  for (const ZipExtracted& x : extracted) EXPECT_EQ(x.crc, Crc(ReadFile(x.path))) << x.path.toStdString();
}

TEST(ZipReader, VolumePathsFollowTheDownloadNames) {
  QTemporaryDir tmp;
  const QString d = tmp.path();
  // Map.003 is absent, and Other.000 has a different base name.
  for (const char* name : {"Map.000", "Map.001", "Map.002", "Map.004", "Map.zip", "Other.000"})
    ASSERT_TRUE(WriteFile(d + QLatin1Char('/') + QLatin1String(name), "x"));
  // The numbers stop at the first gap.
  EXPECT_EQ(ZipReader::VolumePaths(d + QStringLiteral("/Map.zip")),
            QStringList({d + QStringLiteral("/Map.000"), d + QStringLiteral("/Map.001"), d + QStringLiteral("/Map.002"),
                         d + QStringLiteral("/Map.zip")}));
  // A name with no numbered siblings yields only itself.
  EXPECT_EQ(ZipReader::VolumePaths(d + QStringLiteral("/Alone.zip")), QStringList({d + QStringLiteral("/Alone.zip")}));
}

// Names are UTF-8 when the entry says so, windows-949 otherwise; "\" counts
// as a separator.
TEST(ZipReader, DecodesEntryNames) {
  const QString korean = QStringLiteral("지도/한글 파일.txt");
  // Raw bytes that the windows-949 case expects to decode to korean.
  const QByteArray cp949 = QByteArray("\xC1\xF6\xB5\xB5/\xC7\xD1\xB1\xDB \xC6\xC4\xC0\xCF.txt");
  struct Case {
    const char* what;
    Entry entry;
    QString name;  // as decoded
    QString path;  // where it lands
  };
  // The unicode path field overrides the raw name; the backslash name keeps its backslashes in the
  // decoded name but lands in nested folders.
  const Case cases[] = {
      {"utf8 flag", Entry(korean.toUtf8(), "a").Utf8(), korean, korean},
      {"windows-949", Entry(cp949, "b"), korean, korean},
      {"unicode path field", Entry("xxxx/yyyy.txt", "c").UnicodePath(korean.toUtf8()), korean, korean},
      {"backslash", Entry("dir\\sub\\file.txt", "d"), QStringLiteral("dir\\sub\\file.txt"),
       QStringLiteral("dir/sub/file.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own temporary folder.
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/n.zip");
    ASSERT_TRUE(WriteFile(path, BuildArchive({c.entry})));
    ZipReader reader;
    ASSERT_EQ(reader.Open(path), ZipResult::Ok) << reader.ErrorText().toStdString();
    ASSERT_EQ(reader.Entries().size(), 1u);
    EXPECT_EQ(reader.Entries()[0].name, c.name);
    std::atomic<bool> stop{false};
    ASSERT_EQ(reader.ExtractAll(tmp.path() + QStringLiteral("/out"), stop), ZipResult::Ok)
        << reader.ErrorText().toStdString();
    // The content is checked at the path where the entry is expected to land.
    EXPECT_EQ(ReadFile(tmp.path() + QStringLiteral("/out/") + c.path), c.entry.data);
  }
}

TEST(ZipReader, CrcWithTopBitSetIsAccepted) {
  const QByteArray data = BytesWithHighCrc(40000);
  const quint32 crc = Crc(data);
  // The fixture must really have the top bit set, or the test proves nothing.
  ASSERT_TRUE(crc & 0x80000000u);
  QTemporaryDir tmp;
  const QString path = tmp.path() + QStringLiteral("/high.zip");
  ASSERT_TRUE(WriteFile(path, BuildArchive({Entry("high.bin", data)})));

  ZipReader reader;
  ASSERT_EQ(reader.Open(path), ZipResult::Ok);
  // The stored CRC reads back unchanged as an unsigned value.
  EXPECT_EQ(reader.Entries()[0].crc, crc);
  std::atomic<bool> stop{false};
  ZipExtracted one;
  // Extract by index fills a single ZipExtracted record.
  ASSERT_EQ(reader.Extract(0, tmp.path() + QStringLiteral("/out"), stop, {}, &one), ZipResult::Ok)
      << reader.ErrorText().toStdString();
  EXPECT_EQ(one.crc, crc);
  EXPECT_EQ(ReadFile(one.path), data);
}

TEST(ZipReader, ResultCodesOfTheExtraction) {
  // Ok maps to 1, CrcMismatch to -2, OpenError to -3, and the other failures to 0.
  const std::pair<ZipResult, int> cases[] = {
      {ZipResult::Ok, 1},          {ZipResult::DataError, 0},   {ZipResult::UnsafeEntry, 0},
      {ZipResult::WriteError, 0},  {ZipResult::CrcMismatch, -2}, {ZipResult::OpenError, -3},
      {ZipResult::Cancelled, kExtractCancelled},
  };
  for (const auto& [result, code] : cases) EXPECT_EQ(ToExtractCode(result), code) << ZipResultText(result).toStdString();
  // The cancel code must differ from every other code so that callers can tell a stop apart from
  // success or failure.
  EXPECT_NE(kExtractCancelled, 1);
  EXPECT_NE(kExtractCancelled, 0);
  EXPECT_NE(kExtractCancelled, -2);
  EXPECT_NE(kExtractCancelled, -3);
}

}  // namespace

}  // namespace ZipFixtures
