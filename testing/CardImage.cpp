/*
 * Gives tests a real exFAT card. Mount makes an image file, formats it, attaches it to a loop
 * device and mounts it through FUSE, running each tool under a time limit. The loop device, the
 * mount point and the folder the card was pulled from are the shared state. Pull and Insert swap
 * the card's bytes while keeping the device, and Unmount, which the destructor also calls,
 * unmounts and detaches it.
 */
#include "testing/CardImage.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/VolumeTable.h"

namespace testing_support {

namespace {

// Two minutes, applied separately to starting and to finishing each tool.
constexpr int kToolTimeoutMs = 120000;

QString FindTool(const QString& name) {
    // The tools live in sbin, which a non-login shell may leave out.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

}  // namespace

ExfatCard::~ExfatCard() {
    Unmount();
}

QString ExfatCard::WhyNotAvailable() {
    // The checks run in order and the first unmet need is returned; an empty string means a mount
    // can be tried.
    if (::geteuid() != 0) return QStringLiteral("mounting a card image needs root");
    if (!QFileInfo::exists(QStringLiteral("/dev/loop-control"))) return QStringLiteral("no /dev/loop-control");
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) return QStringLiteral("no /dev/fuse");
    for (const char* tool : {"mkfs.exfat", "losetup", "mount.exfat-fuse", "umount"}) {
        if (FindTool(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QString::fromLatin1(tool));
    }
    return QString();
}

QString ExfatCard::MountedType(const QString& mountPoint) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return QString();
    // canonicalFilePath resolves links so the path compares with the form the table uses; it is
    // empty for a folder that does not exist.
    const QString wanted = QFileInfo(mountPoint).canonicalFilePath();
    QString type;
    for (const MountEntry& entry : VolumeParse::ParseMountInfo(table.readAll())) {
        if (entry.mountPoint == wanted) type = entry.fileSystem;  // the last mount on it wins
    }
    return type;
}

bool ExfatCard::Run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    // Merging the channels puts the tool's error text into the output that failure messages quote.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(FindTool(program), arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        m_error = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    if (!process.waitForFinished(kToolTimeoutMs)) {
        // After a time-out the tool is killed and waited for again before the failure is reported.
        process.kill();
        process.waitForFinished();
        m_error = program + QStringLiteral(" did not end");
        return false;
    }
    const QString said = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (output != nullptr) *output = said;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QStringLiteral(" ") + arguments.join(u' ') + QStringLiteral(" failed (") +
                  QString::number(process.exitCode()) + QStringLiteral("): ") + said;
        return false;
    }
    return true;
}

bool ExfatCard::MakeImage(const QString& imagePath, int sizeMiB, const QString& label) {
    {
        QFile image(imagePath);
        if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(qint64(sizeMiB) << 20)) {
            m_error = QStringLiteral("cannot make the image ") + imagePath + QStringLiteral(": ") + image.errorString();
            return false;
        }
    }
    return Run(QStringLiteral("mkfs.exfat"), {QStringLiteral("-L"), label, imagePath});
}

bool ExfatCard::Mount(const QString& imagePath, const QString& mountPoint, int sizeMiB, const QString& label) {
    m_error = WhyNotAvailable();
    // A reason from WhyNotAvailable is kept, but a card already mounted or a device still held
    // replaces it with "already mounted".
    if (!m_error.isEmpty() || IsMounted() || !m_device.isEmpty()) {
        if (IsMounted() || !m_device.isEmpty()) m_error = QStringLiteral("already mounted");
        return false;
    }
    if (!MakeImage(imagePath, sizeMiB, label)) return false;
    QString device;
    if (!Run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), imagePath}, &device))
        return false;
    // Only the last output line is taken, since the merged channels may put other text before the
    // device name.
    m_device = device.section(u'\n', -1).trimmed();
    if (!m_device.startsWith(QStringLiteral("/dev/loop"))) {
        m_error = QStringLiteral("losetup named no loop device: ") + device;
        m_device.clear();
        return false;
    }
    if (!MountDevice(mountPoint)) {
        // The first error is saved because Unmount's own tool runs could overwrite it while the
        // loop device is given back.
        const QString why = m_error;
        Unmount();
        m_error = why;
        return false;
    }
    return true;
}

