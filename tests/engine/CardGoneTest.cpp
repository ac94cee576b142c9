// A card that goes away during the job, at each card stage: a folder-backed
// card whose folder is replaced by an empty one, and a real card whose mount
// leaves the volume table while its mount-point folder stays, empty, on the
// PC's disk. The job ends with the stage's error and the cause that the card
// was removed; nothing is written in the card's place, the owner's data stays
// on the card or in a kept backup, and the card is never reported finished.
// While a copy error's question is open the card is not held, and its
// retry goes on only on the job's own card.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CopyManagerTestSupport.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CopyManager.h"
#include "testing/JobSetup.h"

namespace {

using copytest::CopyJob;
using copytest::Message;
using copytest::Pattern;
using copytest::Read;
using copytest::Write;
using Step = CopyTestHooks::Step;

const QDateTime kPulledClock(QDate(2021, 3, 4), QTime(9, 8, 7));

// Where the job stands when the card goes away.
enum class At { kBackup, kFormat, kRestore, kCopyStart, kFileCopy };

struct Stage {
  const char* name;
  At at;
  int copyMode;
  int backupKind;  // and the restore kind
  int error;       // the error the job ends with
};

// The same stages for both kinds of card; a real card is never formatted in
// a test (that goes through the desktop's disk service).
const std::vector<Stage> kStages = {
    {"before the backup", At::kBackup, kCopyOverwrite, kBackupWithoutLine, kJobErrorBackup},
    {"before the format", At::kFormat, kCopyFormat, kBackupWithoutLine, kJobErrorFormat},
    {"before the restore", At::kRestore, kCopyOverwrite, kBackupWithoutLine, kJobErrorRestore},
    {"before the restore, after the format", At::kRestore, kCopyFormat, kBackupWithoutLine, kJobErrorRestore},
    {"before the version file that opens the copy", At::kCopyStart, kCopyOverwrite, kBackupNone, kJobErrorCopy},
    {"after a file's last block", At::kFileCopy, kCopyOverwrite, kBackupNone, kJobErrorCopy},
};

const QMap<QString, QByteArray>& OwnerFiles() {
  static const QMap<QString, QByteArray> files = {
      {QStringLiteral("notes.txt"), "the owner's notes"},
      {QStringLiteral("Photos/내 사진.jpg"), Pattern(300000, 21)},
      {QStringLiteral("Data/TraInfo/t1.dat"), Pattern(1000, 22)},
  };
  return files;
}

QStringList EntriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A card file system of its own mounted on a folder: a tmpfs, whose root
// has inode 1 as a FAT card's has, and which another one mounted after it on
// the same folder mostly shares its device number with. Detached when it
// goes. Needs the power to mount (root); Error() says why not.
class TmpfsCard {
 public:
  explicit TmpfsCard(const QString& folder) : m_folder(QFile::encodeName(folder)) {
    if (::mount("kv-test-card", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0) {
      m_error = errno;
    }
  }
  ~TmpfsCard() { Detach(); }
  TmpfsCard(const TmpfsCard&) = delete;
  TmpfsCard& operator=(const TmpfsCard&) = delete;

  bool Mounted() const { return m_error == 0 && !m_gone; }
  int Error() const { return m_error; }
  // Taken out as a safe removal does it: refused (EBUSY) while something on
  // the card is held open. 0 when unmounted.
  int Unmount() {
    if (!Mounted()) return 0;
    if (::umount2(m_folder.constData(), 0) != 0) return errno;
    m_gone = true;
    return 0;
  }
  // Gone whatever holds it (a pulled card).
  void Detach() {
    if (Mounted() && ::umount2(m_folder.constData(), MNT_DETACH) == 0) m_gone = true;
  }

 private:
  QByteArray m_folder;
  int m_error = 0;
  bool m_gone = false;
};

// A job on a card that holds the owner's files and an old package; the
// card can be pulled (its folder left bare where it was) and put back.
class CardGone : public ::testing::Test {
 protected:
  // mountCard, when given, puts a file system on the (empty) card folder
  // before the card is filled.
  void NewJob(const std::function<void(const QString& cardRoot)>& mountCard = {}) {
    job = std::make_unique<CopyJob>(kProductTypeUnit, false);
    if (mountCard) mountCard(job->cardRoot);
    job->manager.SetClock([] { return kPulledClock; });
    pulledFolder = job->base + QStringLiteral("/card-pulled");
    for (auto it = OwnerFiles().cbegin(); it != OwnerFiles().cend(); ++it) {
      ASSERT_TRUE(Write(job->CardPath(it.key()), it.value()));
    }
    Write(job->CardPath(QStringLiteral("Data/map.dat")), "old version");
    Write(job->CardPath(QStringLiteral("ROLO_TEST.ver")), "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nData|map.dat|5|0\r\n");
    job->AddFile(QStringLiteral("Data"), QStringLiteral("map.dat"), Pattern(20000, 23));
    job->AddFile(QStringLiteral("MAP"), QStringLiteral("new.map"), Pattern(9000, 24));
    job->product.m_nCopyTotal = 29000;
    job->product.m_nCopyCount = 2;
  }

