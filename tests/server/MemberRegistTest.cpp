// The member registration check against scripted loopback servers: member
// kinds, every result of the reply, malformed replies, unit fields, pictures
// and the stop flag.
#include "server/MemberRegist.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/UtilManager.h"
#include "common/WebPost.h"
#include "platform/Event.h"
#include "platform/TextCodec.h"
#include "testing/RefServer.h"

namespace {

const QByteArray kPng("\x89PNG\r\n\x1a\nfake picture", 20);

// The fields of one reply; lists are joined with "|*|".
struct ScriptReply {
  QString header = QStringLiteral("200|홍길동|갱신할 수 없는 단말입니다.");
  QStringList records;
  QString option = QStringLiteral("회원 옵션$1");
  QString field5;  // when set, replaces the models list (a user key)
  QString infBase;
  QStringList models, pictures, unitModels, infos, navis, codes, media, platforms;
  QString pictureFolder, naviFolder;

  QString Text() const {
    QStringList h{header};
    h << records;
    const QString list = QStringLiteral("|*|");
    return QStringList{QStringLiteral("0"), h.join(u'|'), option, QStringLiteral("3"), infBase,
                       field5.isNull() ? models.join(list) : field5, pictures.join(list), pictureFolder,
                       unitModels.join(list), infos.join(list), navis.join(list), naviFolder, codes.join(list),
                       media.join(list), platforms.join(list)}
        .join(QStringLiteral("#!#"));
  }
};

class MemberRegistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.Start()) << m_server.ErrorText().toStdString();
    ASSERT_TRUE(m_dir.isValid());
    m_folder = m_dir.filePath("Product") + "/";
    m_settings.memberServer = m_server.HostSetting();
    m_settings.updateHost = m_server.HostSetting();
    m_settings.extraCaFile = m_server.CaFile();
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.HttpPort());

    m_server.Route("GET", kMemberCheckPath, [this](const RecordedRequest& r, Reply& reply) {
      std::lock_guard lock(m_mutex);
      reply.SetBody(TextCodec::ToCp949(m_replies.value(TextCodec::FromCp949(r.Param("D2")))), "text/plain");
    }, m_server.HttpsPort());
    // Answered on both listeners: the tests check which one the check used.
    m_server.Route("GET", kLineCheckPath, [this](const RecordedRequest&, Reply& reply) {
      std::lock_guard lock(m_mutex);
      reply.SetBody(TextCodec::ToCp949(m_lineReply), "text/plain");
    });
    m_server.Route("GET", QRegularExpression("/inf/.*"), [this](const RecordedRequest& r, Reply& reply) {
      std::function<void()> hook;
      {
        std::lock_guard lock(m_mutex);
        hook = m_pictureHooks.value(r.PathText());
      }
      if (hook) hook();
      reply.SetBody("PACKAGE_TYPE = \"rolo_v5\"\r\n[FILE_1]\r\nAG_FILENAME = \"f.bin\"\r\nAG_FILESIZE = \"10\"\r\n#\r\n",
                    "text/plain");
    });
    m_server.Route("GET", QRegularExpression("/img/.*"), [this](const RecordedRequest& r, Reply& reply) {
      std::function<void()> hook;
      {
        std::lock_guard lock(m_mutex);
        hook = m_pictureHooks.value(r.PathText());
      }
      if (hook) hook();
      if (r.PathText().contains("missing")) {
        reply.status = 404;
        return;
      }
      reply.SetBody(kPng, "image/png");
    });
  }

  // A reply with n plain units "P<i>.inf$1" and their lists.
  ScriptReply Units(int n, QChar kind = u'O') {
    ScriptReply s;
    s.infBase = m_base + "/inf";
    s.pictureFolder = m_base + "/img";
    s.naviFolder = m_base + "/img/navi";
    for (int i = 0; i < n; ++i) {
      s.records << QStringLiteral("P%1.inf$1").arg(i);
      s.models << QStringLiteral("%1Model%2$MC%2|차량%2|%2").arg(i == 0 ? QString(kind) : QString()).arg(i);
      s.pictures << QStringLiteral("p%1.png").arg(i);
      s.navis << QStringLiteral("n%1.png").arg(i);
      s.unitModels << QStringLiteral("UM%1").arg(i);
      s.infos << QStringLiteral("a%1|b|c|d").arg(i);
      s.codes << QStringLiteral("UC.KOR.%1").arg(i);
      s.media << QStringLiteral("SD카드");
      s.platforms << QStringLiteral("%1").arg(i + 1);
    }
    return s;
  }

  void Script(const QString& brand, const QString& reply) {
    std::lock_guard lock(m_mutex);
    m_replies[brand] = reply;
  }
  void LineReply(const QString& reply) {
    std::lock_guard lock(m_mutex);
    m_lineReply = reply;
  }

  BOOL Check(const QString& id, const QString& brand, const QString& password = QStringLiteral("pw!1")) {
    m_serverReply.clear();
    return CheckMemberRegist(&m_info, nullptr, &m_list, &m_extras, id, brand, password, m_folder, &m_serverReply,
                             m_settings);
  }

  int CountRequests(const QString& path, const QByteArray& d2 = {}) const {
    int n = 0;
    for (const RecordedRequest& r : m_server.Requests()) {
      if (r.PathText() == path && (d2.isEmpty() || r.Param("D2") == d2)) ++n;
    }
    return n;
  }

  std::vector<const ProductRecord*> Records() const {
    std::vector<const ProductRecord*> out;
    for (const ProductRecord& r : m_list) out.push_back(&r);
    return out;
  }

  RefServer m_server;
  QTemporaryDir m_dir;
  QString m_folder;
  QString m_base;
  ServerSettings m_settings;
  std::mutex m_mutex;
  QMap<QString, QString> m_replies;  // by D2
  QString m_lineReply;
  QMap<QString, std::function<void()>> m_pictureHooks;
  MemberInfo m_info;
  ProductList m_list;
  std::list<PackageExtraEntry> m_extras;
  QStringList m_serverReply;
};

