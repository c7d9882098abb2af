// The session record, restoring it at start, and the sign-in and sign-out flows.

#include "services/cloud/cloud.h"
#include "tests/support/fake_cloud_rig.h"

#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// Drives Cloud through restore, password, Apple and Google sign-in, linking and sign-out, with the
// fakes of a CloudRig in place of the network, the stores and the browser. A typical case
// registers answers by method and path, lets finished() run a Cloud task to its end, then compares
// the message, the session and the recorded requests. An answer has to be registered before the
// call that needs it. Cases that depend on time advance the rig's clock or timers themselves. The
// helpers turn sessions into text and back, and two stalled stores make restore run into its time
// limits.
const QString former = QString::fromLatin1(formerOriginHost);

// The encoded text, as a QString, serves both as the value put into the secure store and as the
// expected side of comparisons that also check the order of the keys.
QString sessionText(const Json& json)
{
    return QString::fromStdString(encodeJson(json));
}

// Reads the fake store directly, past Cloud, so a case sees what was really saved. With no entry
// it gives a null Json, so looking up a key yields null and the comparison fails.
Json storedSession(const CloudRig& rig)
{
    const auto text = rig.secureStore.value(Cloud::sessionKey);
    return text ? parseJson(text->toStdString()) : Json();
}

// Rounds down to the whole second: at 1000.5 s it returns 1000. The expiry rows rely on this to
// build an expiry equal to the second that is already running.
std::int64_t nowSeconds(const CloudRig& rig)
{
    return std::chrono::floor<std::chrono::seconds>(rig.clock.now()).time_since_epoch().count();
}

// A secure store whose reads never answer within the test.
class StalledSecureStore final : public platform::SecureStore {
public:
    explicit StalledSecureStore(platform::TimerSource& timers)
        : m_timers(timers)
    { }
    // The key is taken by value because the coroutine suspends and could otherwise outlive the
    // caller's string.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        // The sleep runs on the rig's timers, so the hour costs no real time and ends when a case
        // advances them that far.
        co_await m_timers.sleep(std::chrono::hours(1));
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }

private:
    // Borrowed, not owned: the timers have to outlive the store, since a suspended read still uses
    // them.
    platform::TimerSource& m_timers;
};

// Stalls text() in the same way as the secure store above, but its late answer is a usable origin.
// The other members finish at once, so reading the origin is the one step that hangs.
class StalledPreferences final : public platform::AsyncPreferences {
public:
    explicit StalledPreferences(platform::TimerSource& timers)
        : m_timers(timers)
    { }
    QCoro::Task<std::optional<QString>> text(QString) override
    {
        co_await m_timers.sleep(std::chrono::hours(1));
        // Differs from CloudRig::origin on purpose: if a late answer were still applied, the
        // origin would visibly change. A nullopt here would hide that.
        co_return QStringLiteral("https://elsewhere.example");
    }
    QCoro::Task<> setText(QString, QString) override { co_return; }
    QCoro::Task<std::optional<bool>> flag(QString) override { co_return std::nullopt; }
    QCoro::Task<> setFlag(QString, bool) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }

private:
    platform::TimerSource& m_timers;
};

} // namespace

// Qt Test runs each private slot as a case, and a slot with a matching _data slot once per row.
// The cases build their own CloudRig, so stores, answers and sign-in state do not leak from one
// row or case into the next.
class TstCloudSession : public QObject {
    Q_OBJECT

private slots:
    // ---- records ----------------------------------------------------------------
    void sessionJsonRoundTrip()
    {
        CloudSession session;
        session.username = QStringLiteral("ada");
        session.token = QStringLiteral("tok");
        session.alias = QStringLiteral("Ada L.");
        session.id = QStringLiteral("ACCOUNT-1");
        session.expires = 1'900'000'000;
        session.base = QUrl(QStringLiteral("https://127.0.0.1:8443/"));
        const Json json = session.toJson();
        // Comparing the text rather than the Json also fixes the key order and the exact form of
        // the numbers and of the base URL.
        QCOMPARE(QString::fromStdString(encodeJson(json)),
                 QString::fromUtf8("{\"username\":\"ada\",\"token\":\"tok\",\"alias\":\"Ada L.\",\"id\":\"ACCOUNT-1\","
                                   "\"expires\":1900000000,\"base\":\"https://127.0.0.1:8443/\"}"));
        const CloudSession read = CloudSession::fromJson(json);
        QCOMPARE(read.toJson(), json);

        // Username and base are optional and left out when unset, while alias and expires are
        // written even at their defaults, as "" and 0.
        CloudSession bare;
        bare.token = QStringLiteral("t");
        bare.id = QStringLiteral("i");
        QCOMPARE(QString::fromStdString(encodeJson(bare.toJson())),
                 QString::fromUtf8(R"({"token":"t","alias":"","id":"i","expires":0})"));
    }