  void MakeRealCard() { mountInfo = copytest::MakeRealCard(*job); }
  void WriteMountTable(bool cardMounted) { ASSERT_TRUE(copytest::WriteRealCardMount(*job, mountInfo, cardMounted)); }

  // The card goes: its files stay with it (in pulledFolder), an empty
  // folder is left where it was; a real card's mount leaves the table.
  void Pull() {
    EXPECT_TRUE(QDir().rename(job->cardRoot, pulledFolder));
    EXPECT_TRUE(QDir().mkdir(job->cardRoot));
    if (!mountInfo.isEmpty()) WriteMountTable(false);
  }
  void PutBack() {
    EXPECT_TRUE(QDir(job->cardRoot).removeRecursively());
    EXPECT_TRUE(QDir().rename(pulledFolder, job->cardRoot));
    if (!mountInfo.isEmpty()) WriteMountTable(true);
  }

  // Hooks that pull the card once, at the stage.
  CopyTestHooks PullAt(At at) {
    CopyTestHooks hooks;
    auto once = [this] {
      if (!pulled.exchange(true)) Pull();
    };
    const Step step = at == At::kBackup ? Step::kBackup : at == At::kFormat ? Step::kFormat : Step::kRestore;
    if (at != At::kFileCopy) {
      // (Without a restore to run, the copy's version file is the first
      // thing written after the restore step.)
      hooks.prepareStep = [once, step](Step s) {
        if (s == step) once();
        return CopyResult::kDone;
      };
      return hooks;
    }
    // The copy of the first package file: its data is on the card when the
    // card goes, before it is read back.
    auto target = std::make_shared<QString>();
    hooks.beforeCopy = [target](const QString&, const QString& dst) {
      *target = dst;
      return 0;
    };
    const QString card = job->cardRoot + u'/';
    hooks.afterBlock = [target, card, once](std::int64_t done, std::int64_t total) {
      if (done == total && target->startsWith(card)) once();
    };
    return hooks;
  }

  // The card goes at the seam between the card check before a write and
  // the write itself (the hook before a file's copy), on the way to target.
  // The version file's seam has a hook of its own.
  CopyTestHooks PullBeforeWriting(const QString& target) {
    CopyTestHooks hooks;
    if (target.endsWith(QLatin1String(".ver"))) {
      hooks.beforeVerFile = [this] {
        if (!pulled.exchange(true)) Pull();
      };
      return hooks;
    }
    hooks.beforeCopy = [this, target](const QString&, const QString& dst) {
      if (dst == target && !pulled.exchange(true)) Pull();
      return 0;
    };
    return hooks;
  }

  void Run(const Stage& stage, const std::optional<CopyTestHooks>& hooks = std::nullopt) {
    pulled = false;
    job->manager.SetTestHooks(hooks ? *hooks : PullAt(stage.at));
    job->owner.onJobError = [this](const Message& m) {
      if (m.w >= WPARAM(kJobErrorCopy) && m.w <= WPARAM(kJobErrorCopyCrc)) job->manager.AnswerCopyError(false);
    };
    job->product.m_bFormat = stage.copyMode == kCopyFormat ? 1 : 0;
    ASSERT_TRUE(job->Start(stage.copyMode, stage.backupKind, stage.backupKind));
    ASSERT_TRUE(job->Finish());
  }