// The member kind (first letter of field 5) decides where the units come from.
TEST_F(MemberRegistTest, MemberKinds) {
  struct Case {
    const char* userKey;      // field 5 of the first reply; "" = the models list
    const char* brand;
    const char* brandCheck;   // D2 of a second request, "" = none
    bool secondAnswers;
    bool lineCheck;
    const char* lineReply;
    BOOL result;
    int code;
    QString message;
    int records;  // records from the first reply (1) or the second (2)
  } cases[] = {
      {"", "OV", "", false, false, "", TRUE, 200, "", 1},
      {"o-key", "ov", "", false, false, "", TRUE, 200, "", 1},
      {"O-key", "CV", "OV", true, false, "", TRUE, 200, "", 2},
      {"O-key", "CV", "OV", false, false, "", FALSE, -1, kMsgNoUnitList, 0},
      {"t-key", "OV", "TV", true, false, "", TRUE, 200, "", 2},
      {"T-key", "tv", "", false, false, "", TRUE, 200, "", 1},
      {"R-key", "CV", "", false, true, "200", TRUE, 200, "", 1},
      {"R-key", "CV", "", false, true, "", FALSE, -1, kMsgNoUnitList, 0},
      {"D-key", "OV", "", false, false, "", FALSE, -1, kMsgNoUnitList, 0},
      {"M", "OV", "", false, false, "", FALSE, -1, kMsgNoUnitList, 0},
      {"X", "OV", "", false, false, "", FALSE, -1, kMsgNoMember, 0},
      {"7abc", "OV", "", false, false, "", FALSE, -1, kMsgBadMember, 0},
      {"\r\n", "OV", "", false, false, "", FALSE, -1, kMsgBadMember, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.userKey) + " / " + c.brand);
    m_server.ClearLog();
    m_list.clear();
    m_info.m_nResult = 0;
    m_info.m_strMessage.clear();
    ScriptReply first = Units(1);
    if (*c.userKey != 0) first.field5 = c.userKey;
    ScriptReply second = Units(2, u'T');
    second.field5 = QString();
    m_replies.clear();
    Script(c.brand, first.Text());
    if (*c.brandCheck != 0) Script(c.brandCheck, c.secondAnswers ? second.Text() : QString());
    LineReply(c.lineReply);
    EXPECT_EQ(Check("member", c.brand), c.result);
    EXPECT_EQ(m_info.m_nResult, c.code);
    EXPECT_EQ(m_info.GetResultMessage(), c.message);
    EXPECT_EQ(int(m_list.size()), c.records);
    EXPECT_EQ(CountRequests(kMemberCheckPath), *c.brandCheck != 0 ? 2 : 1);
    EXPECT_EQ(CountRequests(kLineCheckPath), c.lineCheck ? 1 : 0);
    if (*c.brandCheck != 0) {
      EXPECT_EQ(CountRequests(kMemberCheckPath, c.brandCheck), 1);
    }
    EXPECT_EQ(m_info.m_strUserKey, *c.userKey != 0 ? QString(c.userKey).remove("\r\n") : first.models.join("|*|"));
  }
}