    void sessionReading_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<QString>("alias");
        // The column type has to match the rows exactly, hence qint64(0) in them: a plain 0 would
        // be an int and Qt Test would reject the row.
        QTest::addColumn<qint64>("expires");
        // Null counts as absent for the optional fields: the username stays unset, the alias
        // becomes empty text and the expiry becomes 0. Token and id are required, as the rows
        // without them show.
        QTest::newRow("nulls") << R"({"username":null,"token":"t","alias":null,"id":"i","expires":null})" << true << ""
                               << qint64(0);
        // A fractional expiry is cut, not rounded: 12.9 reads as 12.
        QTest::newRow("fractional expiry") << R"({"token":"t","id":"i","expires":12.9})" << true << "" << qint64(12);
        QTest::newRow("no token") << R"({"id":"i"})" << false << "" << qint64(0);
        QTest::newRow("no id") << R"({"token":"t"})" << false << "" << qint64(0);
        QTest::newRow("token not text") << R"({"token":1,"id":"i"})" << false << "" << qint64(0);
        QTest::newRow("expiry as text") << R"({"token":"t","id":"i","expires":"1"})" << false << "" << qint64(0);
        QTest::newRow("base not text") << R"({"token":"t","id":"i","base":5})" << false << "" << qint64(0);
        // 99999 is above the highest port, 65535, so QUrl finds the address invalid. The field is
        // text, yet the whole record is refused, not just the base.
        QTest::newRow("base unparsable") << R"({"token":"t","id":"i","base":"https://h:99999/"})" << false << ""
                                         << qint64(0);
        QTest::newRow("not an object") << R"(["t"])" << false << "" << qint64(0);
    }
    void sessionReading()
    {
        QFETCH(QString, json);
        QFETCH(bool, reads);
        QFETCH(QString, alias);
        QFETCH(qint64, expires);
        const Json value = parseJson(json.toStdString());
        if (!reads) {
            // Bad records have to fail with JsonError or a type derived from it. The return keeps
            // the row's placeholder alias and expiry from being compared.
            QVERIFY_THROWS_EXCEPTION(JsonError, CloudSession::fromJson(value));
            return;
        }
        const CloudSession session = CloudSession::fromJson(value);
        QCOMPARE(session.alias, alias);
        QCOMPARE(session.expires, expires);
        // Holds for both readable rows, since neither gives a username or a base: a missing key
        // and a null key both end as an unset optional.
        QVERIFY(!session.username);
        QVERIFY(!session.base);
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("json");
        QTest::newRow("user name") << "ada"
                                   << R"({"username":"ada","password":"pw"})";
        // Leading at signs are stripped before the kind is decided: "@@ada" becomes "ada", which
        // has none left and is sent as a user name.
        QTest::newRow("leading at signs") << "@@ada"
                                          << R"({"username":"ada","password":"pw"})";
        QTest::newRow("e-mail") << "a@b.example"
                                << R"({"password":"pw","email":"a@b.example"})";
        QTest::newRow("at sign first") << "@a@b"
                                       << R"({"username":"a@b","password":"pw"})";
    }
    void credentials()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, json);
        QCOMPARE(sessionText(AccountCredentials::signIn(identifier, QStringLiteral("pw")).toJson()), json);
    }

    // The e-mail address identifies the new account, so no username key may appear, not even as
    // null. The text comparison also pins the order of the remaining keys.
    void registrationSendsNoUserName()
    {
        const auto credentials = AccountCredentials::registration(
            QStringLiteral("pw"), QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("a@b.example"));
        QCOMPARE(
            sessionText(credentials.toJson()),
            QString::fromUtf8(R"({"password":"pw","firstName":"Ada","lastName":"Lovelace","email":"a@b.example"})"));
    }

    // ---- restore ----------------------------------------------------------------
    void restoreOrigin_data()
    {
        QTest::addColumn<QString>("stored"); // empty: no preference
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("written"); // empty: nothing written
        // With nothing stored the default origin is used but not saved, so the preference stays
        // absent until a sign-in writes it.
        QTest::newRow("missing") << "" << CloudRig::origin << "";
        QTest::newRow("kept") << "https://archiv.example"
                              << "https://archiv.example"
                              << "";
        // Just the host is replaced; the new address is written back, so the next start already
        // finds it.
        QTest::newRow("former host") << "https://" + former << "https://127.0.0.1"
                                     << "https://127.0.0.1";
        // An address that cannot be parsed gives way to the default origin, and unlike the missing
        // case that default is saved over the bad value.
        QTest::newRow("unparsable") << "https://h:99999" << CloudRig::origin << CloudRig::origin;
    }
    void restoreOrigin()
    {
        QFETCH(QString, stored);
        QFETCH(QString, origin);
        QFETCH(QString, written);
        CloudRig rig;
        if (!stored.isEmpty())
            finished(rig.preferences.setText(Cloud::backendKey, stored));
        finished(rig.cloud->restore());
        QCOMPARE(rig.cloud->origin(), origin);
        const auto preference = finished(rig.preferences.text(Cloud::backendKey));
        // An empty "written" means restore must leave the preference alone, so the stored text is
        // expected back. For "missing" both sides are empty, as an absent preference becomes
        // QString(), which compares equal to "".
        QCOMPARE(preference.value_or(QString()), written.isEmpty() ? stored : written);
        QVERIFY(rig.cloud->restored());
    }

    void restoreExpiry_data()
    {
        QTest::addColumn<qint64>("offset"); // expiry relative to now; 0 = never
        QTest::addColumn<bool>("accepted");
        QTest::newRow("never") << qint64(0) << true;
        QTest::newRow("future") << qint64(1) << true;
        // An offset of -1 is not one second ago but stands for the running second, because 0 is
        // already taken for "never". An expiry equal to the current second counts as expired.
        QTest::newRow("this second") << qint64(-1) << false; // marker: expires == now
        QTest::newRow("past") << qint64(-100) << false;
    }
    void restoreExpiry()
    {
        QFETCH(qint64, offset);
        QFETCH(bool, accepted);
        CloudRig rig;
        // Half a second in, rounding down matters: at 1000.5 s the session that expires at 1000 is
        // over, while the one that expires at 1001 still has half a second left.
        rig.clock.advance(500ms); // the current second has begun
        Json session = CloudRig::signInAnswer("tok", "ACCOUNT-1");
        // With the clock at 1000.5 s the rows write 0 for "never", 1001 for "future", 1000 for
        // "this second" and 900 for "past".
        session["expires"] = offset == 0 ? 0 : offset == -1 ? nowSeconds(rig) : nowSeconds(rig) + offset;
        finished(rig.secureStore.write(Cloud::sessionKey, sessionText(session)));
        finished(rig.cloud->restore());
        QCOMPARE(rig.cloud->signedIn(), accepted);
        QVERIFY(rig.secureStore.value(Cloud::sessionKey)); // an expired entry stays
    }

    // The session carries its own base, separate from the origin preference, so the move to the
    // new host has to happen there too, both in memory and in the secure store.
    void restoreMovesTheFormerHost()
    {
        CloudRig rig;
        Json session = CloudRig::signInAnswer("tok", "ACCOUNT-1");
        session["base"] = ("https://" + former + "/").toStdString();
        finished(rig.secureStore.write(Cloud::sessionKey, sessionText(session)));
        finished(rig.cloud->restore());
        QCOMPARE(rig.cloud->session()->base, std::optional(QUrl(QStringLiteral("https://127.0.0.1/"))));
        QCOMPARE(storedSession(rig)["base"], Json("https://127.0.0.1/"));
    }

    void restoreLogsOnlyTheErrorType()
    {
        CloudRig rig;
        // The record has a token but no id, so reading it fails while the secret is at hand.
        finished(rig.secureStore.write(Cloud::sessionKey, QString::fromUtf8(R"({"token":"secret-token"})")));
        // The expected line has to be announced before restore runs, and the case fails if it does
        // not appear. It must match in full, so a log line that quoted the record or its token
        // would not satisfy it.
        QTest::ignoreMessage(QtDebugMsg, "Korvelin-Sitzung konnte nicht geladen werden: korvelin::JsonTypeError");
        QSignalSpy changed(rig.cloud.get(), &Cloud::changed);
        finished(rig.cloud->restore());
        QVERIFY(!rig.cloud->signedIn());
        QVERIFY(rig.cloud->restored());
        // A failed load still ends the restore and notifies once, so that whoever waits for it can
        // go on signed out.
        QCOMPARE(changed.count(), 1);
    }

    // Neither store answers in time, and restore still has to finish, with one TimeLimitError
    // logged for the preferences and one for the session.
    void restoreTimeLimits()
    {
        CloudRig rig;
        StalledSecureStore store(rig.timers);
        StalledPreferences preferences(rig.timers);
        // Built by hand because the two stalled stores replace those of the rig. It is declared
        // after them and so destroyed before them, which keeps the references it was given valid.
        Cloud cloud(Cloud::Platform {.transport = rig.transport,
                                     .secureStore = store,
                                     .preferences = preferences,
                                     .clock = rig.clock,
                                     .timers = rig.timers,
                                     .urlOpener = rig.urlOpener,
                                     .apple = rig.apple,
                                     .defaultOrigin = CloudRig::origin});
        QTest::ignoreMessage(QtDebugMsg,
                             "Korvelin-Einstellungen konnten nicht geladen werden: korvelin::TimeLimitError");
        QTest::ignoreMessage(QtDebugMsg, "Korvelin-Sitzung konnte nicht geladen werden: korvelin::TimeLimitError");
        auto restore = cloud.restore();
        rig.timers.advance(5s);
        // At 5 s restore is still waiting; by 20 s in total both limits must have run out. The
        // case fixes these bounds, not the exact length of either limit.
        QVERIFY(!restore.isReady());
        rig.timers.advance(15s);
        finished(restore);
        QVERIFY(cloud.restored());
        QCOMPARE(cloud.origin(), CloudRig::origin); // unchanged
        rig.timers.advance(std::chrono::hours(1));  // late answers change nothing
        QCOMPARE(cloud.origin(), CloudRig::origin);
    }

    // ---- password sign-in ---------------------------------------------------------
    void passwordSignInKeepsTheSessionForTheNextStart()
    {
        CloudRig rig;
        finished(rig.cloud->restore());
        Json answer = CloudRig::signInAnswer("tok-A", "ACCOUNT-1");
        // A set expiry, not the 0 that means never, shows that the field survives saving and
        // reading.
        answer["expires"] = 2'000'000'000;
        rig.transport.answerJson("POST", "/v1/auth/password", answer);
        QVERIFY(finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false)));

        const HttpRequest& sent = rig.transport.last()->request;
        QCOMPARE(sent.url, QUrl("https://127.0.0.1:8443/v1/auth/password"));
        // A password sign-in has no token to send yet; the credentials travel in the body alone.
        QVERIFY(!sent.header("Authorization"));
        QCOMPARE(rig.transport.last()->json(), (Json {{"username", "ada"}, {"password", "pw"}}));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Angemeldet."));
        // Restore leaves a missing preference unwritten, so it is the sign-in that saved the
        // origin here. The session gets the same address as its base, with a trailing slash.
        QCOMPARE(finished(rig.preferences.text(Cloud::backendKey)), std::optional(CloudRig::origin));
        QCOMPARE(storedSession(rig)["base"], Json("https://127.0.0.1:8443/"));

        // Stands for the next start of the app: a second Cloud that has to rebuild the same
        // session from what the first one saved.
        auto restarted = rig.makeCloud();
        finished(restarted->restore());
        QVERIFY(restarted->session());
        QCOMPARE(restarted->session()->toJson(), rig.cloud->session()->toJson());
        QCOMPARE(restarted->session()->expires, 2'000'000'000);
    }

    void registrationUsesItsOwnPath()
    {
        CloudRig rig;
        rig.transport.answerJson("POST", "/v1/auth/register", CloudRig::signInAnswer("t", "A"));
        const auto credentials = AccountCredentials::registration("pw", "Ada", "Lovelace", "a@b.example");
        // The flag picks the path and the credentials only fill the body, so the two have to
        // agree: true goes to /v1/auth/register, false to /v1/auth/password.
        QVERIFY(finished(rig.cloud->passwordLogin(credentials, true)));
        QCOMPARE(rig.transport.last()->path(), QStringLiteral("/v1/auth/register"));
    }

    // The offer needs a password, editable methods and at least one of the two providers still
    // unlinked. With Apple linked and Google not it is still made; with both linked there is
    // nothing left to offer.
    void offerToLinkAProvider_data()
    {
        QTest::addColumn<QString>("methods");
        QTest::addColumn<bool>("offer");
        QTest::newRow("password only") << R"({"password":true,"apple":false,"google":false,"editable":true})" << true;
        QTest::newRow("one provider") << R"({"password":true,"apple":true,"google":false,"editable":true})" << true;
        QTest::newRow("both providers") << R"({"password":true,"apple":true,"google":true,"editable":true})" << false;
        QTest::newRow("not editable") << R"({"password":true,"editable":false})" << false;
        QTest::newRow("no password") << R"({"password":false,"editable":true})" << false;
        // The answer holds a plain JSON string instead of an object. It is treated as no
        // information: authMethods() stays empty and no offer is made.
        QTest::newRow("methods not an object") << R"("yes")" << false;
    }
    void offerToLinkAProvider()
    {
        QFETCH(QString, methods);
        QFETCH(bool, offer);
        CloudRig rig;
        Json answer = CloudRig::signInAnswer("t", "A");
        answer["authMethods"] = parseJson(methods.toStdString());
        rig.transport.answerJson("POST", "/v1/auth/password", answer);
        finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false));
        QCOMPARE(rig.cloud->offerProviderLink(), offer);
        QCOMPARE(rig.cloud->authMethods().has_value(), answer["authMethods"].is_object());
    }

    // A failing key store does not undo a password sign-in: the call still returns true and just
    // the message says that the session will not last. Apple sign-in differs, see the key store
    // row of appleFailures.
    void signInWithoutKeyStoreHoldsForThisRun()
    {
        CloudRig rig;
        rig.secureStore.setFailing(true);
        rig.transport.answerJson("POST", "/v1/auth/password", CloudRig::signInAnswer("t", "A"));
        QVERIFY(finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false)));
        QCOMPARE(rig.cloud->message(),
                 QStringLiteral("Angemeldet für diese App-Sitzung. Der Schlüsselbund ist nicht verfügbar."));
    }

    void refusedSignInKeepsTheState()
    {
        CloudRig rig;
        rig.transport.answer("POST", "/v1/auth/password", 401, R"({"error":"bad_password"})");
        QVERIFY(!finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false)));
        QCOMPARE(rig.cloud->message(), QStringLiteral("E-Mail, Benutzername oder Passwort stimmt nicht."));
        QVERIFY(!rig.cloud->busy());

        // The request now succeeds, but the answer has an id and no token, so it does not make a
        // session. The user gets the general server message, not the one about a wrong password.
        rig.transport.answerJson("POST", "/v1/auth/password", Json {{"id", "A"}});
        QVERIFY(!finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false)));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Der Archivserver konnte die Anfrage nicht abschließen."));
    }

    void signInNeedsAValidOrigin()
    {
        CloudRig rig;
        // Plain http can be parsed, so restore does not fall back to the default origin as it does
        // for a broken address. The flows then have to stop before they send anything, which the
        // empty call list at the end checks.
        finished(rig.preferences.setText(Cloud::backendKey, QStringLiteral("http://127.0.0.1:8443")));
        finished(rig.cloud->restore());
        QVERIFY(!finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false)));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Korvelin ist gerade nicht erreichbar."));
        finished(rig.cloud->startGoogle(false));
        finished(rig.cloud->requestChallenge());
        QVERIFY(rig.transport.calls().isEmpty());
    }

    // ---- Apple ----------------------------------------------------------------------
    void appleSignIn()
    {
        // Order matters here: requestChallenge() fetches the nonce, and completeApple() uses it
        // up. Without a nonce completeApple() sends nothing.
        CloudRig rig;
        finished(rig.cloud->completeApple()); // without a challenge: nothing
        QVERIFY(rig.transport.calls().isEmpty());

        rig.transport.answerJson("POST", "/v1/auth/challenge", Json {{"nonce", "N1"}});
        finished(rig.cloud->requestChallenge());
        QCOMPARE(rig.cloud->appleNonce(), std::optional(QStringLiteral("N1")));
        QVERIFY(!rig.transport.last()->request.body);

        rig.transport.answerJson("POST", "/v1/auth/apple", CloudRig::signInAnswer("tok-apple", "A"));
        finished(rig.cloud->completeApple());
        // The nonce serves one attempt and is cleared afterwards, so another try needs a new
        // challenge.
        QVERIFY(!rig.cloud->appleNonce());
        // The nonce comes from the challenge and the code, token and names from the fake Apple
        // credential. The alias is the two names joined: "Ada" and "Lovelace" give "Ada Lovelace".
        QCOMPARE(rig.transport.last()->json(),
                 (Json {{"nonce", "N1"},
                        {"code", "code-1"},
                        {"identityToken", "identity-1"},
                        {"alias", "Ada Lovelace"},
                        {"firstName", "Ada"},
                        {"lastName", "Lovelace"}}));
        QCOMPARE(rig.cloud->session()->token, QStringLiteral("tok-apple"));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Angemeldet."));
        QVERIFY(!rig.cloud->offerProviderLink());
    }

    void appleGrantWithoutNames()
    {
        CloudRig rig;
        rig.apple.credential.givenName.reset();
        rig.apple.credential.familyName.reset();
        rig.transport.answerJson("POST", "/v1/auth/challenge", Json {{"nonce", "N1"}});
        rig.transport.answerJson("POST", "/v1/auth/apple", CloudRig::signInAnswer("t", "A"));
        finished(rig.cloud->requestChallenge());
        finished(rig.cloud->completeApple());
        const Json grant = rig.transport.last()->json();
        // Without names the alias is empty text, while firstName is still sent, as null. Checking
        // contains() first tells a null from a key that is not there.
        QCOMPARE(grant["alias"], Json(""));
        QVERIFY(grant.contains("firstName") && grant["firstName"].is_null());
    }

    void appleFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("state differs") << 0 << "Die Apple-Anmeldung wurde nicht bestätigt.";
        QTest::newRow("no identity token") << 1 << "Die Apple-Anmeldung wurde nicht bestätigt.";
        // Cancelling is the user's own choice and leaves no message, whereas any other refusal
        // shows its own text, as in the next row.
        QTest::newRow("user cancelled") << 2 << "";
        QTest::newRow("refused") << 3 << "Abgelehnt.";
        // Here the server has already issued a token when saving fails. The sign-in is given up,
        // and the new token has to be revoked so that no session remains on the server.
        QTest::newRow("key store fails") << 4 << "Das Konto konnte nicht im Schlüsselbund gespeichert werden.";
    }
    void appleFailures()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        CloudRig rig;
        rig.transport.answerJson("POST", "/v1/auth/challenge", Json {{"nonce", "N1"}});
        rig.transport.answerJson("POST", "/v1/auth/apple", CloudRig::signInAnswer("tok-new", "A"));
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        if (kind == 0)
            rig.apple.credential.state = QStringLiteral("other");
        if (kind == 1)
            rig.apple.credential.identityToken.reset();
        // The flag in the refusal marks a cancellation by the user: true here, false in the kind
        // below.
        if (kind == 2)
            rig.apple.refusal.emplace(QStringLiteral("Abgebrochen."), true);
        if (kind == 3)
            rig.apple.refusal.emplace(QStringLiteral("Abgelehnt."), false);
        if (kind == 4)
            rig.secureStore.setFailing(true);
        finished(rig.cloud->requestChallenge());
        finished(rig.cloud->completeApple());
        QCOMPARE(rig.cloud->message(), message);
        QVERIFY(!rig.cloud->signedIn());
        // The nonce is gone after each of these failures too, so a failed attempt cannot be
        // repeated with it.
        QVERIFY(!rig.cloud->appleNonce());
        const auto revokes = rig.transport.callsTo("DELETE", "/v1/session");
        QCOMPARE(revokes.size(), kind == 4 ? 1 : 0);
        // The session was never taken over, so the revoke has to carry the token from the refused
        // sign-in itself.
        if (kind == 4)
            QCOMPARE(revokes[0]->request.header("Authorization"), std::optional(QByteArray("Bearer tok-new")));
    }

    void linkApple()
    {
        CloudRig rig;
        rig.signIn();
        rig.transport.answerJson("POST", "/v1/me/auth-methods/apple/challenge", Json {{"nonce", "N2"}});
        rig.transport.answerJson("POST", "/v1/me/auth-methods/apple",
                                 Json {{"username", "ada2"}, {"password", true}, {"apple", true}});
        // Linking fetches its own challenge from the account's path, so no requestChallenge()
        // comes first. That N2 reaches Apple proves the nonce came from there.
        finished(rig.cloud->linkApple());
        QCOMPARE(rig.apple.lastNonce, QStringLiteral("N2"));
        QVERIFY(rig.cloud->authMethods()->apple);
        // The answer to a link describes the account, not a new session: it updates the methods
        // and the user name.
        QCOMPARE(rig.cloud->session()->username, std::optional(QStringLiteral("ada2")));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Apple-Anmeldung verknüpft."));
    }

    // ---- Google -----------------------------------------------------------------------
    void googleSignInThroughTheBrowser()
    {
        CloudRig rig;
        rig.transport.answerJson("POST", "/v1/auth/google/browser/start", Json {{"ticket", "T1"}, {"verifier", "V1"}});
        finished(rig.cloud->startGoogle(false));
        // The browser gets the ticket alone. The verifier stays in the app until the finish
        // request, so the address that was opened is not enough to complete the sign-in.
        QCOMPARE(rig.urlOpener.opened(), QList<QUrl> {QUrl("https://127.0.0.1:8443/auth/google/app?ticket=T1")});
        QCOMPARE(rig.cloud->message(), QStringLiteral("Schließe die Google-Anmeldung im Browser ab."));
        QVERIFY(rig.cloud->pendingGoogle());

        rig.transport.answerJson("POST", "/v1/auth/google/browser/finish", CloudRig::signInAnswer("tok-g", "A"));
        // The path segment names the ticket the link belongs to. The grant is percent-encoded and
        // has to be decoded before it is sent: "G%2B1" becomes "G+1".
        finished(rig.cloud->acceptGoogleReturn(QUrl("korvelin://google-sign-in/T1?grant=G%2B1")));
        QCOMPARE(rig.transport.last()->json(), (Json {{"ticket", "T1"}, {"verifier", "V1"}, {"grant", "G+1"}}));
        QVERIFY(!rig.transport.last()->request.header("Authorization"));
        QCOMPARE(rig.cloud->session()->token, QStringLiteral("tok-g"));
        QCOMPARE(rig.cloud->session()->base, std::optional(QUrl("https://127.0.0.1:8443/")));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Angemeldet."));
        QVERIFY(!rig.cloud->pendingGoogle());
        QVERIFY(rig.secureStore.value(Cloud::sessionKey));
    }

    void googleBrowserDoesNotOpen()
    {
        CloudRig rig;
        rig.urlOpener.setResult(false);
        rig.transport.answerJson("POST", "/v1/auth/google/browser/start", Json {{"ticket", "T1"}, {"verifier", "V1"}});
        finished(rig.cloud->startGoogle(false));
        // With no browser open no return link can be expected, so the pending sign-in is dropped
        // at once.
        QVERIFY(!rig.cloud->pendingGoogle());
        QCOMPARE(rig.cloud->message(), QStringLiteral("Die Google-Anmeldung konnte nicht geöffnet werden."));
    }

    void googleReturnLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("pendingAfter");
        QTest::addColumn<QString>("message");
        // A link that does not match the pending ticket in exactly one path segment is ignored,
        // and the real return can still arrive. An empty message in a row means the text is not
        // compared.
        QTest::newRow("other ticket") << "korvelin://google-sign-in/T2?grant=G" << true << "";
        QTest::newRow("two segments") << "korvelin://google-sign-in/T1/x?grant=G" << true << "";
        QTest::newRow("no segment") << "korvelin://google-sign-in?grant=G" << true << "";
        // The ticket matches, so this is the awaited return, but without a grant it cannot be
        // finished. The pending sign-in ends, and no request is sent.
        QTest::newRow("no grant") << "korvelin://google-sign-in/T1" << false
                                  << "Die Google-Anmeldung wurde abgebrochen oder ist abgelaufen.";
    }
    void googleReturnLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, pendingAfter);
        QFETCH(QString, message);
        CloudRig rig;
        rig.transport.answerJson("POST", "/v1/auth/google/browser/start", Json {{"ticket", "T1"}, {"verifier", "V1"}});
        finished(rig.cloud->startGoogle(false));
        const qsizetype calls = rig.transport.calls().size();
        finished(rig.cloud->acceptGoogleReturn(QUrl(link)));
        QCOMPARE(rig.cloud->pendingGoogle().has_value(), pendingAfter);
        if (!message.isEmpty())
            QCOMPARE(rig.cloud->message(), message);
        QCOMPARE(rig.transport.calls().size(), calls);
    }

    void googleReturnWhileBusyStaysPending()
    {
        CloudRig rig;
        rig.transport.answerJson("POST", "/v1/auth/google/browser/start", Json {{"ticket", "T1"}, {"verifier", "V1"}});
        finished(rig.cloud->startGoogle(false));
        // Keeps Cloud busy for one second of the rig's timers, so the return link arrives in the
        // middle of another operation.
        auto other = rig.cloud->run([&]() -> QCoro::Task<> { co_await rig.timers.sleep(1s); });
        finished(rig.cloud->acceptGoogleReturn(QUrl("korvelin://google-sign-in/T1?grant=G")));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Warte kurz und tippe im Browser erneut auf „Korvelin öffnen“."));
        // The ticket is kept, so opening the same link again can still complete the sign-in once
        // the other operation is over.
        QVERIFY(rig.cloud->pendingGoogle());
        rig.timers.advance(1s);
        finished(other);
    }

    void googleReturnAfterSignInIsIgnored()
    {
        CloudRig rig;
        rig.transport.answerJson("POST", "/v1/auth/google/browser/start", Json {{"ticket", "T1"}, {"verifier", "V1"}});
        finished(rig.cloud->startGoogle(false));
        // The session comes from elsewhere while the browser sign-in is still pending. The late
        // link must not replace it, so no finish request may go out.
        rig.signIn();
        const qsizetype calls = rig.transport.calls().size();
        finished(rig.cloud->acceptGoogleReturn(QUrl("korvelin://google-sign-in/T1?grant=G")));
        QCOMPARE(rig.transport.calls().size(), calls);
    }

    void googleLink()
    {
        CloudRig rig;
        rig.signIn(QStringLiteral("tok-A"));
        finished(rig.cloud->startGoogle(false)); // signed in: no second sign-in
        QVERIFY(rig.transport.calls().isEmpty());

        rig.transport.answerJson("POST", "/v1/me/auth-methods/google/browser/start",
                                 Json {{"ticket", "T1"}, {"verifier", "V1"}});
        rig.transport.answerJson("POST", "/v1/me/auth-methods/google/browser/finish", Json {{"google", true}});
        // With true the flow uses the account's own paths and sends the bearer token at start and
        // at finish, which the plain browser sign-in does not do.
        finished(rig.cloud->startGoogle(true));
        QCOMPARE(rig.transport.last()->request.header("Authorization"), std::optional(QByteArray("Bearer tok-A")));
        finished(rig.cloud->acceptGoogleReturn(QUrl("korvelin://google-sign-in/T1?grant=G")));
        QCOMPARE(rig.transport.last()->request.header("Authorization"), std::optional(QByteArray("Bearer tok-A")));
        QVERIFY(rig.cloud->authMethods()->google);
        QCOMPARE(rig.cloud->message(), QStringLiteral("Google-Anmeldung verknüpft."));
        // Linking adds a method to the account; the session keeps its token.
        QCOMPARE(rig.cloud->session()->token, QStringLiteral("tok-A"));
    }

    // ---- sign-out -----------------------------------------------------------------------
    void logOut_data()
    {
        QTest::addColumn<bool>("deleteAccount");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("sign out") << false << "/v1/session"
                                  << "Abgemeldet.";
        QTest::newRow("delete account") << true << "/v1/me"
                                        << "Archivkonto gelöscht.";
    }
    void logOut()
    {
        QFETCH(bool, deleteAccount);
        QFETCH(QString, path);
        QFETCH(QString, message);
        CloudRig rig;
        rig.signIn(QStringLiteral("tok-A"));
        rig.transport.answerJson("DELETE", path, Json::object());
        // The flag selects the path: the session alone or the whole account. In both cases the
        // request still carries the token, and the local session goes once the server has
        // answered.
        finished(rig.cloud->logOut(deleteAccount));
        QCOMPARE(rig.transport.last()->path(), path);
        QCOMPARE(rig.transport.last()->request.header("Authorization"), std::optional(QByteArray("Bearer tok-A")));
        QVERIFY(!rig.cloud->signedIn());
        QVERIFY(!rig.cloud->authMethods());
        QVERIFY(!rig.secureStore.value(Cloud::sessionKey));
        QCOMPARE(rig.cloud->message(), message);
    }

    // Sign-out needs the server's answer. If it cannot be reached, both the session in memory and
    // the stored one stay, so the user can try again.
    void logOutOfflineKeepsTheSession()
    {
        CloudRig rig;
        rig.signIn();
        rig.transport.answerOffline("DELETE", "/v1/session");
        finished(rig.cloud->logOut(false));
        QVERIFY(rig.cloud->signedIn());
        QVERIFY(rig.secureStore.value(Cloud::sessionKey));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden."));
    }

    void tourSession()
    {
        CloudRig rig;
        QVERIFY(!rig.cloud->tourSession());
        rig.signIn(QStringLiteral("abc"));
        // The exact id for the token "abc" is pinned, so a change in how it is formed shows up
        // here. Without a session there is no id at all.
        QCOMPARE(rig.cloud->tourSession(), std::optional(QStringLiteral("68661508-f3c4-55b4-945d-ae2b4dfe5db4")));
    }
};

// Guiless, because the cases need an event loop but no window system. The moc output is included
// below because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TstCloudSession)
#include "tst_cloud_session.moc"