  QList<BackupSet::Entry> Backups() const { return BackupSet::List(job->ProductFolder()); }

  void ExpectEndedAsRemoved(const Stage& stage) {
    EXPECT_TRUE(pulled.load());
    const std::vector<Message> errors = job->owner.Of(WM_JOB_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].w, WPARAM(stage.error));
    const QString cause = errors[0].payload.toString();
    EXPECT_TRUE(cause.contains(kCardRemovedText)) << cause.toStdString();
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 0);
    // Nothing went to the PC's disk in the card's place.
    EXPECT_EQ(EntriesOf(job->cardRoot), QStringList()) << "written where the card was";
    // Every owner file is still on the card or in a kept backup, and no
    // backup counts as back on a card.
    for (auto it = OwnerFiles().cbegin(); it != OwnerFiles().cend(); ++it) {
      bool kept = Read(pulledFolder + u'/' + it.key()) == it.value();
      for (const BackupSet::Entry& e : Backups()) {
        kept = kept || (e.manifest && QFileInfo::exists(e.folder + u'/' + it.key()) &&
                        Read(e.folder + u'/' + it.key()) == it.value());
      }
      EXPECT_TRUE(kept) << "lost: " << it.key().toStdString();
    }
    for (const BackupSet::Entry& e : Backups()) {
      ASSERT_TRUE(e.manifest.has_value());
      EXPECT_NE(e.manifest->state, BackupState::kRestored) << e.stamp.toStdString();
    }
  }

  std::unique_ptr<CopyJob> job;
  QString pulledFolder;
  QString mountInfo;  // a real card's mount table; empty for a folder-backed card
  std::atomic<bool> pulled{false};
};

// A folder-backed card whose folder is replaced by an empty one.
TEST_F(CardGone, FolderCardReplacedAtEachStageEndsTheJobAsRemoved) {
  for (const Stage& stage : kStages) {
    SCOPED_TRACE(stage.name);
    NewJob();
    Run(stage);
    ExpectEndedAsRemoved(stage);
  }
}

// A real card whose mount leaves the volume table; its mount-point folder
// stays behind, empty.
TEST_F(CardGone, RealCardGoneFromTheVolumeTableAtEachStageEndsTheJobAsRemoved) {
  for (const Stage& stage : kStages) {
    if (stage.copyMode == kCopyFormat) continue;
    SCOPED_TRACE(stage.name);
    NewJob();
    MakeRealCard();
    ASSERT_TRUE(job->volumes->Find(u'D').has_value());
    Run(stage);
    ExpectEndedAsRemoved(stage);
  }
}

