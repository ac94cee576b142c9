// window.external's rules without a browser: ids, calls, arguments, origins,
// keys and the message buffer.
#include "ui/browser/CJavaIDispatch.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QUrl>

#include <limits>
#include <vector>

#include "common/HostSetting.h"
#include "ui/browser/CJavaControlSite.h"
#include "ui/browser/CJavaExternal.h"
#include "ui/browser/CJavaOccManager.h"

namespace {

// One recorded callback call: the entry label it was registered under, a copy of the arguments it
// was handed, and the count it received.
struct Call {
  QString name;
  QVariantList args;
  int count;
};

// Three entries, as an application registers them; the last name repeats the
// first so the first entry must win.
struct Registry {
  // Each test builds its own Registry, so ids and recorded calls never leak between cases.
  CJavaIDispatch dispatch;
  std::vector<Call> calls;
  Registry() {
    for (const char* name : {"__WindowSize", "__WindowClose", "__WindowExec", "__WindowSize"}) {
      // The label's number is Count()+1 taken before the add, so the repeated name registered
      // fourth is labelled "__WindowSize#4"; the invoke table compares that number with the id it
      // dispatched.
      const QString entry = QString::fromLatin1(name) + QStringLiteral("#%1").arg(dispatch.Count() + 1);
      dispatch.AddFunction(QString::fromLatin1(name), [this, entry](const QVariant* args, int count) {
        // The arguments are copied into a list at call time so the test can inspect them after
        // Invoke has returned; the count is kept apart so a null array passed with a nonzero count
        // stays visible.
        calls.push_back({entry, QVariantList(args, args + count), count});
        return 1;
      });
    }
  }
};

TEST(CJavaIDispatchTest, IdsFollowRegistrationOrderAndNamesAreExact) {
  Registry r;
  EXPECT_EQ(r.dispatch.DispIdOf("__WindowSize"), 1);
  EXPECT_EQ(r.dispatch.DispIdOf("__WindowClose"), 2);
  EXPECT_EQ(r.dispatch.DispIdOf("__WindowExec"), 3);
  // Lookup is exact: a change of case, a trailing space or an empty name all give DISPID_UNKNOWN.
  EXPECT_EQ(r.dispatch.DispIdOf("__windowsize"), DISPID_UNKNOWN);
  EXPECT_EQ(r.dispatch.DispIdOf("__WindowSize "), DISPID_UNKNOWN);
  EXPECT_EQ(r.dispatch.DispIdOf(""), DISPID_UNKNOWN);

  QList<DISPID> ids;
  // A mixed request fills every slot in request order, DISPID_UNKNOWN for the unknown name, and
  // the whole call reports DISP_E_UNKNOWNNAME.
  EXPECT_EQ(r.dispatch.GetIDsOfNames({"__WindowExec", "nope", "__WindowClose"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (QList<DISPID>{3, DISPID_UNKNOWN, 2}));
  EXPECT_EQ(r.dispatch.GetIDsOfNames({"__WindowSize"}, &ids), S_OK);
  EXPECT_EQ(ids, QList<DISPID>{1});
  // An empty request succeeds and leaves the output list empty, though it held one id before.
  EXPECT_EQ(r.dispatch.GetIDsOfNames({}, &ids), S_OK);
  EXPECT_TRUE(ids.isEmpty());

  // A dispatch with nothing registered knows no name at all.
  CJavaIDispatch empty;
  EXPECT_EQ(empty.GetIDsOfNames({"__WindowSize"}, &ids), DISP_E_UNKNOWNNAME);
}

TEST(CJavaIDispatchTest, InvokeCallsOnlyKnownIdsWithArgumentsInDispatchOrder) {
  struct Case {
    DISPID id;
    WORD flags;
    bool wantCall;
    bool wantResult;
  };
  // Ids 1 to 4 exist. Id 4 is reachable only by number, since the name lookup returns 1. Ids 0, 5,
  // -1 and the minimum lie outside that range, call nothing and leave the result unset.
  const Case cases[] = {
      {1, DISPATCH_METHOD, true, false},
      {1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, true, true},
      {1, DISPATCH_PROPERTYGET, false, true},  // a property read calls nothing
      {4, DISPATCH_METHOD, true, false},       // the repeated name's own entry
      {0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, false, false},
      {5, DISPATCH_METHOD, false, false},
      {-1, DISPATCH_METHOD, false, false},
      {std::numeric_limits<DISPID>::min(), DISPATCH_METHOD, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Registry r;
    // __WindowSize(400, 300) as the page wrote it, in dispatch order.
    const QVariant args[] = {300, 400};
    QVariant result;
    // Every case, known id or not, returns S_OK.
    EXPECT_EQ(r.dispatch.Invoke(c.id, c.flags, args, 2, &result), S_OK);
    // ASSERT rather than EXPECT, so calls[0] is never read when no call was recorded.
    ASSERT_EQ(r.calls.size(), c.wantCall ? 1u : 0u);
    if (c.wantCall) {
      // For id 4, for example, the expected label is "__WindowSize#4", proving that the repeated
      // name's own entry ran.
      EXPECT_EQ(r.calls[0].name, QStringLiteral("__WindowSize#%1").arg(c.id));
      EXPECT_EQ(r.calls[0].args, (QVariantList{300, 400}));
      EXPECT_EQ(r.calls[0].count, 2);
    }
    if (c.wantResult) {
      EXPECT_EQ(result, QVariant(true));
    } else {
      EXPECT_FALSE(result.isValid());
    }
  }
}

TEST(CJavaIDispatchTest, InvokeWithoutArgumentsGivesCountZero) {
  Registry r;
  // Called with no array and no result pointer, both calls must still succeed.
  EXPECT_EQ(r.dispatch.Invoke(2, DISPATCH_METHOD, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(r.dispatch.Invoke(2, DISPATCH_METHOD, nullptr, 3, nullptr), S_OK);  // no array: nothing to read
  ASSERT_EQ(r.calls.size(), 2u);
  // Both recorded counts are 0, including the call that passed 3 with a null array.
  EXPECT_EQ(r.calls[0].count, 0);
  EXPECT_EQ(r.calls[1].count, 0);
}

TEST(CJavaIDispatchTest, ScriptIntReadsScriptPositionsAsWholeNumbers) {
  // Dispatch order: index 0 of the array is the last script argument.
  const QVariant args[] = {QVariant(300.0), QVariant(400)};
  int value = 0;
  // Index 0 reads array element count-1-0; with count 2 that is args[1], the 400.
  EXPECT_TRUE(CJavaIDispatch::ScriptInt(args, 2, 0, &value));
  EXPECT_EQ(value, 400);  // the first script argument: the width
  EXPECT_TRUE(CJavaIDispatch::ScriptInt(args, 2, 1, &value));
  EXPECT_EQ(value, 300);
  // Indexes at or past count, negative indexes and a null array all fail.
  EXPECT_FALSE(CJavaIDispatch::ScriptInt(args, 2, 2, &value));
  EXPECT_FALSE(CJavaIDispatch::ScriptInt(args, 2, -1, &value));
  EXPECT_FALSE(CJavaIDispatch::ScriptInt(nullptr, 0, 0, &value));

  struct Case {
    QVariant arg;
    bool ok;
    int want;
  };
  // Only whole numbers within int range pass, stored as int or as double. 2147483648.0 is one past
  // the maximum and fails. 400.5 fails because it has a fraction. Text, bool, null, a map and a
  // 2^40 long long all fail even when their value looks numeric.
  const Case cases[] = {
      {QVariant(-20), true, -20},
      {QVariant(2147483647.0), true, 2147483647},
      {QVariant(-2147483648.0), true, std::numeric_limits<int>::min()},
      {QVariant(2147483648.0), false, 0},
      {QVariant(1e300), false, 0},
      {QVariant(400.5), false, 0},
      {QVariant(std::numeric_limits<double>::quiet_NaN()), false, 0},
      {QVariant(std::numeric_limits<double>::infinity()), false, 0},
      {QVariant(QStringLiteral("400")), false, 0},
      {QVariant(true), false, 0},
      {QVariant(), false, 0},
      {QVariant(QVariantMap{{"a", 1}}), false, 0},
      {QVariant(qlonglong(1) << 40), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg.toString().toStdString());
    // The 12345 sentinel checks that a failed read leaves the output untouched.
    value = 12345;
    EXPECT_EQ(CJavaIDispatch::ScriptInt(&c.arg, 1, 0, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.want : 12345);
  }
}

TEST(CJavaExternalTest, ArgumentsAcceptableTakesScalarsOnly) {
  QVariantList many;
  // many holds kMaxArgs+1 entries and most holds exactly kMaxArgs, so each limit is tested at the
  // boundary and one past it.
  for (int i = 0; i < CJavaExternal::kMaxArgs + 1; ++i) many.append(i);
  QVariantList most = many.mid(0, CJavaExternal::kMaxArgs);
  struct Case {
    const char* what;
    QVariantList args;
    bool ok;
  };
  // Accepted values are scalars: numbers, text, bool and null. Containers, NaN, infinities and
  // byte arrays are rejected, as is text one character longer than kMaxTextLength.
  const Case cases[] = {
      {"none", {}, true},
      {"numbers", {400.0, 300}, true},
      {"text, bool, null", {QStringLiteral("가나"), true, QVariant(), QVariant::fromValue(nullptr)}, true},
      {"longest text", {QString(CJavaExternal::kMaxTextLength, QLatin1Char('x'))}, true},
      {"most arguments", most, true},
      {"text too long", {QString(CJavaExternal::kMaxTextLength + 1, QLatin1Char('x'))}, false},
      {"too many", many, false},
      {"object", {QVariantMap{{"toString", 1}}}, false},
      {"array", {QVariantList{1, 2}}, false},
      {"nan", {std::numeric_limits<double>::quiet_NaN()}, false},
      {"infinity", {-std::numeric_limits<double>::infinity()}, false},
      {"bytes", {QByteArray("x")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CJavaExternal::ArgumentsAcceptable(c.args), c.ok);
  }
}

TEST(CJavaControlSiteTest, OriginsAreSpelledAsPagesSpellThem) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // The host is lowercased and the default port dropped: 80 for http, 443 for https. Credentials,
  // path, query and fragment go, IPv6 keeps its brackets, and a scheme other than http or https
  // gives an empty origin.
  const Case cases[] = {
      {"http://Update.Example.com/avn/TorviUpdate/splash/index_plus.html", "http://update.example.com"},
      {"http://127.0.0.1:18080/x?y#z", "http://127.0.0.1:18080"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"https://h:443/", "https://h"},
      {"https://h:444/", "https://h:444"},
      {"http://user:pw@h:81/", "http://h:81"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"file:///etc/passwd", ""},
      {"data:text/html,hi", ""},
      {"about:blank", ""},
      {"javascript:alert(1)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(CJavaControlSite::OriginOf(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.origin));
  }
}

TEST(CJavaOccManagerTest, OriginsOfHostFollowThePortMap) {
  const auto origins = [](const char* setting) {
    QStringList out;
    for (const QUrl& url : CJavaOccManager::OriginsOfHost(*HostSetting::Parse(QString::fromLatin1(setting)))) {
      out.append(CJavaControlSite::OriginOf(url));
    }
    return out;
  };
  // With no port map the host yields three origins: http, https and https on 444.
  EXPECT_EQ(origins("update.example.com"),
            (QStringList{"http://update.example.com", "https://update.example.com", "https://update.example.com:444"}));
  // When 443 and 444 both map to 18444 only one https origin appears, so equal targets are not
  // repeated.
  EXPECT_EQ(origins("127.0.0.1;80=18080;444=18444;443=18444"),
            (QStringList{"http://127.0.0.1:18080", "https://127.0.0.1:18444"}));
  // Only 80 is mapped here, so the two https origins keep their default ports.
  EXPECT_EQ(origins("127.0.0.1;80=18080"), (QStringList{"http://127.0.0.1:18080", "https://127.0.0.1", "https://127.0.0.1:444"}));
}

TEST(CJavaControlSiteTest, TranslateAcceleratorSwallowsRefreshOpenPrintNew) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    bool swallowed;
  };
  // F5 is swallowed with any modifier. O, P and N are swallowed only with Control, and
  // Ctrl+Shift+N still counts; plain O, Shift+P and Ctrl+C pass through.
  const Case cases[] = {
      {Qt::Key_F5, Qt::NoModifier, true},
      {Qt::Key_F5, Qt::ControlModifier, true},
      {Qt::Key_O, Qt::ControlModifier, true},
      {Qt::Key_P, Qt::ControlModifier, true},
      {Qt::Key_N, Qt::ControlModifier, true},
      {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, true},
      {Qt::Key_O, Qt::NoModifier, false},
      {Qt::Key_P, Qt::ShiftModifier, false},
      {Qt::Key_C, Qt::ControlModifier, false},
      {Qt::Key_A, Qt::NoModifier, false},
      {Qt::Key_Tab, Qt::NoModifier, false},
      {Qt::Key_F4, Qt::NoModifier, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QKeyEvent event(QEvent::KeyPress, c.key, c.mods);
    EXPECT_EQ(CJavaControlSite::TranslateAccelerator(event), c.swallowed);
  }
}

TEST(CJavaControlSiteTest, MessagesAreCutToTheBuffer) {
  // A short message comes back unchanged.
  EXPECT_EQ(CJavaControlSite::CutToMessageBuffer(QStringLiteral("x")), QStringLiteral("x"));
  // Each ASCII character takes one byte, so 1023 characters fill the buffer and the last byte
  // holds the terminator.
  EXPECT_EQ(CJavaControlSite::CutToMessageBuffer(QString(2000, QLatin1Char('a'))).size(), 1023);
  // Korean syllables take two bytes each: 511 of them fit before the terminator.
  EXPECT_EQ(CJavaControlSite::CutToMessageBuffer(QString(600, QChar(0xAC00))).size(), 511);
  // A mix never splits a character: 1022 bytes of 'a' then one two-byte syllable does not fit.
  const QString mixed = QString(1022, QLatin1Char('a')) + QString(5, QChar(0xAC00));
  EXPECT_EQ(CJavaControlSite::CutToMessageBuffer(mixed), QString(1022, QLatin1Char('a')));
}

}  // namespace
