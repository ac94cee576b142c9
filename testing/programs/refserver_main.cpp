// kv-refserver: runs the reference servers on 127.0.0.1 until SIGINT/SIGTERM.
//   kv-refserver [--root DIR] [--catalog-dir DIR | --no-catalog] [--rate-mib N]
// With --root, the files under DIR are served at "/". The sample catalogue
// (members, products, packages, pictures, version file) is generated into a
// temporary folder, or --catalog-dir, and served unless --no-catalog.
// --rate-mib N sends every body, all connections together, at no more than
// N MiB/s (a line to the internet, for benchmarks).
#include "testing/NoticeSites.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

void PrintUsage()
{
    std::fprintf(stderr, "usage: kv-refserver [--root DIR] [--catalog-dir DIR | --no-catalog] [--rate-mib N]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    QString root;
    QString catalogDir;
    bool withCatalog = true;
    double rateMib = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            root = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--catalog-dir") == 0 && i + 1 < argc) {
            catalogDir = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--rate-mib") == 0 && i + 1 < argc) {
            rateMib = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-catalog") == 0) {
            withCatalog = false;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return 0;
        } else {
            PrintUsage();
            return 2;
        }
    }
    if (!root.isEmpty() && !QFileInfo(root).isDir()) {
        std::fprintf(stderr, "kv-refserver: %s is not a folder\n", qPrintable(root));
        return 2;
    }

    // Every thread inherits this mask, so only sigwait() below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    RefServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "kv-refserver: %s\n", qPrintable(server.ErrorText()));
        return 1;
    }
    if (rateMib > 0) {
        server.SetRateLimit(static_cast<qint64>(rateMib * 1024 * 1024));
    }
    if (!root.isEmpty()) {
        server.ServeFolder(QStringLiteral("/"), QDir(root).absolutePath());
    }
    // The sample catalogue, generated for the ports the server listens on.
    QTemporaryDir catalogTemp;
    SampleCatalog catalog;
    // The brand catalogues also hold the units the card matching needs.
    catalog.SetMatchUnits(true);
    if (withCatalog) {
        if (catalogDir.isEmpty()) catalogDir = catalogTemp.path();
        if (!catalog.Install(server, catalogDir)) {
            std::fprintf(stderr, "kv-refserver: sample catalogue: %s\n", qPrintable(catalog.ErrorText()));
            return 1;
        }
    }

    // The brands' sites with their notice lists, one listener each.
    NoticeSitesServer noticeSites(server);
    const NoticeSites sites = noticeSites.Sites();

    std::printf("HTTP:         http://127.0.0.1:%d/\n", server.HttpPort());
    std::printf("HTTPS:        https://127.0.0.1:%d/\n", server.HttpsPort());
    std::printf("Host setting: %s\n", qPrintable(server.HostSetting()));
    std::printf("CA file:      %s\n", qPrintable(server.CaFile()));
    if (!root.isEmpty()) {
        std::printf("Serving:      %s\n", qPrintable(QDir(root).absolutePath()));
    }
    if (withCatalog) {
        std::printf("Catalogue:    %s\n", QDir(catalogDir).absolutePath().toUtf8().constData());
        std::printf("Members (id / password / brand / name):\n");
        for (const SampleMember& m : catalog.Members()) {
            std::printf("  %-10s  %-12s  %s  %s\n", m.id.toUtf8().constData(), m.password.toUtf8().constData(),
                        m.brand.toUtf8().constData(), m.name.toUtf8().constData());
        }
        std::printf("Guests (empty id and password) get the catalogue of OV, TV or CV.\n");
    }
    {
        // A profile that points the programs at these servers. The host
        // setting holds ';', which starts a comment in an INI file unless the
        // value is quoted.
        const QByteArray host = server.HostSetting().toUtf8();
        const QByteArray ca = server.CaFile().toUtf8();
        std::printf("To point the programs at these servers, use a profile folder of their own, e.g.\n"
                    "  export KV_CONFIG_DIR=/tmp/kv-profile\n"
                    "and put into \"$KV_CONFIG_DIR/Torvi Updater Plus.ini\":\n"
                    "  [Settings]\n"
                    "  IS_REINSTALLED=2\n"
                    "  MemberServer=\"%s\"\n"
                    "  UpdateHost=\"%s\"\n"
                    "  VersionHost=\"%s\"\n"
                    "  TelvHost=\"%s\"\n"
                    "  ExtraCaFile=\"%s\"\n",
                    host.constData(), host.constData(), host.constData(), host.constData(), ca.constData());
        // The brands' sites (the start pages' notice lists), one listener each.
        std::printf("  Brand1Site=\"%s\"\n"
                    "  Brand2Site=\"%s\"\n"
                    "  Brand3Site=\"%s\"\n",
                    qPrintable(sites.brand1), qPrintable(sites.brand2), qPrintable(sites.brand3));
    }
    std::printf("Press Ctrl+C to stop.\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::printf("Stopping.\n");
    server.Stop();
    return 0;
}