// Kind 'R': the line check must answer, the units come from the first reply.
TEST_F(MemberRegistTest, LineCheckKeepsTheFirstReplysUnits) {
  ScriptReply first = Units(2, u'R');
  Script("CV", first.Text());
  LineReply("OK");
  ASSERT_TRUE(Check("member", "CV", "비밀 번호"));
  EXPECT_EQ(m_list.size(), 2u);
  const auto line = m_server.WaitForRequest([](const RecordedRequest& r) { return r.PathText() == kLineCheckPath; }, 0);
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->tls);
  EXPECT_EQ(line->Param("D1"), "member");
  EXPECT_EQ(line->Param("D2"), "CV");
  EXPECT_EQ(TextCodec::FromCp949(line->Param("D3")), "비밀 번호");
  const auto check = m_server.WaitForRequest([](const RecordedRequest& r) { return r.PathText() == kMemberCheckPath; }, 0);
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->tls);
  // The password goes only where the check sends it.
  for (const RecordedRequest& r : m_server.Requests()) {
    if (r.PathText() == kLineCheckPath || r.PathText() == kMemberCheckPath) continue;
    EXPECT_FALSE(r.HasParam("D3")) << r.target.constData();
    EXPECT_FALSE(r.target.contains("%BA%F1")) << r.target.constData();  // "비" in windows-949
  }
}

