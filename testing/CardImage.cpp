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
    const QString wanted = QFileInfo(mountPoint).canonicalFilePath();
    QString type;
    for (const MountEntry& entry : VolumeParse::ParseMountInfo(table.readAll())) {
        if (entry.mountPoint == wanted) type = entry.fileSystem;  // the last mount on it wins
    }
    return type;
}

bool ExfatCard::Run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(FindTool(program), arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        m_error = program + QStringLiteral(": ") + process.errorString();
        return false;
    }
    if (!process.waitForFinished(kToolTimeoutMs)) {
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

bool ExfatCard::Mount(const QString& imagePath, const QString& mountPoint, int sizeMiB, const QString& label) {
    m_error = WhyNotAvailable();
    if (!m_error.isEmpty() || IsMounted()) {
        if (IsMounted()) m_error = QStringLiteral("already mounted");
        return false;
    }
    {
        QFile image(imagePath);
        if (!image.open(QIODevice::WriteOnly | QIODevice::Truncate) || !image.resize(qint64(sizeMiB) << 20)) {
            m_error = QStringLiteral("cannot make the image ") + imagePath + QStringLiteral(": ") + image.errorString();
            return false;
        }
    }
    if (!Run(QStringLiteral("mkfs.exfat"), {QStringLiteral("-L"), label, imagePath})) return false;
    QString device;
    if (!Run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), imagePath}, &device))
        return false;
    m_device = device.section(u'\n', -1).trimmed();
    if (!m_device.startsWith(QStringLiteral("/dev/loop"))) {
        m_error = QStringLiteral("losetup named no loop device: ") + device;
        m_device.clear();
        return false;
    }
    if (!Run(QStringLiteral("mount.exfat-fuse"), {m_device, mountPoint})) {
        const QString why = m_error;
        Unmount();
        m_error = why;
        return false;
    }
    m_mountPoint = mountPoint;
    if (MountedType(mountPoint).isEmpty()) {
        m_error = QStringLiteral("the mount does not show in the mount table");
        Unmount();
        return false;
    }
    return true;
}

bool ExfatCard::Unmount() {
    bool clean = true;
    if (!m_mountPoint.isEmpty()) {
        // A file still open on the card (a process that was just killed)
        // keeps it busy for a moment: a few tries, then a lazy unmount so
        // that the loop device is always given back.
        bool done = false;
        for (int i = 0; i < 20 && !done; ++i) {
            done = Run(QStringLiteral("umount"), {m_mountPoint});
            if (!done) QThread::msleep(100);
        }
        if (!done) done = Run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
        clean = clean && done;
        m_mountPoint.clear();
    }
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