// A folder card pulled while its format clears it, and another card put on
// the same folder: the clearing goes through the first card's handle and
// ends once another folder stands at the card's path. The other card loses
// nothing, not even the entries whose names the first card had, and the
// job ends as a card removed.
TEST_F(CardGone, AnotherCardOnTheFolderDuringTheFormatLosesNothing) {
  NewJob();
  const QMap<QString, QByteArray> other = {
      {QStringLiteral("notes.txt"), "the other card's notes"},
      {QStringLiteral("Photos/내 사진.jpg"), "the other card's photo"},
      {QStringLiteral("Data/TraInfo/t1.dat"), "the other card's traffic data"},
      {QStringLiteral("Data/map.dat"), "the other card's map"},
      {QStringLiteral("ROLO_TEST.ver"), "the other card's version file"},
      {QStringLiteral("Music/song.mp3"), "the other card's song"},
  };
  CopyTestHooks hooks;
  // After the first entry is gone: the card is pulled, the other one put
  // on its folder.
  hooks.formatProgress = [this, other](int percent) {
    if (percent <= 0 || percent >= 100 || pulled.exchange(true)) return;
    EXPECT_TRUE(QDir().rename(job->cardRoot, pulledFolder));
    for (auto it = other.cbegin(); it != other.cend(); ++it) EXPECT_TRUE(Write(job->CardPath(it.key()), it.value()));
  };
  const Stage stage{"the format", At::kFormat, kCopyFormat, kBackupWithoutLine, kJobErrorFormat};
  Run(stage, hooks);

  ASSERT_TRUE(pulled.load());
  const std::vector<Message> errors = job->owner.Of(WM_JOB_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].w, WPARAM(kJobErrorFormat));
  EXPECT_TRUE(errors[0].payload.toString().contains(kCardRemovedText)) << errors[0].payload.toString().toStdString();
  EXPECT_EQ(job->owner.Count(WM_FORMAT_DONE), 0);
  EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 0);
  for (auto it = other.cbegin(); it != other.cend(); ++it) {
    EXPECT_EQ(Read(job->CardPath(it.key())), it.value()) << "lost: " << it.key().toStdString();
  }
  EXPECT_EQ(EntriesOf(job->cardRoot),
            QStringList({QStringLiteral("Data"), QStringLiteral("Music"), QStringLiteral("notes.txt"),
                         QStringLiteral("Photos"), QStringLiteral("ROLO_TEST.ver")}));
  // The first card's own files are in its backup, kept for it.
  const QList<BackupSet::Entry> backups = Backups();
  ASSERT_EQ(backups.size(), 1);
  const BackupSet::Entry& kept = backups.first();
  ASSERT_TRUE(kept.manifest.has_value());
  EXPECT_EQ(kept.manifest->state, BackupState::kAtRisk);
  for (auto it = OwnerFiles().cbegin(); it != OwnerFiles().cend(); ++it) {
    EXPECT_EQ(Read(kept.folder + u'/' + it.key()), it.value()) << it.key().toStdString();
  }
}

// The same card back in its place: OK of the copy error goes on with the
// same file and the job finishes on the card.
TEST_F(CardGone, CopyGoesOnOnceTheSameCardIsBack) {
  NewJob();
  job->manager.SetTestHooks(PullAt(At::kFileCopy));
  job->owner.onJobError = [this](const Message&) {
    PutBack();
    job->manager.AnswerCopyError(true);
  };
  ASSERT_TRUE(job->Start(kCopyOverwrite, kBackupNone, kBackupNone));
  ASSERT_TRUE(job->Finish());

  const std::vector<Message> errors = job->owner.Of(WM_JOB_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].w, WPARAM(kJobErrorCopy));
  EXPECT_TRUE(errors[0].payload.toString().contains(kCardRemovedText));
  EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_FALSE(QFileInfo::exists(pulledFolder));
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("Data/map.dat"))), Pattern(20000, 23));
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("MAP/new.map"))), Pattern(9000, 24));
  EXPECT_EQ(job->CardComplete(), 1);
  for (auto it = OwnerFiles().cbegin(); it != OwnerFiles().cend(); ++it) {
    EXPECT_EQ(Read(job->CardPath(it.key())), it.value()) << it.key().toStdString();
  }
}