// The line check carries the password: over TLS unless the settings ask
// for plain HTTP, and never retried the other way when it fails.
TEST_F(MemberRegistTest, LineCheckGoesOverTlsUnlessPlainHttpIsAsked) {
  struct Case {
    const char* name;
    bool plainHttp;
    bool serverAnswers;
    BOOL result;
    bool tls;
  };
  const Case cases[] = {
      {"default", false, true, TRUE, true},
      {"plain asked", true, true, TRUE, false},
      {"tls refused", false, false, FALSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.ClearLog();
    m_list.clear();
    m_info.m_strMessage.clear();
    m_settings.lineCheckPlainHttp = c.plainHttp;
    if (!c.serverAnswers) {
      m_server.Route("GET", kLineCheckPath, [](const RecordedRequest&, Reply& reply) { reply.status = 503; },
                     m_server.HttpsPort());
    }
    Script("CV", Units(1, u'R').Text());
    LineReply("OK");
    EXPECT_EQ(Check("member", "CV", "pw"), c.result);
    if (!c.result) {
      EXPECT_EQ(m_info.GetResultMessage(), kMsgNoUnitList);
    }
    const QList<RecordedRequest> requests = m_server.Requests();
    const auto lines = std::count_if(requests.begin(), requests.end(),
                                     [](const RecordedRequest& r) { return r.PathText() == kLineCheckPath; });
    EXPECT_EQ(lines, 1);
    for (const RecordedRequest& r : requests) {
      if (r.PathText() != kLineCheckPath) continue;
      EXPECT_EQ(r.tls, c.tls);
      EXPECT_EQ(r.port, c.tls ? m_server.HttpsPort() : m_server.HttpPort());
    }
  }
}

TEST_F(MemberRegistTest, ResultCodesOfTheReply) {
  struct Case {
    const char* label;
    QString reply;  // "" = no answer at all
    int code;
    QString message;
  } cases[] = {
      {"empty body", "", -1, kMsgNoReply},
      {"field 1 missing", "0", 0, kMsgNoResult0},
      {"field 1 empty", "0#!##!#x", 0, kMsgNoResult0},
      {"refused with text", "0#!#300|비밀번호가 틀립니다.|", 300, "비밀번호가 틀립니다."},
      {"refused without text", "0#!#401||", 401, kMsgNoResult1},
      {"code not exactly 200", "0#!#200 |name", 200, "name"},
      {"line breaks go before the code is read", "0#!#2\r\n00|이름|#!#", -1, kMsgBadMember},
      {"garbage", "#!##!##!##!##!##!#", 0, kMsgNoResult0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_info.m_nResult = 0;
    m_info.m_strMessage.clear();
    m_list.clear();
    Script("OV", c.reply);
    EXPECT_FALSE(Check("member", "OV"));
    EXPECT_EQ(m_info.m_nResult, c.code);
    EXPECT_EQ(m_info.GetResultMessage(), c.message);
    EXPECT_TRUE(m_list.empty());
  }
  // No server at all.
  m_settings.memberServer = "127.0.0.1;444=1";
  m_info.m_nResult = 0;
  EXPECT_FALSE(Check("member", "OV"));
  EXPECT_EQ(m_info.m_nResult, -1);
  EXPECT_EQ(m_info.GetResultMessage(), kMsgNoReply);
}

TEST_F(MemberRegistTest, UnitHeaderResults) {
  // Second reply without field 1: F6.
  ScriptReply first = Units(1);
  first.field5 = "T";
  Script("OV", first.Text());
  Script("TV", "0");
  EXPECT_FALSE(Check("member", "OV"));
  EXPECT_EQ(m_info.m_nResult, 200);
  EXPECT_EQ(m_info.GetResultMessage(), kMsgNoUnitResult0);

  // A unit header whose code is not 200 leaves a message and goes on.
  ScriptReply second = Units(2, u'T');
  second.header = "500|이순신|거부";
  Script("TV", second.Text());
  m_info.m_strMessage.clear();
  EXPECT_TRUE(Check("member", "OV"));
  EXPECT_EQ(m_info.m_nResult, 500);
  EXPECT_EQ(m_info.m_notices, QStringList{kMsgNoUnitResult});
  EXPECT_EQ(m_info.GetMemberName(), "이순신");
  EXPECT_EQ(m_list.size(), 2u);

  // Code 200, a name and a refusal text but no unit record.
  m_list.clear();
  ScriptReply none = Units(0);
  none.field5 = "O";
  Script("OV", none.Text());
  m_info.m_strMessage.clear();
  EXPECT_FALSE(Check("member", "OV"));
  EXPECT_EQ(m_info.m_nResult, 200);
  EXPECT_EQ(m_info.GetResultMessage(), "");
  EXPECT_EQ(m_info.GetMemberName(), "홍길동");
}

TEST_F(MemberRegistTest, UnitFields) {
  ScriptReply s = Units(4);
  s.records = {"A.inf@B.inf$1", "C.inf$0", "D$1x", "E.x.inf$"};
  s.option = "공지\r\n있음$10";
  s.models = {"Orvane 7$ABC|쏘나타|7", "PDA$7_X|휴대용|1234", "NoDollar", "M$LONGX_Y|캡션|0"};
  s.unitModels = {"PDA", "X", "P", ""};
  s.infos = {"a|b|c|d|e", "only", "", "x|y"};
  s.platforms = {"3", "12abc", "", "-2"};
  s.codes = {"RL.KOR.1", "RL.KOR.2\r\n", "", "RL.KOR.4"};
  Script("cv", s.Text());
  Script("OV", s.Text());
  ASSERT_TRUE(Check("member", "cv")) << m_info.m_nResult << " " << m_info.GetResultMessage().toStdString();  // 'O' with brand cv asks again with OV
  const auto r = Records();
  ASSERT_EQ(r.size(), 5u);  // sorted by "[OV] " + model: "M", "NoDollar", "Orvane 7" x2, "PDA"
  const ProductRecord& e = *r[0];
  EXPECT_EQ(e.m_strProductCode, "E");
  EXPECT_EQ(e.m_bUpdateAllowed, 0);
  EXPECT_EQ(e.m_strDenyMessage, "갱신할 수 없는 단말입니다.");
  EXPECT_EQ(e.m_strModelCode, "NGX_Y");  // brand CV: a prefix longer than three keeps its last three
  EXPECT_EQ(e.m_strCarCode, "999");
  EXPECT_EQ(e.m_strUnitInfo0, "x");
  EXPECT_EQ(e.m_strUnitInfo1, "y");
  EXPECT_EQ(e.m_strUnitInfo2, "");
  EXPECT_EQ(e.m_nPlatformType, -2);
  const ProductRecord& d = *r[1];
  EXPECT_EQ(d.m_strProductCode, "D");
  EXPECT_EQ(d.m_strModel, "NoDollar");
  EXPECT_EQ(d.m_strModelCode, "");
  EXPECT_EQ(d.m_strCarName, "");
  EXPECT_EQ(d.m_strCarCode, "");
  EXPECT_EQ(d.m_strUnitModel, "P");
  EXPECT_EQ(d.m_nPlatformType, 0);
  const ProductRecord& a = *r[2];
  const ProductRecord& b = *r[3];
  EXPECT_EQ(a.m_strProductCode, "A");
  EXPECT_EQ(a.m_strPairCode, "B");
  EXPECT_EQ(a.m_nPairKind, 1);
  EXPECT_EQ(b.m_strProductCode, "B");
  EXPECT_EQ(b.m_nPairKind, 2);
  EXPECT_EQ(a.m_bUpdateAllowed, 1);
  EXPECT_EQ(b.m_bUpdateAllowed, 1);
  EXPECT_EQ(a.m_strDenyMessage, "");
  EXPECT_EQ(a.m_strModel, "Orvane 7");
  EXPECT_EQ(a.m_strModelCode, "999_ABC");
  EXPECT_EQ(a.m_strCarName, "쏘나타");
  EXPECT_EQ(a.m_strModelList, "Orvane 7/쏘나타");
  EXPECT_EQ(a.m_strCarCode, "007");
  EXPECT_EQ(a.m_strUnitModel, "P");  // "PDA" is stored as "P"
  EXPECT_EQ(a.m_strUnitInfo, "a|b|c|d|e");
  EXPECT_EQ(a.m_strUnitInfo3, "d");
  EXPECT_EQ(a.m_strMedium, "SD카드");
  EXPECT_EQ(a.m_strPlatform, "3");
  EXPECT_EQ(a.m_nPlatformType, 3);
  EXPECT_EQ(a.m_strMemberOption, "공지\r\n있음");  // field 2 keeps its line breaks
  EXPECT_EQ(a.m_strInfBaseUrl, m_base + "/inf");
  const ProductRecord& c = *r[4];
  EXPECT_EQ(c.m_strProductCode, "C");
  EXPECT_EQ(c.m_strModel, "PDA");
  EXPECT_EQ(c.m_strModelCode, "007_X");
  EXPECT_EQ(c.m_strCarCode, "234");
  EXPECT_EQ(c.m_strUnitCode, "RL.KOR.2");  // line breaks removed
  EXPECT_EQ(c.m_nPlatformType, 12);
  for (const ProductRecord* p : r) {
    EXPECT_EQ(p->m_nType, 8);  // rolo_v5 descriptions
    EXPECT_EQ(p->m_nGrade, 1);
    EXPECT_EQ(p->m_bBackup, 1);
    EXPECT_EQ(p->m_bFormat, 1);
  }
  EXPECT_EQ(m_serverReply, (QStringList{"RL.KOR.1", "RL.KOR.2", "", "RL.KOR.4"}));

  // Without the option flag '1' the option text is not taken.
  s.option = "공지$0";
  Script("OV", s.Text());
  m_list.clear();
  ASSERT_TRUE(Check("member", "OV"));
  EXPECT_EQ(m_list.front().m_strMemberOption, "");
}

TEST_F(MemberRegistTest, CarAndModelCodes) {
  struct Case {
    const char* in;
    const char* out;
  } cars[] = {{"7", "007"}, {"42", "042"}, {"123", "123"}, {"1234", "234"}, {"", "999"}, {"0", "999"},
              {"1000", "999"}, {"a", "00a"}};
  for (const Case& c : cars) EXPECT_EQ(MemberReply::NormalizeCarCode(c.in), c.out) << c.in;
  const Case models[] = {{"ABC", "999_ABC"}, {"7_X", "007_X"}, {"42_X", "042_X"}, {"123_X", "123_X"},
                         {"1234_X_1234", "234_X_234"}, {"_X", "_X"}};
  for (const Case& c : models) EXPECT_EQ(MemberReply::NormalizeCvModelCode(c.in), c.out) << c.in;
}

TEST_F(MemberRegistTest, MalformedReplies) {
  // A trailing bar adds an empty record; overlapping list separators and
  // short lists leave empty elements; a cut reply drops the later fields.
  ScriptReply s = Units(2);
  s.records = {"P0.inf$1", "P1.inf$1", ""};
  QString text = s.Text();
  text.replace("p0.png|*|p1.png", "p0.png|*|*|p1.png");
  Script("OV", text);
  ASSERT_TRUE(Check("member", "OV"));
  ASSERT_EQ(m_list.size(), 3u);
  bool sawEmpty = false;
  for (const ProductRecord& r : m_list) {
    if (r.m_strProductCode.isEmpty()) {
      sawEmpty = true;
      EXPECT_EQ(r.m_bUpdateAllowed, 0);
      EXPECT_EQ(r.m_strModel, "");
      EXPECT_EQ(r.m_strPicture, m_folder + "p1.png");  // the third element
    }
    if (r.m_strProductCode == "P1") {
      EXPECT_EQ(r.m_strPicture, "");  // its element is the empty one between "|*|*|"
    }
  }
  EXPECT_TRUE(sawEmpty);
  EXPECT_EQ(m_serverReply.size(), 3);

  // Truncated in the middle of field 9: later lists are empty for every unit.
  m_list.clear();
  text = Units(2).Text();
  text.truncate(text.indexOf("a1|b"));
  Script("OV", text);
  ASSERT_TRUE(Check("member", "OV"));
  ASSERT_EQ(m_list.size(), 2u);
  for (const ProductRecord& r : m_list) {
    EXPECT_EQ(r.m_strUnitCode, "");
    EXPECT_EQ(r.m_strNaviPicture, "");
    EXPECT_EQ(r.m_strPlatform, "");
  }
}

// A reply padded in its unread field 0 to exactly bytes bytes (windows-949).
QString PaddedTo(const QString& reply, qsizetype bytes) {
  const qsizetype now = TextCodec::ToCp949(reply).size();
  return bytes <= now ? reply : QString(bytes - now, u'0') + reply;
}

// A reply's bytes and its unit count are bounded: the first reply over the
// byte bound is no reply (F1), a unit reply over either bound no unit list
// (F5); nothing of such a reply becomes a record.
TEST_F(MemberRegistTest, ReplyBounds) {
  constexpr int kBytes = 8192;
  constexpr int kUnits = 6;
  struct Case {
    const char* what;
    const char* userKey;   // kind of the first reply; "" = the models list ('O')
    const char* brand;
    int units;             // units of the unit reply
    qsizetype firstBytes;  // 0: as it is
    qsizetype unitBytes;   // the second reply, when there is one
    qsizetype lineBytes;   // the line check's reply
    BOOL result;
    int code;
    QString message;
  } cases[] = {
      {"first reply at the byte bound", "", "OV", 2, kBytes, 0, 0, TRUE, 200, ""},
      {"first reply one byte over", "", "OV", 2, kBytes + 1, 0, 0, FALSE, -1, kMsgNoReply},
      {"first reply far over", "", "OV", 2, 4 * kBytes, 0, 0, FALSE, -1, kMsgNoReply},
      {"first reply over, units elsewhere", "O-key", "CV", 2, kBytes + 1, 0, 0, FALSE, -1, kMsgNoReply},
      {"unit reply at the byte bound", "O-key", "CV", 2, 0, kBytes, 0, TRUE, 200, ""},
      {"unit reply one byte over", "O-key", "CV", 2, 0, kBytes + 1, 0, FALSE, -1, kMsgNoUnitList},
      {"line check reply over", "R-key", "CV", 2, 0, 0, kBytes + 1, FALSE, -1, kMsgNoUnitList},
      {"units at the bound", "", "OV", kUnits, 0, 0, 0, TRUE, 200, ""},
      {"one unit over", "", "OV", kUnits + 1, 0, 0, 0, FALSE, -1, kMsgNoUnitList},
      {"units over in the second reply", "O-key", "CV", kUnits + 1, 0, 0, 0, FALSE, -1, kMsgNoUnitList},
      {"empty units far over", "", "OV", 1000, 0, 0, 0, FALSE, -1, kMsgNoUnitList},
  };
  m_settings.memberReplyMaxBytes = kBytes;
  m_settings.memberReplyMaxUnits = kUnits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_server.ClearLog();
    m_list.clear();
    m_info.m_nResult = 0;
    m_info.m_strMessage.clear();
    m_replies.clear();
    const bool second = QByteArray(c.brand) == "CV" && QByteArray(c.userKey).startsWith('O');
    ScriptReply unitReply = Units(std::min(c.units, 10));
    // Many units without fields: only the header's records.
    for (int i = 10; i < c.units; ++i) unitReply.records << QString();
    ScriptReply first = second ? Units(1) : unitReply;
    if (*c.userKey != 0) first.field5 = c.userKey;
    Script(c.brand, PaddedTo(first.Text(), c.firstBytes));
    if (second) Script("OV", PaddedTo(unitReply.Text(), c.unitBytes));
    LineReply(PaddedTo(QStringLiteral("200"), c.lineBytes));
    EXPECT_EQ(Check("member", c.brand), c.result);
    EXPECT_EQ(m_info.m_nResult, c.code);
    EXPECT_EQ(m_info.m_strMessage, c.message);
    if (c.result) {
      EXPECT_EQ(m_list.size(), size_t(c.units));
    } else {
      EXPECT_TRUE(m_list.empty());
      EXPECT_EQ(CountRequests("/img/p0.png"), 0);
    }
  }
}

// The bounds default far above a real brand catalogue: thousands of units
// pass.
TEST_F(MemberRegistTest, DefaultBoundsTakeALargeCatalogue) {
  const ServerSettings defaults;
  EXPECT_GE(defaults.memberReplyMaxUnits, 10000);
  EXPECT_GE(defaults.memberReplyMaxBytes, 8 << 20);
  ScriptReply s = Units(3);
  for (int i = 3; i < 5000; ++i) s.records << QStringLiteral("P%1.inf$0").arg(i);
  s.infBase.clear();  // no descriptions to read
  s.pictureFolder.clear();
  s.naviFolder.clear();
  Script("OV", s.Text());
  EXPECT_TRUE(Check("member", "OV"));
  EXPECT_EQ(m_list.size(), 5000u);
}

TEST_F(MemberRegistTest, TestAccountKeepsThreeRecords) {
  m_settings.testAccountId = "tester";
  Script("OV", Units(5).Text());
  ASSERT_TRUE(Check("tester", "OV"));
  EXPECT_EQ(m_list.size(), 3u);
  EXPECT_EQ(m_serverReply.size(), 4);
  // The fourth unit's pictures are still fetched.
  EXPECT_TRUE(QFileInfo::exists(m_folder + "p3.png"));
  EXPECT_FALSE(QFileInfo::exists(m_folder + "p4.png"));
  // Another id (the comparison is case-sensitive) keeps all five.
  m_list.clear();
  ASSERT_TRUE(Check("Tester", "OV"));
  EXPECT_EQ(m_list.size(), 5u);
}

TEST_F(MemberRegistTest, Pictures) {
  ScriptReply s = Units(3);
  s.pictures = {"p0.png", "missing.png", "present.png"};
  s.navis = {"n0.png", "", "n2.png"};
  Script("OV", s.Text());
  ASSERT_TRUE(QDir().mkpath(m_folder));
  {
    QFile present(m_folder + "present.png");
    ASSERT_TRUE(present.open(QIODevice::WriteOnly));
    present.write("mine");
  }
  ASSERT_TRUE(Check("member", "OV"));
  QMap<QString, const ProductRecord*> byCode;
  for (const ProductRecord& r : m_list) byCode[r.m_strProductCode] = &r;
  EXPECT_EQ(byCode["P0"]->m_strPicture, m_folder + "p0.png");
  EXPECT_EQ(byCode["P0"]->m_strNaviPicture, m_folder + "navi/n0.png");
  EXPECT_EQ(QFile(m_folder + "navi/n0.png").size(), kPng.size());
  EXPECT_EQ(byCode["P1"]->m_strPicture, "");  // the fetch failed: no file, not even a partial one
  EXPECT_EQ(byCode["P1"]->m_strNaviPicture, "");
  EXPECT_EQ(byCode["P2"]->m_strPicture, m_folder + "present.png");
  EXPECT_EQ(QDir(m_folder).entryList(QDir::Files), (QStringList{"p0.png", "present.png"}));
  EXPECT_EQ(QDir(m_folder + "navi").entryList(QDir::Files), (QStringList{"n0.png", "n2.png"}));
  const int fetched = int(m_server.Requests().size());

  // A second check fetches only what is missing.
  m_list.clear();
  ASSERT_TRUE(Check("member", "OV"));
  int pictureRequests = 0;
  for (const RecordedRequest& r : m_server.Requests().mid(fetched)) {
    if (r.PathText().startsWith("/img/")) {
      ++pictureRequests;
      EXPECT_EQ(r.PathText(), "/img/missing.png");
    }
  }
  EXPECT_EQ(pictureRequests, 1);
  EXPECT_EQ(QFile(m_folder + "present.png").size(), 4);  // never overwritten
}

TEST_F(MemberRegistTest, HostilePictureNamesAndFolders) {
  ScriptReply s = Units(1);
  const QStringList hostile = {"../escape.png", "..\\escape.png", "sub/x.png", "c:x.png", "..", "a\x01.png"};
  for (const QString& name : hostile) {
    SCOPED_TRACE(name.toStdString());
    m_server.ClearLog();
    m_list.clear();
    s.pictures = {name};
    s.navis = {name};
    Script("OV", s.Text());
    ASSERT_TRUE(Check("member", "OV"));
    EXPECT_EQ(m_list.front().m_strPicture, "");
    EXPECT_EQ(m_list.front().m_strNaviPicture, "");
    for (const RecordedRequest& r : m_server.Requests()) EXPECT_FALSE(r.PathText().startsWith("/img")) << r.target.constData();
  }
  EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("escape.png")));
  EXPECT_FALSE(QFileInfo::exists(m_folder + "escape.png"));

  // A picture folder with another scheme is not asked.
  s.pictures = {"ok.png"};
  s.navis = {"ok.png"};
  s.pictureFolder = "file:///tmp";
  s.naviFolder = "ftp://127.0.0.1/img";
  Script("OV", s.Text());
  m_list.clear();
  ASSERT_TRUE(Check("member", "OV"));
  EXPECT_EQ(m_list.front().m_strPicture, "");
  EXPECT_EQ(m_list.front().m_strNaviPicture, "");

  // A product code that cannot name a file drops its unit.
  s = Units(2);
  s.records = {"sub/evil$1", "ok.inf@..\\bad.inf$1"};
  Script("OV", s.Text());
  m_list.clear();
  EXPECT_FALSE(Check("member", "OV"));
  EXPECT_TRUE(m_list.empty());
}

