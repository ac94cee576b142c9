// Damaged archives, unsafe names, CRC mismatches, stops and write errors.
#include <QFile>

#include <functional>

#include "engine/zip/ZipReader.h"
#include "tests/engine/ZipTestSupport.h"

namespace ZipFixtures {
using ZipTest::Crc;
using ZipTest::ListAll;
using ZipTest::ReadTree;

namespace {

// Writes v little-endian into two bytes starting at at, the byte order ZIP headers use; for v = 4
// the two bytes become 0x04 and 0x00.
void Patch16(QByteArray& b, qint64 at, quint16 v) {
  b[qsizetype(at)] = char(v & 0xFF);
  b[qsizetype(at + 1)] = char(v >> 8);
}
// Writes a 32-bit value as two little-endian halves, low half first, so 0x7FFFFFF0 lands as F0 FF
// FF 7F.
void Patch32(QByteArray& b, qint64 at, quint32 v) {
  Patch16(b, at, quint16(v));
  Patch16(b, at + 2, quint16(v >> 16));
}
// Reads four bytes at at as a little-endian unsigned value; the size cases use it to derive their
// patched values from the originals.
quint32 Read32(const QByteArray& b, qint64 at) {
  const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
  return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Signatures used to find the first central directory header and the end record in built archives.
const QByteArray kCentral("PK\x01\x02", 4);
const QByteArray kEnd("PK\x05\x06", 4);

// Three entries of 20000, 30000 and 5000 bytes, one of them in a subfolder; the third is random
// and marked Stored(), so damage to the first entry can be told apart from the later ones.
QList<Entry> ThreeFiles() {
  return {Entry("first.txt", TextBytes(20000, 1)),
          Entry("dir/second.txt", TextBytes(30000, 2)),
          Entry("third.bin", RandomBytes(5000, 3)).Stored()};
}

// Fixture whose paths all live in a fresh temporary folder; extraction goes to out/dest, so a test
// can clear or list out as a whole.
class ZipFault : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  QString Path(const QString& name) const { return tmp_.path() + QLatin1Char('/') + name; }
  QString Dest() const { return Path(QStringLiteral("out/dest")); }
  // Saves bytes as an archive file and returns its path even if writing failed; that failure is
  // only recorded as a test error.
  QString Write(const QByteArray& bytes, const QString& name = QStringLiteral("a.zip")) {
    const QString path = Path(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  // Returns Open's failure result without extracting; otherwise runs ExtractAll into Dest() with a
  // stop flag that is never raised.
  ZipResult OpenAndExtract(const QString& archive, ZipReader& reader) {
    const ZipResult r = reader.Open(archive);
    if (r != ZipResult::Ok) return r;
    std::atomic<bool> stop{false};
    return reader.ExtractAll(Dest(), stop);
  }
  QTemporaryDir tmp_;
};

TEST_F(ZipFault, DamagedEndRecordOrCentralDirectoryCannotBeOpened) {
  // Most cases damage the plain archive; the Zip64 build is used for the three cases that damage
  // its own records.
  const QByteArray plain = BuildArchive(ThreeFiles());
  const QByteArray zip64 = BuildArchive(ThreeFiles(), ArchiveOptions(true));
  // cd is the first central header and end the last end record signature; both must exist, and the
  // end record must follow the directory, for the offsets below to hit the intended fields.
  const qint64 cd = FindSignature(plain, kCentral);
  const qint64 end = plain.lastIndexOf(kEnd);
  ASSERT_GT(cd, 0);
  ASSERT_GT(end, cd);

  struct Case {
    const char* what;
    std::function<QByteArray()> make;
  };
  const Case cases[] = {
      {"empty file", [] { return QByteArray(); }},
      {"not an archive", [] { return RandomBytes(5000, 9); }},
      {"end record cut", [&] { return plain.left(plain.size() - 10); }},
      {"end record missing", [&] { return plain.left(end); }},
      {"cut inside the central directory", [&] { return plain.left(cd + 10); }},
      {"central header damaged",
       [&] {
         QByteArray b = plain;
         // Byte 3 of the first central header signature changes, so the signature no longer
         // matches.
         b[qsizetype(cd + 3)] = 0x07;
         return b;
       }},
      {"second central header damaged",
       [&] {
         QByteArray b = plain;
         // Searches past the first header's signature to reach the second header, then spoils its
         // third byte.
         b[qsizetype(FindSignature(plain, kCentral, cd + 4) + 2)] = 'x';
         return b;
       }},
      {"entry count too high",
       [&] {
         QByteArray b = plain;
         // Both entry counts in the end record become 4, while only three central headers exist.
         Patch16(b, end + 8, 4);
         Patch16(b, end + 10, 4);
         return b;
       }},
      {"central directory offset beyond the file",
       [&] {
         QByteArray b = plain;
         // An offset near 2 GiB, far past the end of this archive of some tens of kilobytes.
         Patch32(b, end + 16, 0x7FFFFFF0u);
         return b;
       }},
      {"central directory size beyond the file",
       [&] {
         QByteArray b = plain;
         // The recorded directory size is pushed past the end of the file in the same way.
         Patch32(b, end + 12, 0x7FFFFFF0u);
         return b;
       }},
      {"local header offset beyond the directory",
       [&] {
         QByteArray b = plain;
         // The first central header's local header offset now points 100 bytes into the central
         // directory, where no local header exists.
         Patch32(b, cd + 42, quint32(cd + 100));
         return b;
       }},
      {"zip64 end record damaged",
       [&] {
         QByteArray b = zip64;
         // Changes the last byte of the Zip64 end record signature, so only the locator still
         // looks valid.
         b[qsizetype(FindSignature(zip64, QByteArray("PK\x06\x06", 4)) + 3)] = 0x05;
         return b;
       }},
      {"zip64 locator without record",
       [&] {
         QByteArray b = zip64;
         const qint64 rec = FindSignature(zip64, QByteArray("PK\x06\x06", 4));
         // Cuts out the 56 bytes of the Zip64 end record, leaving the locator pointing at other
         // data.
         b.remove(qsizetype(rec), 56);
         return b;
       }},
      {"zip64 central directory cut",
       [&] {
         QByteArray b = zip64;
         const qint64 rec = FindSignature(zip64, QByteArray("PK\x06\x06", 4));
         // Removes the 20 bytes in front of the Zip64 end record, shortening the data that
         // precedes it.
         b.remove(qsizetype(rec - 20), 20);
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipReader reader;
    // Every case must fail in Open, leave the reader closed with an error text, and make a later
    // ExtractAll on the same reader report OpenError as well.
    EXPECT_EQ(reader.Open(Write(c.make())), ZipResult::OpenError);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.ErrorText().isEmpty());
    std::atomic<bool> stop{false};
    EXPECT_EQ(reader.ExtractAll(Dest(), stop), ZipResult::OpenError);
  }
  // No failed open may create anything under out, not even the destination folder.
  EXPECT_TRUE(ListAll(Path(QStringLiteral("out"))).isEmpty());
}

TEST_F(ZipFault, MissingVolumeCannotBeOpened) {
  const QString src = Path(QStringLiteral("src"));
  // 400000 random bytes do not compress, so both builders yield several volumes.
  ASSERT_TRUE(WriteTree(src, {{QStringLiteral("big.bin"), RandomBytes(400000, 5)}}));
  struct Case {
    const char* what;
    std::function<QStringList(const QString& last)> make;
  };
  const Case cases[] = {
      {"multi-volume",
       [&](const QString& last) { return MakeMultiVolume(src, {QStringLiteral("big.bin")}, QStringLiteral("64k"), last); }},
      {"byte split",
       [&](const QString& last) {
         return WriteByteSplit(BuildArchive({Entry("big.bin", RandomBytes(400000, 5))}), last, 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds under a folder named after it, so the two volume sets never share files.
    const QString last = Path(QStringLiteral("%1/Map.zip").arg(QLatin1String(c.what)));
    const QStringList volumes = c.make(last);
    // At least four volumes are needed so that index 1 is a middle volume and not the last one.
    ASSERT_GE(volumes.size(), 4);
    ZipReader whole;
    // The complete set must open first; otherwise the failures below would prove nothing.
    ASSERT_EQ(whole.Open(last), ZipResult::Ok) << whole.ErrorText().toStdString();
    whole.Close();
    // A volume in the middle, and the first one.
    ASSERT_TRUE(QFile::rename(volumes[1], volumes[1] + QStringLiteral(".away")));
    ZipReader reader;
    EXPECT_EQ(reader.Open(last), ZipResult::OpenError);
    // The middle volume is restored before the first is deleted, so the second Open fails for the
    // missing first volume alone; the same reader is reused after a failed Open.
    ASSERT_TRUE(QFile::rename(volumes[1] + QStringLiteral(".away"), volumes[1]));
    ASSERT_TRUE(QFile::remove(volumes[0]));
    EXPECT_EQ(reader.Open(last), ZipResult::OpenError);
  }
}

TEST_F(ZipFault, DamagedEntryDataIsADataError) {
  const QByteArray plain = BuildArchive(ThreeFiles());
  // data is where the first entry's compressed bytes start and cd is the first central header, so
  // every patch below damages the first entry, first.txt.
  const qint64 data = FirstEntryDataOffset(plain);
  const qint64 cd = FindSignature(plain, kCentral);
  ASSERT_GT(data, 0);
  struct Case {
    const char* what;
    std::function<QByteArray()> make;
  };
  const Case cases[] = {
      {"invalid deflate block",
       [&] {
         QByteArray b = plain;
         b[qsizetype(data)] = char(0xFF);  // final block of the reserved type
         return b;
       }},
      {"local header damaged",
       [&] {
         QByteArray b = plain;
         // The archive has no prefix, so offset 1 lies inside the first local header's signature.
         b[1] = 'X';
         return b;
       }},
      {"compressed size recorded short",
       [&] {
         QByteArray b = plain;
         // Halves the compressed size in the central header, leaving the reader too few deflate
         // bytes.
         Patch32(b, cd + 20, Read32(plain, cd + 20) / 2);
         return b;
       }},
      {"size recorded short",
       [&] {
         QByteArray b = plain;
         // The uncompressed size is wrong by 100 bytes in this case and the next, in opposite
         // directions, so the inflated output no longer matches.
         Patch32(b, cd + 24, Read32(plain, cd + 24) - 100);
         return b;
       }},
      {"size recorded long",
       [&] {
         QByteArray b = plain;
         Patch32(b, cd + 24, Read32(plain, cd + 24) + 100);
         return b;
       }},
      {"encrypted",
       [&] {
         QByteArray b = plain;
         // Sets bit 0 of the general purpose flags, which marks the entry as encrypted.
         Patch16(b, cd + 8, 1);
         return b;
       }},
      {"unsupported method",
       [&] {
         QByteArray b = plain;
         // Method 12 is one this reader reports as unsupported.
         Patch16(b, cd + 10, 12);
         return b;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty out folder, so the checks below see only this case's output.
    QDir(Path(QStringLiteral("out"))).removeRecursively();
    ZipReader reader;
    EXPECT_EQ(OpenAndExtract(Write(c.make()), reader), ZipResult::DataError) << reader.ErrorText().toStdString();
    // A data error maps to extract code 0.
    EXPECT_EQ(ToExtractCode(ZipResult::DataError), 0);
    // Neither the damaged first entry nor the second entry that follows it may be left on disk.
    EXPECT_FALSE(QFile::exists(Dest() + QStringLiteral("/first.txt")));
    EXPECT_FALSE(QFile::exists(Dest() + QStringLiteral("/dir/second.txt")));
  }
}

TEST_F(ZipFault, CrcMismatchRemovesTheFileAndStops) {
  QList<Entry> entries = ThreeFiles();
  // Wrong only in the top bit, so a sign slip could hide it.
  entries[1].crc = Crc(entries[1].data) ^ 0x80000000u;
  // The same wrong CRC is tried once with the entry deflated and once stored.
  for (const bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    entries[1].deflate = deflate;
    QDir(Path(QStringLiteral("out"))).removeRecursively();
    // An older file of the same name does not survive a failed extraction.
    ASSERT_TRUE(WriteFile(Dest() + QStringLiteral("/dir/second.txt"), "old"));
    ZipReader reader;
    EXPECT_EQ(OpenAndExtract(Write(BuildArchive(entries)), reader), ZipResult::CrcMismatch);
    // Only first.txt remains: the mismatching file and the older file of the same name are both
    // gone, and third.bin is never written because extraction stops.
    EXPECT_EQ(ReadTree(Dest()), (QMap<QString, QByteArray>{{QStringLiteral("first.txt"), entries[0].data}}));
  }
}

TEST_F(ZipFault, UnsafeEntriesAreRejectedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    Entry entry;
  };
  const Case cases[] = {
      {"parent", Entry("../evil.txt", "x")},
      {"parent inside", Entry("a/../../evil.txt", "x")},
      {"parent with backslashes", Entry("a\\..\\..\\evil.txt", "x")},
      {"absolute", Entry("/tmp/evil.txt", "x")},
      {"absolute with backslash", Entry("\\evil.txt", "x")},
      {"drive letter", Entry("C:\\evil.txt", "x")},
      {"drive relative", Entry("C:evil.txt", "x")},
      {"empty name", Entry("", "x")},
      {"only a dot folder", Entry("./", "")},
      {"control character", Entry("evil\x01.txt", "x")},
      {"symbolic link", Entry("evil.txt", "/etc/passwd").Stored().Symlink()},
      {"utf8 parent", Entry("../\xEC\xA7\x80\xEB\x8F\x84.txt", "x").Utf8()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(Path(QStringLiteral("out"))).removeRecursively();
    ZipReader reader;
    // A good entry comes first, so the check below can show that names are checked before anything
    // is written.
    const QByteArray bytes = BuildArchive({Entry("ok.txt", "fine"), c.entry});
    EXPECT_EQ(OpenAndExtract(Write(bytes), reader), ZipResult::UnsafeEntry) << reader.ErrorText().toStdString();
    EXPECT_EQ(ToExtractCode(ZipResult::UnsafeEntry), 0);
    // Not even the good entry in front is written.
    EXPECT_TRUE(ListAll(Path(QStringLiteral("out"))) == QStringList{QStringLiteral("dest")} ||
                ListAll(Path(QStringLiteral("out"))).isEmpty())
        << ListAll(Path(QStringLiteral("out"))).join(QLatin1Char(' ')).toStdString();
    // The same reader opens the archive again, and Extract with index 1 targets the unsafe entry
    // directly, so single-entry extraction must refuse it too.
    ASSERT_EQ(reader.Open(Write(bytes)), ZipResult::Ok);
    std::atomic<bool> stop{false};
    EXPECT_EQ(reader.Extract(1, Dest(), stop), ZipResult::UnsafeEntry);
    // Neither the out folder nor the temporary root may gain a file from a name that escapes
    // Dest().
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("out/evil.txt"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("evil.txt"))));
  }
}

// Two entries that land on one file: the CRC check of the first would pass
// while the bytes on disk are the second's.
TEST_F(ZipFault, EntriesWithTheSameNameAreRefused) {
  struct Case {
    const char* what;
    QList<Entry> entries;
    ZipResult expected;
  };
  // Name clashes are found regardless of case, a file clashing with a folder of the same name is
  // refused, and a folder repeated in another case is allowed.
  const Case cases[] = {
      {"same name", {Entry("Korea.dp1", "good"), Entry("Korea.dp1", "evil")}, ZipResult::DataError},
      {"same name in another case", {Entry("Korea.dp1", "good"), Entry("KOREA.DP1", "evil")}, ZipResult::DataError},
      {"same file in a folder of another case", {Entry("a/b.txt", "good"), Entry("A/b.txt", "evil")},
       ZipResult::DataError},
      {"a file and a folder", {Entry("a", "good"), Entry("a/", "")}, ZipResult::DataError},
      {"a folder twice is fine", {Entry("a/", ""), Entry("A/", ""), Entry("a/b.txt", "b")}, ZipResult::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(Path(QStringLiteral("out"))).removeRecursively();
    ZipReader reader;
    EXPECT_EQ(OpenAndExtract(Write(BuildArchive(c.entries)), reader), c.expected) << reader.ErrorText().toStdString();
    // On refusal, at most the empty destination folder may exist.
    if (c.expected != ZipResult::Ok) {
      EXPECT_TRUE(ListAll(Path(QStringLiteral("out"))) == QStringList{QStringLiteral("dest")} ||
                  ListAll(Path(QStringLiteral("out"))).isEmpty());
    }
  }
}

TEST_F(ZipFault, LinksInTheDestinationAreNotFollowed) {
  const QString outside = Path(QStringLiteral("outside"));
  ASSERT_TRUE(WriteFile(outside + QStringLiteral("/target.txt"), "keep"));
  ASSERT_TRUE(WriteFile(Dest() + QStringLiteral("/real.txt"), "keep inside"));
  // Three links in the destination: a folder pointing outside, a file pointing outside, and a file
  // pointing at real.txt inside.
  ASSERT_TRUE(QFile::link(outside, Dest() + QStringLiteral("/linkdir")));
  ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target.txt"), Dest() + QStringLiteral("/victim.txt")));
  ASSERT_TRUE(QFile::link(Dest() + QStringLiteral("/real.txt"), Dest() + QStringLiteral("/inner.txt")));

  struct Case {
    const char* what;
    QByteArray name;
    ZipResult expected;
  };
  const Case cases[] = {
      {"into a folder linked outside", "linkdir/evil.txt", ZipResult::UnsafeEntry},
      {"over a file linked outside", "victim.txt", ZipResult::UnsafeEntry},
      // A link inside is replaced by the file, never written through.
      {"over a file linked inside", "inner.txt", ZipResult::Ok},
  };
  // The destination is not cleared between cases, so every link is still in place for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipReader reader;
    EXPECT_EQ(OpenAndExtract(Write(BuildArchive({Entry(c.name, "new")})), reader), c.expected)
        << reader.ErrorText().toStdString();
  }
  // The outside folder still holds only its original file with its original text.
  EXPECT_EQ(ReadTree(outside), (QMap<QString, QByteArray>{{QStringLiteral("target.txt"), "keep"}}));
  // real.txt keeps its text, so writing inner.txt did not go through the link; the link itself was
  // replaced by a regular file holding the new data.
  EXPECT_EQ(ReadFile(Dest() + QStringLiteral("/real.txt")), "keep inside");
  EXPECT_FALSE(QFileInfo(Dest() + QStringLiteral("/inner.txt")).isSymLink());
  EXPECT_EQ(ReadFile(Dest() + QStringLiteral("/inner.txt")), "new");
}

TEST_F(ZipFault, StopEndsTheExtractionAndRemovesThePartialFile) {
  // The large entries ensure that extraction needs more than one block, so a stop after the first
  // block lands in the middle of a file.
  const QList<Entry> entries{Entry("small.txt", "done first"),
                             Entry("big.txt", TextBytes(24 << 20, 4)),
                             Entry("big.bin", RandomBytes(9 << 20, 5)).Stored(),
                             // One block of archive data that inflates to many blocks.
                             Entry("zeros.bin", QByteArray(64 << 20, '\0'))};
  const QString archive = Write(BuildArchive(entries));
  // Starts at 1 to skip small.txt; each large entry gets its own fresh reader and stop flag.
  for (int index = 1; index < entries.size(); ++index) {
    const QString name = QString::fromLatin1(entries[index].name);
    SCOPED_TRACE(name.toStdString());
    QDir(Path(QStringLiteral("out"))).removeRecursively();
    ZipReader reader;
    ASSERT_EQ(reader.Open(archive), ZipResult::Ok);
    std::atomic<bool> stop{false};
    // The stop arrives once the first block has been read.
    const ZipResult r = reader.Extract(index, Dest(), stop, [&](qint64, qint64) { stop = true; });
    EXPECT_EQ(r, ZipResult::Cancelled);
    // Cancelled maps to its own extract code.
    EXPECT_EQ(ToExtractCode(r), kExtractCancelled);
    // Nothing remains, so the partly written file was removed.
    EXPECT_TRUE(ReadTree(Dest()).isEmpty());
  }

  // ExtractAll: the files finished before the stop stay.
  QDir(Path(QStringLiteral("out"))).removeRecursively();
  ZipReader reader;
  ASSERT_EQ(reader.Open(archive), ZipResult::Ok);
  std::atomic<bool> stop{false};
  // Once progress passes the first entry's packed size, small.txt is done and the next entry has
  // begun, so the stop lands inside big.txt.
  const qint64 smallPacked = reader.Entries()[0].packedSize;
  EXPECT_EQ(reader.ExtractAll(Dest(), stop,
                              [&](qint64 done, qint64) {
                                if (done > smallPacked) stop = true;
                              }),
            ZipResult::Cancelled);
  EXPECT_EQ(ReadTree(Dest()), (QMap<QString, QByteArray>{{QStringLiteral("small.txt"), "done first"}}));

  // Stopped before it starts: nothing written.
  QDir(Path(QStringLiteral("out"))).removeRecursively();
  // The stop flag is still true from the run above, so ExtractAll must return at once.
  EXPECT_EQ(reader.ExtractAll(Dest(), stop), ZipResult::Cancelled);
  EXPECT_TRUE(ReadTree(Dest()).isEmpty());
}

TEST_F(ZipFault, WriteErrorsAreReported) {
  // One file in a subfolder, so either the folder or the file can be blocked.
  const QString archive = Write(BuildArchive({Entry("dir/file.txt", "x")}));
  ZipReader reader;
  ASSERT_EQ(reader.Open(archive), ZipResult::Ok);
  // The stop flag stays false, so each failure below comes from the filesystem alone; the same
  // open reader serves all three calls.
  std::atomic<bool> stop{false};
  // The destination is a file.
  ASSERT_TRUE(WriteFile(Path(QStringLiteral("file-dest")), "x"));
  EXPECT_EQ(reader.ExtractAll(Path(QStringLiteral("file-dest")), stop), ZipResult::WriteError);
  // A folder stands where the file goes.
  ASSERT_TRUE(QDir().mkpath(Dest() + QStringLiteral("/dir/file.txt")));
  EXPECT_EQ(reader.ExtractAll(Dest(), stop), ZipResult::WriteError);
  // A file stands where the folder goes.
  QDir(Dest()).removeRecursively();
  ASSERT_TRUE(WriteFile(Dest() + QStringLiteral("/dir"), "x"));
  EXPECT_EQ(reader.ExtractAll(Dest(), stop), ZipResult::WriteError);
  // Write errors map to extract code 0, like data errors and unsafe entries.
  EXPECT_EQ(ToExtractCode(ZipResult::WriteError), 0);
}

}  // namespace

}  // namespace ZipFixtures