bool ExfatCard::MountDevice(const QString& mountPoint) {
    if (!Run(QStringLiteral("mount.exfat-fuse"), {m_device, mountPoint})) return false;
    // The mount point is set before the check so that UnmountOnly knows what to unmount when the
    // mount table lacks it.
    m_mountPoint = mountPoint;
    if (MountedType(mountPoint).isEmpty()) {
        m_error = QStringLiteral("the mount does not show in the mount table");
        UnmountOnly();
        return false;
    }
    return true;
}

bool ExfatCard::CopyBytes(const QString& from, const QString& to) {
    QFile in(from);
    QFile out(to);
    // A device is written in place (never truncated); a file is made anew.
    const bool toDevice = to.startsWith(QStringLiteral("/dev/"));
    if (!in.open(QIODevice::ReadOnly) ||
        !out.open(toDevice ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot copy %1 to %2: %3 %4").arg(from, to, in.errorString(), out.errorString());
        return false;
    }
    QByteArray block;
    // Copies in 1 MiB blocks until a read returns nothing. Calling fsync after flush puts the
    // bytes on the device or disk before the card is mounted again.
    while (!(block = in.read(1 << 20)).isEmpty()) {
        if (out.write(block) != block.size()) {
            m_error = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
            return false;
        }
    }
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        m_error = QStringLiteral("cannot flush %1").arg(to);
        return false;
    }
    return true;
}

bool ExfatCard::Pull(const QString& savePath) {
    if (!IsMounted()) {
        m_error = QStringLiteral("no card in the reader");
        return false;
    }
    // The folder is kept before UnmountOnly clears it. The device stays attached, so Insert can
    // write a new image to it and remount at this folder.
    const QString folder = m_mountPoint;
    if (!UnmountOnly()) return false;
    m_pulledFrom = folder;
    return CopyBytes(m_device, savePath);
}

bool ExfatCard::Insert(const QString& imagePath) {
    if (IsMounted() || m_device.isEmpty() || m_pulledFrom.isEmpty()) {
        m_error = QStringLiteral("the reader is not empty, or there is none");
        return false;
    }
    // m_pulledFrom is cleared only on success, so a failed Insert can be tried again.
    if (!CopyBytes(imagePath, m_device) || !MountDevice(m_pulledFrom)) return false;
    m_pulledFrom.clear();
    return true;
}

bool ExfatCard::UnmountOnly() {
    if (m_mountPoint.isEmpty()) return true;
    // A file still open on the card (a process that was just killed) keeps
    // it busy for a moment: a few tries, then a lazy unmount so that the
    // loop device can always be given back.
    bool done = false;
    // Up to 20 tries 100 ms apart, about two seconds of waiting. The mount point is forgotten even
    // when the lazy unmount also fails.
    for (int i = 0; i < 20 && !done; ++i) {
        done = Run(QStringLiteral("umount"), {m_mountPoint});
        if (!done) QThread::msleep(100);
    }
    if (!done) done = Run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
    m_mountPoint.clear();
    return done;
}

bool ExfatCard::Unmount() {
    // The loop device is detached with the same retries and forgotten either way. The result is
    // true only when both the unmount and the detach succeeded.
    bool clean = UnmountOnly();
    m_pulledFrom.clear();
    if (!m_device.isEmpty()) {
        bool done = false;
        for (int i = 0; i < 20 && !done; ++i) {
            done = Run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
            if (!done) QThread::msleep(100);
        }
        clean = clean && done;
        m_device.clear();
    }
    return clean;
}

}  // namespace testing_support
