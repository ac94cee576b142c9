// The disk service a real-device format talks to: UDisks2 over the system
// D-Bus. Each call takes the bus afresh, on the calling thread.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/linux/FormatShared.h"

namespace CardFormat::detail {

namespace {

// Bus names and interfaces of the UDisks2 service used by every call below.
const QString kUdisksService = QStringLiteral("org.freedesktop.UDisks2");
const QString kUdisksManager = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Turns a bus answer into a Reply. An error answer keeps its name, which FormatDevice checks for
// "NotMounted". Any other non-reply message counts as failed with a fixed text. A reply's first
// argument becomes value, as a string.
DiskService::Reply ReplyOf(const QDBusMessage& message) {
  DiskService::Reply reply;
  if (message.type() == QDBusMessage::ErrorMessage) {
    reply.errorName = message.errorName();
    reply.errorMessage = message.errorMessage();
    return reply;
  }
  reply.ok = message.type() == QDBusMessage::ReplyMessage;
  if (!reply.ok) reply.errorMessage = QStringLiteral("no answer from the disk service");
  if (reply.ok && !message.arguments().isEmpty()) reply.value = message.arguments().first().toString();
  return reply;
}

class UdisksService final : public DiskService {
 public:
  // Reports only whether the system bus connection is up; it does not check that UDisks2 is
  // running.
  bool Connected() override { return QDBusConnection::systemBus().isConnected(); }

  // Asks ResolveDevice first and accepts its answer only when exactly one object path comes back.
  // Otherwise it builds the path from the device's file name.
  QString BlockObject(const QString& device) override {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusInterface manager(kUdisksService, kUdisksManager, QStringLiteral("org.freedesktop.UDisks2.Manager"), bus);
    QVariantMap spec;
    spec.insert(QStringLiteral("path"), device);
    const QDBusMessage reply = manager.call(QStringLiteral("ResolveDevice"), spec, QVariantMap());
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
      QList<QDBusObjectPath> paths;
      arg >> paths;
      if (paths.size() == 1) return paths.first().path();
    }
    // Older services: the object is named after the kernel's device name.
    const QString name = QFileInfo(device).fileName();
    // Only letters, digits and underscore may form the object name. "/dev/sdb1" becomes
    // ".../block_devices/sdb1", while "/dev/mapper/a-b" is rejected with an empty result.
    static const QRegularExpression kPlain(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!kPlain.match(name).hasMatch()) return {};
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + name;
  }

  // Reads a property of the Block interface through Properties.Get. An invalid reply gives a null
  // QVariant, which callers see as false or an empty string.
  QVariant BlockProperty(const QString& object, const QString& name) override {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusInterface props(kUdisksService, object, kPropertiesInterface, bus);
    const QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), kBlockInterface, name);
    return reply.isValid() ? reply.value().variant() : QVariant();
  }

  Reply Unmount(const QString& object, int timeoutMs) override {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusInterface filesystem(kUdisksService, object, kFilesystemInterface, bus);
    // The caller's timeout bounds this one call.
    filesystem.setTimeout(timeoutMs);
    return ReplyOf(filesystem.call(QStringLiteral("Unmount"), QVariantMap()));
  }

  Reply Format(const QString& object, const QString& type, const QString& label, int timeoutMs) override {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusInterface block(kUdisksService, object, kBlockInterface, bus);
    block.setTimeout(timeoutMs);
    QVariantMap options;
    // The label option is sent only when one is given, so an empty label leaves the choice to the
    // service.
    if (!label.isEmpty()) options.insert(QStringLiteral("label"), label);
    return ReplyOf(block.call(QStringLiteral("Format"), type, options));
  }

  Reply Mount(const QString& object, int timeoutMs) override {
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusInterface filesystem(kUdisksService, object, kFilesystemInterface, bus);
    filesystem.setTimeout(timeoutMs);
    return ReplyOf(filesystem.call(QStringLiteral("Mount"), QVariantMap()));
  }
};

}  // namespace

// Each call returns a new instance; the service keeps no state between calls.
std::shared_ptr<DiskService> MakeUdisksService() { return std::make_shared<UdisksService>(); }

}  // namespace CardFormat::detail
