// One update job in a process of its own, for the kill test: it runs the
// job of a member's product on drive E (a folder-backed card) against the
// reference server the test started, and kills itself with SIGKILL at the
// stage it is given. The test checks that the next run completes.
//
//   e2e_killed_job host=<host setting> ca=<CA file> base=<folder>
//                  member=<id> brand=<brand> password=<password> product=<code>
//                  kill=<none|backup|format|restore|copy>
//
// The card is <base>/card, the data folder <base>/data/. Exit codes: 0 the
// job ended without reaching its stage (a failure for the test); 2 bad
// arguments; 3 the sign-in, product or drive could not be taken.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMap>
#include <atomic>
#include <cstdio>

#include "platform/VolumeTable.h"
#include "testing/EngineTimings.h"
#include "testing/JobDriver.h"
#include "testing/JobSetup.h"

namespace {

[[noreturn]] void KillSelf(const char* where) {
  std::fprintf(stderr, "killed at %s\n", where);
  std::fflush(stderr);
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

// The hooks that end the process at a stage of the card's preparation or
// copy. Each kills on the second file of its stage, so that the stage is
// half done.
CopyTestHooks KillHooks(const QString& stage, const QString& productFolder) {
  auto backups = std::make_shared<std::atomic<int>>(0);
  auto restores = std::make_shared<std::atomic<int>>(0);
  auto copies = std::make_shared<std::atomic<int>>(0);
  auto armed = std::make_shared<std::atomic<bool>>(false);
  CopyTestHooks hooks;
  hooks.beforeCopy = [=](const QString& source, const QString& target) {
    const bool toBackup = target.contains(QLatin1String("/Backup_"));
    const bool fromBackup = source.contains(QLatin1String("/Backup_"));
    if (stage == u"backup" && toBackup && backups->fetch_add(1) == 1) KillSelf("the backup");
    if (stage == u"restore" && fromBackup && restores->fetch_add(1) == 1) KillSelf("the restore");
    if (stage == u"copy" && !toBackup && !fromBackup && source.startsWith(productFolder)) {
      if (armed->load()) KillSelf("the copy");  // the file before had no block to write
      if (copies->fetch_add(1) == 1) armed->store(true);
    }
    return 0;
  };
  // The copy: the second file of the package is written but not yet
  // checked when the process ends.
  hooks.afterBlock = [=](std::int64_t, std::int64_t) {
    if (armed->load()) KillSelf("the copy");
  };
  hooks.formatProgress = [=](int percent) {
    if (stage == u"format" && percent > 0 && percent < 100) KillSelf("the format");
  };
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QMap<QString, QString> args;
  for (const QString& arg : app.arguments().mid(1)) {
    const qsizetype eq = arg.indexOf(u'=');
    if (eq <= 0) return 2;
    args.insert(arg.left(eq), arg.mid(eq + 1));
  }
  const QString base = args.value(QStringLiteral("base"));
  if (base.isEmpty() || args.value(QStringLiteral("host")).isEmpty()) return 2;

  JobDriverConfig config =
      testing_support::RefServerJobConfig(args.value(QStringLiteral("host")), args.value(QStringLiteral("ca")));
  config.dataPath = base + QStringLiteral("/data/");
  config.packageInfoPath = QStringLiteral(KV_TEST_SOURCE_DIR "/res/Info/PackageInfo.txt");
  VolumeTable volumes(testing_support::FolderDriveSources(
      base, QStringLiteral("E=") + base + QStringLiteral("/card:removable:total=2G:free=1G"), config.dataPath));
  config.volumes = &volumes;
  config.downloadTimings = testing_support::FastDownloadTimings();
  config.downloadTimings.partTries = 4;
  config.downloadTimings.unzipEndMs = 1000;
  config.copyTimings = testing_support::FastCopyTimings();
  config.freeSpace = [](const QString&, std::uint64_t* free) {
    *free = std::uint64_t{1} << 42;
    return true;
  };

  JobDriver driver(config);
  if (!driver.SignIn(args.value(QStringLiteral("member")), args.value(QStringLiteral("brand")),
                     args.value(QStringLiteral("password"))) ||
      driver.SelectProduct(args.value(QStringLiteral("product"))) == nullptr || !driver.SelectDrive(u'E')) {
    std::fprintf(stderr, "no job: %s\n", qPrintable(driver.MemberMessage()));
    return 3;
  }
  driver.Job().Copier().SetTestHooks(KillHooks(args.value(QStringLiteral("kill")), driver.ProductFolder()));
  const JobOutcome outcome = driver.Run(120000);
  std::fprintf(stderr, "the job ended (%s) without reaching its stage\n", JobResultName(outcome.result));
  return 0;
}