// The one-pass split gives every field exactly as the field-by-field
// look-up does, overlapping separators included.
TEST(MemberReplySplitTest, SameFieldsAsTheLookUpOneByOne) {
  const struct {
    const char* text;
    const char* sep;
  } cases[] = {
      {"", "|"},           {"a", "|"},          {"a|b||c|", "|"},      {"|a", "|"},
      {"x|*|y|*||*|z", "|*|"}, {"a|*|*|b", "|*|"}, {"ab|*", "|*|"},   {"aaaa", "aa"},
      {"a#!#!#b#!#", "#!#"},  {"p|*|q", "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.sep);
    const QString text = QString::fromLatin1(c.text);
    const QString sep = QString::fromLatin1(c.sep);
    const QStringList split = MemberReply::SplitFields(text, sep);
    int index = 0;
    for (;; ++index) {
      QString field;
      if (!CUtilHelpers::GetDelimitedField(field, text, index, sep)) break;
      ASSERT_LT(index, split.size());
      EXPECT_EQ(split.at(index), field) << index;
    }
    EXPECT_EQ(split.size(), index);
  }
}

// Another check's temporary file beside a picture is never touched: each
// fetch writes a temporary file of its own and renames it into place.
TEST_F(MemberRegistTest, PictureTemporaryFileIsPrivate) {
  Script("OV", Units(1).Text());
  ASSERT_TRUE(QDir().mkpath(m_folder + "navi"));
  for (const QString& other : {m_folder + "p0.png.part", m_folder + "navi/n0.png.part"}) {
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("another check's half picture");
  }
  ASSERT_TRUE(Check("member", "OV"));
  EXPECT_EQ(QFile(m_folder + "p0.png").size(), kPng.size());
  EXPECT_EQ(QFile(m_folder + "navi/n0.png").size(), kPng.size());
  EXPECT_EQ(QFile(m_folder + "p0.png.part").size(), 28);
  EXPECT_EQ(QFile(m_folder + "navi/n0.png.part").size(), 28);
  // Nothing of the fetches' own is left behind.
  EXPECT_EQ(QDir(m_folder).entryList(QDir::Files), (QStringList{"p0.png", "p0.png.part"}));
  EXPECT_EQ(QDir(m_folder + "navi").entryList(QDir::Files), (QStringList{"n0.png", "n0.png.part"}));
}

// A picture larger than the cap for small files is refused and leaves
// nothing.
TEST_F(MemberRegistTest, OversizedPictureIsRefused) {
  ScriptReply s = Units(1);
  s.pictures = {"huge.png"};
  Script("OV", s.Text());
  m_server.Route("GET", QStringLiteral("/big/huge.png"), [](const RecordedRequest&, Reply& reply) {
    reply.SetBody(QByteArray(int(kSmallDownloadCap) + 1, 'x'), "image/png");
  });
  s.pictureFolder = m_base + "/big";
  Script("OV", s.Text());
  ASSERT_TRUE(Check("member", "OV"));
  EXPECT_EQ(m_list.front().m_strPicture, "");
  EXPECT_EQ(QDir(m_folder).entryList(QDir::Files), QStringList());
}

// A stop ends the request in flight, whichever the check is waiting for:
// the server would answer only after 30 s.
TEST_F(MemberRegistTest, StopEndsTheRequestInFlight) {
  for (const QString& held : {QStringLiteral("/img/p1.png"), QStringLiteral("/inf/P0.inf")}) {
    SCOPED_TRACE(held.toStdString());
    m_list.clear();
    m_info.m_bStop = 0;
    m_server.ClearLog();
    QDir(m_folder).removeRecursively();
    Script("OV", Units(3).Text());
    // Shared with the server's thread, which may still be leaving the hook
    // when this pass ends.
    const auto entered = std::make_shared<CEvent>(EventReset::Manual);
    const auto release = std::make_shared<CEvent>(EventReset::Manual);
    {
      std::lock_guard lock(m_mutex);
      m_pictureHooks.clear();
      m_pictureHooks[held] = [entered, release] {
        entered->Set();
        release->Wait(30000);
      };
    }
    std::atomic<BOOL> result{TRUE};
    std::thread worker([&] { result = Check("member", "OV"); });
    const bool reached = entered->Wait(20000);
    const auto stopped = std::chrono::steady_clock::now();
    m_info.m_bStop = 1;
    worker.join();
    const auto took = std::chrono::steady_clock::now() - stopped;
    release->Set();
    ASSERT_TRUE(reached);
    EXPECT_FALSE(result.load());
    EXPECT_LT(took, std::chrono::seconds(15));
    // Nothing was asked after the held request.
    const QList<RecordedRequest> log = m_server.Requests();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.back().PathText(), held);
  }
  std::lock_guard lock(m_mutex);
  m_pictureHooks.clear();
}

TEST_F(MemberRegistTest, StopBetweenUnits) {
  Script("OV", Units(4).Text());
  {
    std::lock_guard lock(m_mutex);
    m_pictureHooks["/img/navi/n1.png"] = [this] { m_info.m_bStop = 1; };
  }
  EXPECT_FALSE(Check("member", "OV"));
  EXPECT_EQ(m_list.size(), 2u);  // units 0 and 1 stay; no description was read
  for (const ProductRecord& r : m_list) EXPECT_TRUE(r.m_listFile.empty());
  EXPECT_EQ(CountRequests("/inf/P0.inf"), 0);
}

}  // namespace
