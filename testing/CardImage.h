#pragma once
// A card with a real card file system for the tests: an exFAT image file,
// attached to a loop device and mounted through FUSE (mount.exfat-fuse) on
// a folder, so that a folder-backed drive on that folder behaves as a card
// does: names that differ only in case are one file, Unix modes do not
// stick, and the card fills up at its size.
//
// Mounting needs root, /dev/loop-control, /dev/fuse and the tools of
// exfatprogs and exfat-fuse (scripts/install-deps installs them); where one
// is missing Mount() fails with the reason, which tests print as their skip
// reason. The destructor always unmounts and detaches the loop device, also
// when the test failed, and deletes nothing else.
//
// Threads: one object is used by one thread (the test's).
#include <QString>

namespace testing_support {

class ExfatCard {
public:
    ExfatCard() = default;
    ~ExfatCard();
    ExfatCard(const ExfatCard&) = delete;
    ExfatCard& operator=(const ExfatCard&) = delete;

    // Why this machine cannot mount an image (empty when it can, as far as
    // can be told without trying).
    static QString WhyNotAvailable();

    // Makes an image of sizeMiB at imagePath (in the test's temporary
    // folder), formats it exFAT with the label, attaches it to a free loop
    // device and mounts it on mountPoint (an existing, empty folder).
    // False with ErrorText() set when any step fails; what was done is
    // undone.
    bool Mount(const QString& imagePath, const QString& mountPoint, int sizeMiB,
               const QString& label = QStringLiteral("CARD"));
    // Unmounts and detaches; true when nothing is left mounted or attached.
    bool Unmount();

    // Another card in the same reader. Pull unmounts the card and saves its
    // content to savePath; the loop device (the reader) stays attached.
    // Insert writes an image of the reader's size (MakeImage) onto the loop
    // device, as a card put in, and mounts it again on the same folder. False
    // with ErrorText() set when a step fails.
    bool Pull(const QString& savePath);
    bool Insert(const QString& imagePath);
    // Makes an exFAT image of sizeMiB that is in no reader.
    bool MakeImage(const QString& imagePath, int sizeMiB, const QString& label = QStringLiteral("CARD"));

    bool IsMounted() const { return !m_mountPoint.isEmpty(); }
    QString Device() const { return m_device; }
    QString MountPoint() const { return m_mountPoint; }
    QString ErrorText() const { return m_error; }
    // The mounted file system's type as the mount table gives it
    // ("fuseblk" for FUSE), empty when mountPoint is not a mount point.
    static QString MountedType(const QString& mountPoint);

private:
    bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr);
    bool MountDevice(const QString& mountPoint);
    bool UnmountOnly();
    bool CopyBytes(const QString& from, const QString& to);

    QString m_device;
    QString m_mountPoint;
    QString m_pulledFrom;  // the folder of a pulled card, while the reader is empty
    QString m_error;
};

}  // namespace testing_support
