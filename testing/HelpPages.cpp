#include "testing/HelpPages.h"

#include "testing/RefServer.h"

QStringList HelpPagePaths()
{
    return {QStringLiteral("/Cproduct/popup/qrd/start_guide.mms"), QStringLiteral("/Cproduct/popup/qrd/model_software.mms"),
            QStringLiteral("/Cproduct/popup/qrd/usbdvd.mms"), QStringLiteral("/Cproduct/popup/qrd/install_guide.mms"),
            QStringLiteral("/Cproduct/popup/qrd/update_guide.mms")};
}

void ServeHelpPages(RefServer& server)
{
    for (const QString& path : HelpPagePaths()) {
        const QString name = path.section(QLatin1Char('/'), -1);
        server.Route("GET", path, [name](const RecordedRequest&, Reply& reply) {
            const QString page = QStringLiteral(
                "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                "<body><h1>도움말</h1><p>%1 (sample page of the reference help host)</p>"
                "<p id=\"nav1\">nav1</p><p id=\"nav2\">nav2</p><p id=\"nav3\">nav3</p></body></html>")
                .arg(name);
            reply.SetBody(page.toUtf8(), "text/html; charset=utf-8");
        }, server.HttpPort());
    }
}
