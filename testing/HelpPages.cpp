/*
 * Serves a fixed table of sample help pages. Each entry's path becomes a route, its title goes
 * into the page head, and its body follows a shared heading and style. HelpPagePaths and
 * HelpPageTitle read the same table in the same order, so the paths and titles a test expects
 * match what ServeHelpPages registers. ServeHelpPages builds each page once and registers it on
 * the server's plain-HTTP port, so the server must already be started.
 */
#include "testing/HelpPages.h"

#include <QList>

#include "testing/RefServer.h"

namespace {

// One sample page: its title and the body after the common heading.
struct SampleHelpPage {
    // The route, and also the key that HelpPageTitle looks up; it is ASCII.
    const char* path;
    // UTF-8 text, used both in the page's title tag and as HelpPageTitle's result.
    const char* title;
    // Raw HTML that is inserted as it stands after the common h1 heading.
    const char* body;
};

// The brand sections of the pages that the popups open at a brand's
// fragment ("#nav3" brand 1, "#nav2" brand 2, "#nav1" brand 3).
#define KV_HELP_BRANDS(ov, tv, cv)                                                    \
    "<h3 id=\"nav1\">코르발레 차량</h3><p>" cv "</p>"                                 \
    "<h3 id=\"nav2\">타보 차량</h3><p>" tv "</p>"                                     \
    "<h3 id=\"nav3\">오르반 차량</h3><p>" ov "</p>"

// The order of the entries is the order HelpPagePaths returns; adding an entry adds a route and a
// path.
const SampleHelpPage kSampleHelpPages[] = {
    {"/Cproduct/popup/qrd/start_guide.mms", "시작 가이드 (샘플)",
     "<h2>시작 가이드</h2>"
     "<ol><li>회원은 브랜드 탭에서 아이디와 비밀번호로 로그인합니다. 비회원은 비회원 탭에서 차량을 찾습니다.</li>"
     "<li>업데이트할 차량을 고르고 다음을 누릅니다.</li>"
     "<li>새 지도 저장 위치(하드디스크, SD카드 또는 USB메모리)를 고르고 START를 누릅니다.</li>"
     "<li>완료 화면이 나오면 카드를 꺼내 내비게이션에 꽂습니다.</li></ol>"},
    {"/Cproduct/popup/qrd/model_software.mms", "모델별 소프트웨어 안내 (샘플)",
     "<h2>모델별 소프트웨어 안내</h2><p>차량 모델마다 업데이트되는 파일이 다릅니다.</p>" KV_HELP_BRANDS(
         "지도와 내비게이션 프로그램을 SD카드 한 장으로 함께 업데이트합니다.",
         "지도 데이터와 소프트웨어를 따로 받아 차례로 설치합니다.",
         "3D 지도와 테마 파일을 SD카드로 업데이트합니다.")},
    {"/Cproduct/popup/qrd/usbdvd.mms", "USB / DVD 설치 안내 (샘플)",
     "<h2>USB / DVD 설치 안내</h2>"
     "<ul><li>USB메모리는 16GB 이상을 권장하며, 업데이트 전에 포맷됩니다.</li>"
     "<li>DVD로 설치하는 차량은 하드디스크에 받은 뒤 지도 데이터를 DVD에 기록합니다.</li>"
     "<li>기록하는 동안 PC의 절전 모드를 꺼 두십시오.</li></ul>"},
    {"/Cproduct/popup/qrd/install_guide.mms", "설치 가이드 (샘플)",
     "<h2>설치 가이드</h2><p>업데이트를 마친 카드를 내비게이션에 설치하는 방법입니다.</p>" KV_HELP_BRANDS(
         "시동을 켠 상태에서 카드를 꽂으면 업데이트 화면이 자동으로 나타납니다.",
         "설정 메뉴의 시스템 업데이트를 누른 뒤 화면의 안내를 따릅니다.",
         "카드를 꽂고 내비게이션을 다시 켜면 설치가 시작됩니다.")},
    {"/Cproduct/popup/qrd/update_guide.mms", "업데이트 가이드 (샘플)",
     "<h2>업데이트 가이드</h2>"
     "<h3 id=\"ug04\">저장 위치와 옵션</h3>"
     "<p>새 지도를 저장할 곳을 고릅니다. SD카드나 USB메모리를 고르면 포맷이 권장 사항으로 선택되며, "
     "카드에 있는 개인 데이터는 업데이트 전에 백업되었다가 다시 복사됩니다.</p>"
     "<p>이미 최신 지도가 있으면 다시 업데이트할지 묻습니다.</p>"},
};

#undef KV_HELP_BRANDS

}  // namespace

QStringList HelpPagePaths()
{
    QStringList paths;
    for (const SampleHelpPage& page : kSampleHelpPages) paths << QString::fromUtf8(page.path);
    return paths;
}

QString HelpPageTitle(const QString& path)
{
    // A plain comparison against the ASCII path, so a path that differs only in case or in a
    // trailing slash finds no title.
    for (const SampleHelpPage& page : kSampleHelpPages)
        if (path == QLatin1String(page.path)) return QString::fromUtf8(page.title);
    // Any path that is not in the table gives an empty title.
    return {};
}

void ServeHelpPages(RefServer& server)
{
    for (const SampleHelpPage& page : kSampleHelpPages) {
        // The title and body bytes go into the HTML without escaping; the page is built once here,
        // not on each request.
        const QByteArray html =
            QByteArrayLiteral("<!DOCTYPE html><html lang=\"ko\"><head><meta charset=\"utf-8\"><title>") + page.title +
            QByteArrayLiteral("</title><style>body{margin:12px 20px;font-family:'나눔고딕','NanumGothic',sans-serif;"
                              "font-size:14px;line-height:1.6;color:#333}h1{font-size:22px}h2{font-size:18px}"
                              "h3{font-size:15px;margin-bottom:4px}.sample{color:#888;font-size:12px}</style>"
                              "</head><body><h1>도움말</h1>") +
            page.body +
            QByteArrayLiteral("<p class=\"sample\">이 페이지는 데모용 예시 도움말입니다.</p></body></html>");
        // Each handler captures its own copy of the page; the charset in the content type matches
        // the meta tag in the page.
        server.Route("GET", QString::fromUtf8(page.path), [html](const RecordedRequest&, Reply& reply) {
            reply.SetBody(html, "text/html; charset=utf-8");
        }, server.HttpPort());
    }
}
