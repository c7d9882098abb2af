// The request routine, the origin rules, the error texts and the busy action.

#include "services/cloud/cloud.h"
#include "tests/support/fake_cloud_rig.h"

#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// The text shown whenever a failure has no text of its own: no code, an unknown code or an
// unreadable answer.
const QString defaultText = QStringLiteral("Der Archivserver konnte die Anfrage nicht abschließen.");

QUrl originUrl()
{
    return QUrl(CloudRig::origin);
}

// Runs the task to its result and hands back the CloudError it ends with. Other exceptions pass
// through, and a task that succeeds ends in the logic_error, so a missing failure cannot go
// unnoticed. It takes a reference to a named task, which is why the callers keep theirs in a
// variable.
CloudError cloudErrorOf(QCoro::Task<Json>& task)
{
    try {
        finished(task);
    } catch (const CloudError& error) {
        return error;
    }
    throw std::logic_error("no CloudError");
}

} // namespace

// The request tests build a CloudRig of their own, so no session, answer or timer carries over
// from one to the next. Answers are either registered on rig.transport before the request or given
// by hand through the call that last() returns. Time passes by rig.timers.advance(), not by
// waiting, which lets the limits be tested to the millisecond.
class TstCloud : public QObject {
    Q_OBJECT

private slots:
    // ---- origin ---------------------------------------------------------------
    void validatedOrigin_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: rejected
        // An accepted origin comes out with the path "/", whether or not the slash was typed, so
        // both spellings compare equal afterwards.
        QTest::newRow("bare") << "https://archiv.example"
                              << "https://archiv.example/";
        QTest::newRow("slash") << "https://archiv.example/"
                               << "https://archiv.example/";
        // A port other than the default is kept.
        QTest::newRow("port") << "https://127.0.0.1:8443"
                              << "https://127.0.0.1:8443/";
        QTest::newRow("blanks trimmed") << "  https://archiv.example  "
                                        << "https://archiv.example/";
        QTest::newRow("http") << "http://archiv.example"
                              << "";
        QTest::newRow("path") << "https://archiv.example/v1"
                              << "";
        QTest::newRow("user info") << "https://ada@archiv.example"
                                   << "";
        QTest::newRow("query") << "https://archiv.example?a=1"
                               << "";
        // A bare question mark is refused too, although the query behind it is empty; checking
        // only for a non-empty query would let it through.
        QTest::newRow("empty query") << "https://archiv.example?"
                                     << "";
        QTest::newRow("fragment") << "https://archiv.example#top"
                                  << "";
        QTest::newRow("no host") << "https:///"
                                 << "";
        QTest::newRow("text") << "Korvelin"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void validatedOrigin()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The namespace is written out because the slot of the same name hides the function inside
        // the class.
        const std::optional<QUrl> origin = korvelin::validatedOrigin(text);
        // A rejected text becomes an empty string, so a single comparison covers both outcomes.
        QCOMPARE(origin ? origin->toString() : QString(), expected);
    }

    void migrateOrigin_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        const QString former = QString::fromLatin1(formerOriginHost);
        // Only the host is exchanged. The target passed in the test has port 8443, but the result
        // keeps the port of the old address, here the implied 443.
        QTest::newRow("former host") << "https://" + former + "/"
                                     << "https://127.0.0.1/";
        // A written port 443 counts the same as none, and it stays written. Path and query are
        // carried over as well.
        QTest::newRow("former host, port 443 written") << "https://" + former + ":443/x?y=1"
                                                       << "https://127.0.0.1:443/x?y=1";
        // An address moves only if it is https, on port 443 and without user info. This row and
        // the next three each break one condition, or name another host, and come back unchanged.
        QTest::newRow("former host, other port") << "https://" + former + ":8443/"
                                                 << "https://" + former + ":8443/";
        QTest::newRow("former host, user info") << "https://ada@" + former + "/"
                                                << "https://ada@" + former + "/";
        QTest::newRow("former host, http") << "http://" + former + "/"
                                           << "http://" + former + "/";
        QTest::newRow("other host") << "https://archiv.example/"
                                    << "https://archiv.example/";
    }
    void migrateOrigin()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const auto moved = migrateKorvelinOrigin(QUrl(address), QStringLiteral("https://127.0.0.1:8443"));
        QVERIFY(moved);
        QCOMPARE(moved->toString(), expected);
        // With no stored address there is nothing to move, and the result is empty too; the
        // default target is not filled in.
        QVERIFY(!migrateKorvelinOrigin(std::nullopt));
    }

    // The address built into the program has to pass the same rules as one that is typed in.
    void builtInOriginIsAValidOrigin() { QVERIFY(korvelin::validatedOrigin(builtInOrigin())); }

    // ---- error texts ------------------------------------------------------------
    void errorTexts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        // Pairs a code with the text the user reads. The last two rows show the fallback:
        // Room_Locked differs from room_locked only in its capitals and gets the default text, so
        // codes are matched with case.
        const QList<QPair<QString, QString>> table {
            {"catalogue_no_match", "Das Modell wurde im Carrera-Katalog nicht gefunden."},
            {"catalogue_unavailable", "Der Carrera-Katalog ist gerade nicht erreichbar."},
            {"invalid_article", "Prüfe die Artikelnummer oder den Carrera-Barcode."},
            {"invalid_email", "Prüfe die E-Mail-Adresse."},
            {"invalid_phone", "Prüfe die Telefonnummer."},
            {"preference_conflict", "Strecken oder Fahrerprofile wurden auf einem anderen Gerät geändert."},
            {"invalid_account", "Benutzername: 3–24 Buchstaben, Ziffern oder Unterstriche. Passwort: 12–128 Zeichen."},
            {"invalid_username", "Verwende 3 bis 24 Buchstaben, Ziffern oder Unterstriche."},
            {"username_taken", "Dieser Benutzername ist bereits vergeben."},
            {"bad_password", "E-Mail, Benutzername oder Passwort stimmt nicht."},
            {"invalid_new_password", "Das Passwort muss 12 bis 128 Zeichen lang sein."},
            {"password_mismatch", "Die beiden Passwörter stimmen nicht überein."},
            {"invalid_current_password", "Das bisherige Passwort stimmt nicht."},
            {"password_not_set", "Für dieses Konto ist noch kein Passwort eingerichtet."},
            {"password_changed", "Das Passwort wurde zwischenzeitlich geändert. Versuche es erneut."},
            {"password_already_set", "Für dieses Konto ist bereits ein Passwort eingerichtet."},
            {"provider_required", "Verknüpfe zuerst eine Apple- oder Google-Anmeldung mit diesem Konto."},
            {"identity_already_linked", "Diese Anmeldung gehört bereits zu einem anderen Korvelin-Konto."},
            {"provider_already_linked",
             "Für dieses Konto ist bereits eine andere Anmeldung dieses Anbieters verknüpft."},
            {"temporary_session", "Melde dich für diese Änderung mit deiner regulären Anmeldung an."},
            {"invalid_profile_name", "Gib deinen Vor- und Nachnamen ein."},
            {"email_taken", "Für diese E-Mail-Adresse gibt es bereits ein Konto."},
            {"username_unknown", "Dieser Benutzername wurde nicht gefunden."},
            {"car_unavailable", "Dieses Fahrzeug ist für diesen Startplatz nicht verfügbar."},
            {"channel_taken", "Diese Reglernummer ist bereits belegt."},
            {"room_locked", "Die Rennleitung hat die Startaufstellung fixiert."},
            {"roster_mismatch", "Das Ergebnis stimmt mit der fixierten Startaufstellung nicht überein."},
            {"room_empty", "Für den Start wird mindestens ein Fahrer benötigt."},
            {"not_found", "Die Einladung oder der Rennraum ist nicht mehr verfügbar."},
            {"revision_conflict", "Das Archiv enthält bereits eine andere oder neuere Revision."},
            {"apple_unconfigured", "Die Apple-Anmeldung ist gerade nicht verfügbar."},
            {"google_unconfigured", "Die Google-Anmeldung ist auf diesem Server gerade nicht verfügbar."},
            {"invalid_google_grant", "Die Google-Anmeldung ist abgelaufen. Starte die Anmeldung neu."},
            {"nonce_expired", "Die Anmeldeanfrage ist abgelaufen. Starte die Anmeldung neu."},
            {"session_expired", "Die Sitzung ist abgelaufen. Melde dich erneut an."},
            {"Room_Locked", defaultText},
            {"something_else", defaultText},
        };
        // The code doubles as the row name, so a failing run tells which text is wrong.
        for (const auto& [code, text] : table)
            QTest::newRow(code.toUtf8().constData()) << code << text;
    }
    void errorTexts()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QCOMPARE(cloudErrorMessage(code), text);
        // An answer without a code gives the default text.
        QCOMPARE(cloudErrorMessage(std::nullopt), defaultText);
    }

    // ---- answers ----------------------------------------------------------------
    void failedAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The error member of the body picks both the code and the text.
        QTest::newRow("named code") << 409 << QByteArray(R"({"error":"room_locked"})") << "room_locked"
                                    << "Die Rennleitung hat die Startaufstellung fixiert.";
        // Success means status 200 here. Other 2xx answers such as 201 and 204 count as failures,
        // even with a well-formed body.
        QTest::newRow("201 without code") << 201 << QByteArray("{}") << "unknown" << defaultText;
        QTest::newRow("204 empty") << 204 << QByteArray() << "unknown" << defaultText;
        QTest::newRow("201 with code") << 201 << QByteArray(R"({"error":"not_found"})") << "not_found"
                                       << "Die Einladung oder der Rennraum ist nicht mehr verfügbar.";
        // The redirect itself is the answer and ends as a failure; no second request follows it.
        QTest::newRow("redirect not followed") << 302 << QByteArray() << "unknown" << defaultText;
        QTest::newRow("body not JSON") << 500 << QByteArray("<html>") << "unknown" << defaultText;
        QTest::newRow("body not an object") << 400 << QByteArray(R"(["room_locked"])") << "unknown" << defaultText;
        // A code that is not a string is treated as missing and does not cause a JSON error of its
        // own.
        QTest::newRow("error not a text") << 400 << QByteArray(R"({"error":7})") << "unknown" << defaultText;
        // The server's code is kept although no text belongs to it, so callers can still tell it
        // from unknown.
        QTest::newRow("unknown code") << 400 << QByteArray(R"({"error":"mystery"})") << "mystery" << defaultText;
        // Status 200 alone is not enough: an unreadable or empty body ends as a CloudError too,
        // not as a JSON exception.
        QTest::newRow("200 body not JSON") << 200 << QByteArray("OK") << "unknown" << defaultText;
        QTest::newRow("200 empty body") << 200 << QByteArray() << "unknown" << defaultText;
    }
    void failedAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        CloudRig rig;
        // The answer has to be registered before the request; without one the call stays open, as
        // the tests of the time limits use it.
        rig.transport.answer("GET", "/v1/me/profile", status, body);
        auto task = rig.cloud->request(originUrl(), QStringLiteral("v1/me/profile"));
        const CloudError error = cloudErrorOf(task);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.message(), message);
        // what() carries the same text as message(), in UTF-8, for handlers that know only
        // std::exception.
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }

    // The byte 0xff cannot occur in UTF-8 and becomes U+FFFD, so one damaged name does not lose
    // the whole answer. The literal is split after it because B is a hex digit and would otherwise
    // be read as part of the escape.
    void successfulAnswerIsDecodedLeniently()
    {
        CloudRig rig;
        // A malformed UTF-8 sequence is replaced, not rejected.
        rig.transport.answer("GET", "/v1/me/profile", 200,
                             QByteArray("{\"name\":\"A\xff"
                                        "B\",\"n\":1.0}"));
        const Json answer = finished(rig.cloud->request(originUrl(), QStringLiteral("v1/me/profile")));
        QCOMPARE(QString::fromStdString(answer["name"].get<std::string>()), QStringLiteral("A\uFFFDB"));
        // 1.0 stays a floating-point number after decoding, so the readers of integer members have
        // to accept whole doubles themselves.
        QVERIFY(answer["n"].is_number_float());
    }

    void requestShape()
    {
        CloudRig rig;
        rig.transport.answerJson("PUT", "/v1/me/profile", Json::object());
        // A JSON body is written out compactly and brings its Content-Type along; the token
        // becomes a Bearer header.
        finished(rig.cloud->request(originUrl(), QStringLiteral("v1/me/profile"),
                                    {.body = Json {{"a", 1}}, .method = "PUT", .token = QStringLiteral("tok")}));
        const HttpRequest& sent = rig.transport.last()->request;
        // The relative path is appended to the origin, port included.
        QCOMPARE(sent.url, QUrl("https://127.0.0.1:8443/v1/me/profile"));
        QCOMPARE(sent.method, QByteArray("PUT"));
        QCOMPARE(sent.header("Authorization"), std::optional(QByteArray("Bearer tok")));
        QCOMPARE(sent.header("Content-Type"), std::optional(QByteArray("application/json")));
        QCOMPARE(sent.body, std::optional(QByteArray(R"({"a":1})")));

        rig.transport.answerJson("POST", "/v1/rooms/X/lock", Json::object());
        // When both are given, rawBody is sent as it stands and body is ignored. Without a token
        // there is no Authorization header.
        finished(rig.cloud->request(originUrl(), QStringLiteral("v1/rooms/X/lock"),
                                    {.body = Json {{"ignored", true}}, .method = "POST", .rawBody = QByteArray("{}")}));
        QCOMPARE(rig.transport.last()->request.body, std::optional(QByteArray("{}")));
        QVERIFY(!rig.transport.last()->request.header("Authorization"));

        rig.transport.answerJson("GET", "/v1/garage", Json::array());
        // Without options the request is a GET with neither a body nor a Content-Type.
        finished(rig.cloud->request(originUrl(), QStringLiteral("v1/garage")));
        QVERIFY(!rig.transport.last()->request.body);
        QVERIFY(!rig.transport.last()->request.header("Content-Type"));
    }

    // A failed connection brings no status and no body, so it gets a code and a text of its own
    // and not the default text for unknown failures.
    void transportFailureIsOffline()
    {
        CloudRig rig;
        rig.transport.answerOffline("GET", "/v1/garage");
        auto task = rig.cloud->request(originUrl(), QStringLiteral("v1/garage"));
        const CloudError error = cloudErrorOf(task);
        QCOMPARE(error.code(), QStringLiteral("offline"));
        QCOMPARE(error.message(), QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden."));
    }

    // ---- time limits ------------------------------------------------------------
    void headLimitAbortsTheRequest()
    {
        CloudRig rig;
        // No answer is registered, so the request stays open until its time limit ends it.
        auto task = rig.cloud->request(originUrl(), QStringLiteral("v1/garage"));
        const auto call = rig.transport.last();
        // The limit for the head is 10 s: at 9,999 ms the task still waits, and the next
        // millisecond ends it. Testing both sides pins the exact value.
        rig.timers.advance(9'999ms);
        QVERIFY(!task.isReady());
        rig.timers.advance(1ms);
        const CloudError error = cloudErrorOf(task);
        QCOMPARE(error.code(), QStringLiteral("timeout"));
        QCOMPARE(error.message(), QStringLiteral("Zeitüberschreitung bei der Anfrage."));
        // Ending the task is not enough; the call itself must be aborted too, or it would go on in
        // the transport.
        QCOMPARE(call->state, FakeHttpCall::State::aborted);
        call->finishJson(Json::object()); // a late answer goes nowhere
    }

    void bodyLimitRunsFromTheHead()
    {
        CloudRig rig;
        auto task = rig.cloud->request(originUrl(), QStringLiteral("v1/garage"));
        const auto call = rig.transport.last();
        // The head arrives one second before its limit. From then on only the body limit counts,
        // and it starts afresh.
        rig.timers.advance(9s);
        call->sendHead();
        rig.timers.advance(19'999ms); // 28.999 s in all: past the head limit, within the body limit
        QVERIFY(!task.isReady());
        // 20 s after the head, 29 s after the start, the body limit ends the request. A limit
        // counted from the start would have fired earlier.
        rig.timers.advance(1ms);
        QCOMPARE(cloudErrorOf(task).code(), QStringLiteral("timeout"));
        QCOMPARE(call->state, FakeHttpCall::State::aborted);
    }

    void answerWithinTheLimitsStopsTheTimers()
    {
        CloudRig rig;
        auto task = rig.cloud->request(originUrl(), QStringLiteral("v1/garage"));
        const auto call = rig.transport.last();
        rig.timers.advance(5s);
        call->sendHead();
        // The answer comes 15 s after the head, within the 20 s for the body, though the head
        // limit of 10 s from the start is long past.
        rig.timers.advance(15s);
        call->finishJson(Json::array({1}));
        QCOMPARE(finished(task), Json::array({1}));
        QCOMPARE(call->state, FakeHttpCall::State::finished);
        // Both limits must be cancelled when the answer is complete, or a timer would be left to
        // fire for a finished request.
        QCOMPARE(rig.timers.pendingCount(), std::size_t(0));
    }

    // ---- session-bound requests -------------------------------------------------
    void onlineSendsTheSessionToken()
    {
        CloudRig rig;
        rig.signIn(QStringLiteral("tok-A"));
        rig.transport.answerJson("GET", "/v1/me/profile", Json {{"x", 1}});
        // The extra parentheses around the expected value are needed: the preprocessor would
        // otherwise split the macro's arguments at the comma inside the braces.
        QCOMPARE(finished(rig.cloud->online(QStringLiteral("v1/me/profile"))), (Json {{"x", 1}}));
        QCOMPARE(rig.transport.last()->request.header("Authorization"), std::optional(QByteArray("Bearer tok-A")));
    }

    void onlineWithoutSessionSendsNothing()
    {
        CloudRig rig;
        auto task = rig.cloud->online(QStringLiteral("v1/me/profile"));
        const CloudError error = cloudErrorOf(task);
        QCOMPARE(error.code(), QStringLiteral("unauthenticated"));
        QCOMPARE(error.message(), QStringLiteral("Melde dich erneut an."));
        // The missing session is noticed before anything reaches the transport, so no request goes
        // out without a token.
        QVERIFY(rig.transport.calls().isEmpty());
    }

    void lateAnswerAfterSignOutOrCancelIsDropped()
    {
        CloudRig rig;
        rig.signIn();
        // This answer is for the request that logOut() sends below. The profile request gets none,
        // so it is still waiting when the session ends.
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());

        auto afterSignOut = rig.cloud->online(QStringLiteral("v1/me/profile"));
        const auto call = rig.transport.last();
        finished(rig.cloud->logOut(false));
        // The answer is a plain success, but the session it was asked for is gone. The task ends
        // as cancelled, so the caller does not work with data of a signed-out account.
        call->finishJson(Json::object());
        QVERIFY_THROWS_EXCEPTION(CancelledError, finished(afterSignOut));

        // The second half needs a session again, so that the cancel token is the only reason left
        // for dropping the answer.
        rig.signIn();
        auto cancel = std::make_shared<CancelToken>();
        // The token is shared between the test and the request, so it can be cancelled while the
        // request is under way. As above, the success that follows is not handed out.
        auto afterCancel = rig.cloud->online(QStringLiteral("v1/me/profile"), {.cancel = cancel});
        cancel->cancel();
        rig.transport.last()->finishJson(Json::object());
        QVERIFY_THROWS_EXCEPTION(CancelledError, finished(afterCancel));
    }

    void sessionExpiredEndsTheSessionFirst()
    {
        CloudRig rig;
        rig.signIn(QStringLiteral("tok-A"));
        rig.transport.answer("GET", "/v1/me/profile", 401, R"({"error":"session_expired"})");
        // Once set, the flag stays set. The signal may come several times, and it is enough that
        // one of them finds the session already gone.
        bool signedOutWhenNotified = false;
        connect(rig.cloud.get(), &Cloud::changed, this,
                [&] { signedOutWhenNotified = signedOutWhenNotified || !rig.cloud->session(); });
        auto task = rig.cloud->online(QStringLiteral("v1/me/profile"));
        // The caller still receives the error, with the text of its code; ending the session does
        // not replace it.
        QCOMPARE(cloudErrorOf(task).message(), QStringLiteral("Die Sitzung ist abgelaufen. Melde dich erneut an."));
        QVERIFY(signedOutWhenNotified);
        QVERIFY(!rig.cloud->session());
        // The stored entry is removed along with the session in memory, so an expired token is not
        // found there again.
        QVERIFY(!rig.secureStore.value(Cloud::sessionKey));
    }

    void staleSessionExpiredKeepsTheNewerSession()
    {
        CloudRig rig;
        rig.signIn(QStringLiteral("tok-A"));
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        // Sent with tok-A and left open while the account changes. Its answer will come when tok-B
        // is already in use.
        auto old = rig.cloud->online(QStringLiteral("v1/rooms/mine"));
        const auto oldCall = rig.transport.last();
        finished(rig.cloud->logOut(false));

        rig.transport.answerJson("POST", "/v1/auth/password", CloudRig::signInAnswer("tok-B", "ACCOUNT-2"));
        QVERIFY(finished(rig.cloud->passwordLogin(AccountCredentials::signIn("bea", "secret-secret"), false)));

        // The refusal concerns tok-A only. Before ending a session the client has to see whether
        // it is still the one the request was sent with; otherwise this late answer would sign out
        // the new account.
        oldCall->finish(401, R"({"error":"session_expired"})");
        // The old request still fails with its own code. Unlike a late success after signing out,
        // it is not turned into a cancellation.
        QCOMPARE(cloudErrorOf(old).code(), QStringLiteral("session_expired"));
        QVERIFY(rig.cloud->session());
        QCOMPARE(rig.cloud->session()->token, QStringLiteral("tok-B"));
        QVERIFY(rig.secureStore.value(Cloud::sessionKey));
    }

    void slowKeyStoreClearKeepsASessionThatCameMeanwhile()
    {
        // The entry's removal is queued at once but reports back only later.
        class SlowRemoval final : public platform::SecureStore {
        public:
            explicit SlowRemoval(platform::TimerSource& timers)
                : m_timers(timers)
            { }
            // Public so that the test can look at the stored entry directly; read() and write()
            // pass straight through to it.
            platform::MemorySecureStore memory;
            QCoro::Task<std::optional<QString>> read(QString key) override { co_return co_await memory.read(key); }
            QCoro::Task<> write(QString key, QString value) override { co_await memory.write(key, value); }
            // The entry is gone at once, but the caller resumes only after one second of the rig's
            // time. That opens the gap in which the test signs in again.
            QCoro::Task<> remove(QString key) override
            {
                co_await memory.remove(key);
                co_await m_timers.sleep(1s);
            }

        private:
            platform::TimerSource& m_timers;
        };
        CloudRig rig;
        // Declared after the rig, whose timers it refers to, and before the client, which refers
        // to it. Locals are destroyed in reverse order, so each one outlives its user.
        SlowRemoval store(rig.timers);
        // A second client on the parts of the rig, because the rig's own client does not use this
        // store.
        Cloud cloud(Cloud::Platform {.transport = rig.transport,
                                     .secureStore = store,
                                     .preferences = rig.preferences,
                                     .clock = rig.clock,
                                     .timers = rig.timers,
                                     .urlOpener = rig.urlOpener,
                                     .apple = rig.apple,
                                     .defaultOrigin = CloudRig::origin});
        rig.transport.answerJson("POST", "/v1/auth/password", CloudRig::signInAnswer("tok-A", "ACCOUNT-1"));
        QVERIFY(finished(cloud.passwordLogin(AccountCredentials::signIn("ada", "pw"), false)));
        rig.transport.answer("GET", "/v1/me/profile", 401, R"({"error":"session_expired"})");
        auto expired = cloud.online(QStringLiteral("v1/me/profile"));
        QVERIFY(!expired.isReady()); // the entry is being removed

        rig.transport.answerJson("POST", "/v1/auth/password", CloudRig::signInAnswer("tok-B", "ACCOUNT-2"));
        // The new session is set and stored while the first request is still waiting for the
        // removal to report back.
        QVERIFY(finished(cloud.passwordLogin(AccountCredentials::signIn("bea", "pw"), false)));
        // Lets the removal return. What runs after it must not clear the session or the entry,
        // since both belong to tok-B by now.
        rig.timers.advance(1s);
        QCOMPARE(cloudErrorOf(expired).code(), QStringLiteral("session_expired"));
        QVERIFY(cloud.session());
        QCOMPARE(cloud.session()->token, QStringLiteral("tok-B"));
        QVERIFY(store.memory.value(Cloud::sessionKey));
    }

    void answerReadingErrors()
    {
        // readAnswer() runs the reader and turns its type errors into a CloudError. The lambda
        // only throws, so its return type has to be written out; otherwise it would be void.
        QVERIFY_THROWS_EXCEPTION(CloudError, readAnswer([]() -> int { throw JsonTypeError("token fehlt"); }));
        try {
            // Both format errors have the same type and differ only in their text. The one about a
            // UUID passes through unchanged, the one about an address becomes a CloudError with
            // the default text.
            readAnswer([]() -> int { throw JsonFormatError("Ungültige UUID: abc"); });
            QFAIL("no error");
        } catch (const JsonFormatError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Ungültige UUID: abc"));
        }
        try {
            readAnswer([]() -> int { throw JsonFormatError("Ungültige Adresse: x"); });
            QFAIL("no error");
        } catch (const CloudError& error) {
            QCOMPARE(error.code(), QStringLiteral("unknown"));
            QCOMPARE(error.message(), defaultText);
        }
    }

    // ---- busy action ------------------------------------------------------------
    void busyActionRunsOneAtATime()
    {
        CloudRig rig;
        QSignalSpy changed(rig.cloud.get(), &Cloud::changed);
        // run() starts the action at once, up to its first wait, so the client is already busy
        // when the call returns.
        auto first = rig.cloud->run([&]() -> QCoro::Task<> {
            co_await rig.timers.sleep(1s);
            throw CloudError(QStringLiteral("Erster Fehler."), QStringLiteral("x"));
        });
        QVERIFY(rig.cloud->busy());
        QCOMPARE(changed.count(), 1);

        bool secondRan = false;
        // A second action during the first is dropped, not queued: its task is ready at once, its
        // body does not run, and no signal is sent.
        auto second = rig.cloud->run([&]() -> QCoro::Task<> {
            secondRan = true;
            co_return;
        });
        QVERIFY(second.isReady());
        QVERIFY(!secondRan);
        QCOMPARE(changed.count(), 1);

        rig.timers.advance(1s);
        // The action threw, but the task of run() ends normally. The error goes into message(), so
        // callers have nothing to catch.
        finished(first);
        QVERIFY(!rig.cloud->busy());
        QCOMPARE(rig.cloud->message(), QStringLiteral("Erster Fehler."));
        // One signal for the start and one for the end; the new message and the end of busy share
        // the second.
        QCOMPARE(changed.count(), 2);
    }

    void busyActionFailureTexts_data()
    {
        // A number stands for the exception, and the switch in the test turns it into a throw.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("apple refusal") << 0 << "Die Anmeldung wurde abgelehnt.";
        // A cancellation by the user is no failure to report: the message stays empty, although
        // the exception carries the text "Abgebrochen.".
        QTest::newRow("apple cancelled") << 1 << "";
        QTest::newRow("cancelled task") << 2 << "";
        // An exception the client has no special text for is shown with its own what().
        QTest::newRow("other error") << 3 << "Ungültige UUID: x";
    }
    void busyActionFailureTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        CloudRig rig;
        // The co_return after the switch is not reached, but it makes the lambda a coroutine.
        // Without it the lambda would be an ordinary function and throw while being called, not
        // through its task.
        finished(rig.cloud->run([kind]() -> QCoro::Task<> {
            switch (kind) {
            case 0:
                throw AppleAuthorizationError(QStringLiteral("Die Anmeldung wurde abgelehnt."), false);
            case 1:
                throw AppleAuthorizationError(QStringLiteral("Abgebrochen."), true);
            case 2:
                throw CancelledError();
            default:
                throw JsonFormatError("Ungültige UUID: x");
            }
            co_return;
        }));
        QCOMPARE(rig.cloud->message(), message);
    }

    void successMessageOfTheActionSurvives()
    {
        CloudRig rig;
        // An action that sets no message leaves it empty.
        finished(rig.cloud->run([&]() -> QCoro::Task<> { co_return; }));
        QCOMPARE(rig.cloud->message(), QString());
        rig.transport.answerJson("POST", "/v1/auth/password", CloudRig::signInAnswer("t", "A"));
        finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false));
        // The sign-in sets its message inside the action. The end of run() must not wipe it, or
        // the user would not see the confirmation.
        QCOMPARE(rig.cloud->message(), QStringLiteral("Angemeldet."));
    }

    // ---- notifications by concern ------------------------------------------------
    void signInNotifiesSessionAndBusyOnce()
    {
        CloudRig rig;
        QSignalSpy session(rig.cloud.get(), &Cloud::sessionChanged);
        QSignalSpy busy(rig.cloud.get(), &Cloud::busyChanged);
        QSignalSpy pushRoom(rig.cloud.get(), &Cloud::pushRoomChanged);
        QSignalSpy changed(rig.cloud.get(), &Cloud::changed);
        rig.transport.answerJson("POST", "/v1/auth/password", CloudRig::signInAnswer("t", "A"));
        finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "pw"), false));
        QVERIFY(rig.cloud->signedIn());
        QCOMPARE(busy.count(), 2);    // started, ended
        QCOMPARE(session.count(), 1); // at the end, with the session in place
        QCOMPARE(pushRoom.count(), 0);
        // The session and the end of busy are announced in the same round, so changed comes twice:
        // once at the start, once at the end.
        QCOMPARE(changed.count(), 2);

        // A failed action changes only the busy concern.
        rig.transport.answer("POST", "/v1/auth/password", 401, R"({"error":"invalid_credentials"})");
        finished(rig.cloud->passwordLogin(AccountCredentials::signIn("ada", "wrong"), false));
        // The refused sign-in leaves the existing session in place and therefore sends no
        // sessionChanged. Busy has started and ended once more, which takes its count from 2 to 4.
        QCOMPARE(session.count(), 1);
        QCOMPARE(busy.count(), 4);

        // The push room is a concern of its own: setting it must not make listeners of the session
        // refresh.
        rig.cloud->setPushRoom(QStringLiteral("ABCD"));
        QCOMPARE(pushRoom.count(), 1);
        QCOMPARE(session.count(), 1);
    }

    // ---- a client that goes away ---------------------------------------------------
    // The client may be destroyed while a request waits for its answer (at shutdown);
    // the answer that comes later must not touch it. Run under AddressSanitizer.
    void answerAfterTheClientIsGoneIsDropped()
    {
        CloudRig rig;
        rig.signIn();
        // Two kinds of waiting work are set up: a request inside run() and one made by the
        // client's own method. The lambda does nothing with the client after its wait, since
        // rig.cloud is empty by then.
        auto call =
            rig.cloud->run([&]() -> QCoro::Task<> { co_await rig.cloud->online(QStringLiteral("v1/me/profile")); });
        auto login = rig.cloud->updateUsername(std::nullopt);
        // Both requests are already out, so each has an answer pending when the client goes. The
        // running action does not hold back updateUsername().
        QCOMPARE(rig.transport.calls().size(), 2);
        // Destroys only the client. The transport belongs to the rig and lives on, which is what
        // allows the answers to arrive afterwards.
        rig.cloud.reset();
        rig.transport.calls().at(0)->finishJson(Json {{"username", "ada"}});
        rig.transport.calls().at(1)->finishJson(Json {{"username", "ada"}});
        // Both tasks must still come to an end, so that nobody waits forever on a client that no
        // longer exists.
        QVERIFY(call.isReady());
        QVERIFY(login.isReady());
        // The direct call reports a cancellation, although its answer was a success.
        QVERIFY_THROWS_EXCEPTION(CancelledError, finished(login));
    }
};

QTEST_GUILESS_MAIN(TstCloud)
#include "tst_cloud.moc"