// While the copy-error question is open the card's folder is not held:
// the card can be taken out cleanly. OK tries the file again only on the
// job's card, checked whole again (the volume table and the card's
// identity), never by its folder's device and root inode alone: a card put
// in its place in the same reader has the same ones on FAT.
TEST_F(CardGone, CopyErrorQuestionHoldsNoCardAndItsRetryChecksTheCardWhole) {
  enum class During {
    kMountGone,   // a real card's mount leaves the table; its folder stays as it was
    kMountBack,   // it leaves and comes back
    kOtherCard,   // the mounted card is taken out and another mounted in its place
  };
  struct Case {
    const char* name;
    During during;
    bool completes;
  };
  const std::vector<Case> cases = {
      {"the real card's mount gone, its folder the same", During::kMountGone, false},
      {"the real card's mount gone and back", During::kMountBack, true},
      {"another card of the same look in the card's place", During::kOtherCard, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TmpfsCard> cardA;
    std::unique_ptr<TmpfsCard> cardB;
    if (c.during == During::kOtherCard) {
      NewJob([&cardA](const QString& root) { cardA = std::make_unique<TmpfsCard>(root); });
      if (!cardA->Mounted()) {
        std::printf("[ note     ] '%s' not run: no card can be mounted here (%s)\n", c.name,
                    std::strerror(cardA->Error()));
        continue;
      }
    } else {
      NewJob();
      MakeRealCard();
    }
    const QString mapTarget = job->CardPath(QStringLiteral("Data/map.dat"));
    auto failing = std::make_shared<std::atomic<bool>>(true);
    CopyTestHooks hooks;
    hooks.beforeCopy = [failing, mapTarget](const QString&, const QString& dst) {
      return failing->load() && dst == mapTarget ? EIO : 0;
    };
    job->manager.SetTestHooks(hooks);

    int asked = 0;
    int unmounted = -1;
    QMap<QString, QByteArray> cardAtRetry;
    job->owner.onJobError = [&](const Message&) {
      if (++asked > 1) {
        job->manager.AnswerCopyError(false);
        return;
      }
      switch (c.during) {
        case During::kMountGone: WriteMountTable(false); break;
        case During::kMountBack:
          WriteMountTable(false);
          WriteMountTable(true);
          break;
        case During::kOtherCard:
          unmounted = cardA->Unmount();
          cardA->Detach();
          cardB = std::make_unique<TmpfsCard>(job->cardRoot);
          EXPECT_TRUE(cardB->Mounted()) << std::strerror(cardB->Error());
          EXPECT_TRUE(Write(job->CardPath(QStringLiteral("card B.txt")), "the other card's own file"));
          break;
      }
      cardAtRetry = testing_support::ReadTree(job->cardRoot);
      failing->store(false);
      job->manager.AnswerCopyError(true);
    };
    ASSERT_TRUE(job->Start(kCopyOverwrite, kBackupNone, kBackupNone));
    ASSERT_TRUE(job->Finish());

    if (c.during == During::kOtherCard) {
      EXPECT_EQ(unmounted, 0) << "the card was kept busy while the question was open: " << std::strerror(unmounted);
    }
    const std::vector<Message> errors = job->owner.Of(WM_JOB_ERROR);
    if (c.completes) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
      EXPECT_EQ(Read(mapTarget), Pattern(20000, 23));
      EXPECT_EQ(job->CardComplete(), 1);
      continue;
    }
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].w, WPARAM(kJobErrorCopy));
    EXPECT_TRUE(errors[1].payload.toString().contains(kCardRemovedText)) << errors[1].payload.toString().toStdString();
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 0);
    EXPECT_EQ(testing_support::ReadTree(job->cardRoot), cardAtRetry) << "written after the question";
  }
}

// The card goes after the check that precedes a write and before the
// write: the write lands on the card's own file system or fails, never in
// the folder left bare where the card was.
TEST_F(CardGone, CardPulledBetweenTheCheckAndTheWriteGetsNothingWrittenBesideIt) {
  struct Case {
    const char* name;
    bool realCard;
    int copyMode;
    int backupKind;
    const char* target;  // the card file whose write the card leaves before
    int error;
  };
  const std::vector<Case> cases = {
      {"the restore's file at the root, folder card", false, kCopyFormat, kBackupWithoutLine, "notes.txt",
       kJobErrorRestore},
      {"a package file at the root, folder card", false, kCopyOverwrite, kBackupNone, "top.dat", kJobErrorCopy},
      {"a package file at the root, real card", true, kCopyOverwrite, kBackupNone, "top.dat", kJobErrorCopy},
      {"the version file, folder card", false, kCopyOverwrite, kBackupNone, "ROLO_TEST.ver", kJobErrorCopy},
      {"the version file, real card", true, kCopyOverwrite, kBackupNone, "ROLO_TEST.ver", kJobErrorCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewJob();
    job->AddFile(QString(), QStringLiteral("top.dat"), Pattern(5000, 25));
    job->product.m_nCopyTotal = 34000;
    job->product.m_nCopyCount = 3;
    if (c.realCard) MakeRealCard();
    const Stage stage{c.name, At::kFileCopy, c.copyMode, c.backupKind, c.error};
    Run(stage, PullBeforeWriting(job->CardPath(QString::fromUtf8(c.target))));
    ExpectEndedAsRemoved(stage);
  }
}

}  // namespace
