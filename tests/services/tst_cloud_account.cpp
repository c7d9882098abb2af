// The account operations and the device and push reports.

#include "services/cloud/cloud.h"
#include "tests/support/fake_cloud_rig.h"

#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Reads the session entry back from the secure store, so a test can compare what was persisted
// with what the client holds in memory. Call it after signIn(): the lookup is unwrapped without
// asking whether an entry exists.
Json storedSession(const CloudRig& rig)
{
    return parseJson(rig.secureStore.value(Cloud::sessionKey).value().toStdString());
}

} // namespace

// The slots build their own rig where they need one, so no session or answer carries over. Answers
// are registered on the transport first, then finished() yields the result of a call or rethrows
// its error.
class TstCloudAccount : public QObject {
    Q_OBJECT

private slots:
    void authMethodsReading_data()
    {
        // The rows pin down that a flag is set by a JSON true alone. The text "true", the number
        // 1, null and a missing key all read as false, without an error.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("apple");
        QTest::addColumn<bool>("password");
        QTest::newRow("true") << QByteArray(R"({"apple":true,"password":true})") << true << true;
        QTest::newRow("text") << QByteArray(R"({"apple":"true","password":1})") << false << false;
        QTest::newRow("number") << QByteArray(R"({"apple":1,"password":null})") << false << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false << false;
    }
    void authMethodsReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, apple);
        QFETCH(bool, password);
        const auto methods = AccountAuthMethods::fromJson(parseJson(json.toStdString()));
        QCOMPARE(methods.apple, apple);
        QCOMPARE(methods.password, password);
        // No row mentions these members, so they must come out unset whatever the other flags say.
        QVERIFY(!methods.google && !methods.editable && !methods.username);
        // Tolerance ends at the shape: an array in place of the object throws, and so does a
        // username that is a number, although a flag of the wrong type is merely read as false.
        QVERIFY_THROWS_EXCEPTION(JsonError, AccountAuthMethods::fromJson(Json::array()));
        QVERIFY_THROWS_EXCEPTION(JsonError, AccountAuthMethods::fromJson(Json {{"username", 3}}));
    }

    void contactJson()
    {
        // Null and absent are treated alike: lastName is null and email is missing, and both
        // become an empty string. Writing the contact back yields four keys, so an empty field is
        // sent as "" and not left out.
        const auto contact =
            AccountContact::fromJson(Json {{"firstName", "Ada"}, {"lastName", nullptr}, {"phone", "1"}});
        QCOMPARE(contact.firstName, QStringLiteral("Ada"));
        QCOMPARE(contact.lastName, QString());
        QCOMPARE(contact.email, QString());
        QCOMPARE(contact.toJson(), (Json {{"firstName", "Ada"}, {"lastName", ""}, {"email", ""}, {"phone", "1"}}));
    }

    void refreshedNameStaysInMemory()
    {
        CloudRig rig;
        rig.signIn();
        // The rig signs in as "ada". The answer changes the name to "neu" in the running session,
        // while the stored entry must still say "ada" afterwards.
        rig.transport.answerJson("GET", "/v1/me/auth-methods", Json {{"username", "neu"}, {"password", true}});
        finished(rig.cloud->refreshAuthMethods());
        QCOMPARE(rig.cloud->session()->username, std::optional(QStringLiteral("neu")));
        QVERIFY(rig.cloud->authMethods()->password);
        QCOMPARE(storedSession(rig)["username"], Json("ada")); // the entry keeps its name

        // Status 200 with an array is valid JSON of the wrong shape. The caller gets a CloudError
        // for it, the same type as for a refused request.
        rig.transport.answer("GET", "/v1/me/auth-methods", 200, "[]");
        auto failing = rig.cloud->refreshAuthMethods();
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(failing));
    }

    void passwordBodies()
    {
        CloudRig rig;
        rig.signIn();
        // Setting and changing a password use different paths and bodies; the change adds
        // currentPassword. Because last() returns the newest request, each body has to be compared
        // before the next call goes out.
        rig.transport.answerJson("PUT", "/v1/me/auth-methods/password", Json {{"password", true}});
        rig.transport.answerJson("PUT", "/v1/me/auth-methods/password/change", Json {{"password", true}});
        finished(rig.cloud->setAccountPassword("geheim-geheim", "geheim-geheim"));
        QCOMPARE(rig.transport.last()->json(),
                 (Json {{"password", "geheim-geheim"}, {"confirmation", "geheim-geheim"}}));
        finished(rig.cloud->changeAccountPassword("alt", "neu", "neu"));
        QCOMPARE(rig.transport.last()->json(),
                 (Json {{"currentPassword", "alt"}, {"password", "neu"}, {"confirmation", "neu"}}));

        rig.transport.answer("PUT", "/v1/me/auth-methods/password/change", 400,
                             R"({"error":"invalid_current_password"})");
        auto refused = rig.cloud->changeAccountPassword("x", "y", "y");
        // A plain try block is used because the text of the error matters here as well as its
        // type. QFAIL covers the case where nothing is thrown, which would otherwise pass
        // unnoticed.
        try {
            finished(refused);
            QFAIL("no error");
        } catch (const CloudError& error) {
            // The service sends just the code invalid_current_password; the client turns it into
            // this German sentence.
            QCOMPARE(error.message(), QStringLiteral("Das bisherige Passwort stimmt nicht."));
        }
    }

    void updateUsername()
    {
        CloudRig rig;
        rig.signIn();
        rig.transport.answerJson("PUT", "/v1/me/username", Json {{"username", "ada_2"}});
        // The name reaches the caller as the result and is also written to the session, so both
        // places are compared.
        QCOMPARE(finished(rig.cloud->updateUsername(QStringLiteral("ada_2"))), std::optional(QStringLiteral("ada_2")));
        QCOMPARE(rig.transport.last()->json(), (Json {{"username", "ada_2"}}));
        QCOMPARE(rig.cloud->session()->username, std::optional(QStringLiteral("ada_2")));

        // Without a name it only reads, and still writes the answer into the session.
        rig.transport.answerJson("GET", "/v1/me/username", Json {{"username", nullptr}});
        QCOMPARE(finished(rig.cloud->updateUsername(std::nullopt)), std::nullopt);
        // A missing body tells the read from the write: sending {"username": null} here would be a
        // request to change something.
        QVERIFY(!rig.transport.last()->request.body);
        QVERIFY(!rig.cloud->session()->username);
    }

    void updateUsernameAfterAccountChange()
    {
        CloudRig rig;
        rig.signIn(QStringLiteral("tok-A"), QStringLiteral("ACCOUNT-A"));
        // No answer is registered for this path, so the request stays open. Its call object is
        // kept so that the test can answer it after the account has changed.
        auto pending = rig.cloud->updateUsername(std::nullopt);
        const auto call = rig.transport.last();
        // Same token, other account: the answer still arrives but is not applied.
        rig.signIn(QStringLiteral("tok-A"), QStringLiteral("ACCOUNT-B"));
        call->finishJson(Json {{"username", "fremd"}});
        QCOMPARE(finished(pending), std::optional(QStringLiteral("fremd")));
        // "ada" is the name from the rig's sign-in. Finding "fremd" here would mean that the
        // answer for ACCOUNT-A was written into the session of ACCOUNT-B; comparing tokens could
        // not prevent that, as both are tok-A.
        QCOMPARE(rig.cloud->session()->username, std::optional(QStringLiteral("ada")));
    }

    void contactRequests()
    {
        CloudRig rig;
        rig.signIn();
        rig.transport.answerJson("GET", "/v1/me/profile", Json {{"firstName", "Ada"}});
        QCOMPARE(finished(rig.cloud->loadContact()).firstName, QStringLiteral("Ada"));
        rig.transport.answerJson("PUT", "/v1/me/profile", Json {{"email", "a@b.example"}});
        // The email is sent empty but comes back filled, which shows that the result is read from
        // the answer and is not a copy of the contact passed in.
        const auto saved = finished(rig.cloud->saveContact(AccountContact {"Ada", "L", "", ""}));
        QCOMPARE(rig.transport.last()->json(),
                 (Json {{"firstName", "Ada"}, {"lastName", "L"}, {"email", ""}, {"phone", ""}}));
        QCOMPARE(saved.email, QStringLiteral("a@b.example"));
    }

    void deviceReport()
    {
        CloudRig rig;
        // Without a session the report ends before the device details are computed, hence zero
        // requests and a counter of 0.
        finished(rig.cloud->reportDevice()); // signed out: nothing
        QVERIFY(rig.transport.calls().isEmpty());
        QCOMPARE(rig.deviceDetailsAsked, 0);

        rig.signIn(QStringLiteral("tok-A"));
        // The counter follows the cache of device details. The first report computes them (1) and
        // goes offline, which drops them; the second computes them anew (2); the third finds them
        // cached and leaves the counter at 2.
        rig.transport.answerOffline("POST", "/v1/me/app-device");
        finished(rig.cloud->reportDevice()); // never fails
        QCOMPARE(rig.deviceDetailsAsked, 1);

        rig.transport.answerJson("POST", "/v1/me/app-device", Json::object());
        finished(rig.cloud->reportDevice()); // the failure forgot the details
        QCOMPARE(rig.deviceDetailsAsked, 2);
        const auto sent = rig.transport.last();
        QCOMPARE(sent->request.url, QUrl("https://127.0.0.1:8443/v1/me/app-device"));
        QCOMPARE(sent->request.header("Authorization"), std::optional(QByteArray("Bearer tok-A")));
        QCOMPARE(sent->json()["build"], Json(2));

        finished(rig.cloud->reportDevice()); // sent again, details kept
        QCOMPARE(rig.deviceDetailsAsked, 2);
        // The offline attempt is counted too: one failed and two answered posts make 3.
        QCOMPARE(rig.transport.callsTo("POST", "/v1/me/app-device").size(), 3);

        // The flag has no effect on the next report, because that one still uses the cached
        // details. Once its failed send has dropped them, each of the two following reports tries
        // the computation again, taking the counter from 2 to 4.
        rig.deviceDetailsFail = true;
        rig.transport.answerOffline("POST", "/v1/me/app-device");
        finished(rig.cloud->reportDevice()); // the send fails: the cached details go
        QCOMPARE(rig.deviceDetailsAsked, 2);
        finished(rig.cloud->reportDevice());
        finished(rig.cloud->reportDevice()); // a failing computation is asked again
        QCOMPARE(rig.deviceDetailsAsked, 4);
    }

    void pushRegistration()
    {
        CloudRig rig;
        // Signed out, the registration completes without an error and without a request, so
        // callers need not ask for a session first.
        finished(rig.cloud->registerPushDevice("push-1", "production"));
        QVERIFY(rig.transport.calls().isEmpty());

        rig.signIn();
        rig.transport.answer("PUT", "/v1/me/push-device", 500, "");
        finished(rig.cloud->registerPushDevice("push-1", "production")); // failure ignored
        // The body is compared even though the service answered 500, since the request was sent in
        // full before the failure was swallowed.
        QCOMPARE(rig.transport.last()->json(), (Json {{"token", "push-1"}, {"environment", "production"}}));
    }

    void pushRoomAndOffer()
    {
        CloudRig rig;
        int notified = 0;
        // Counts the notifications of the client: storing the room raises one, while dismissing
        // the provider offer in this signed-out rig raises none, so the count stays at 1.
        connect(rig.cloud.get(), &Cloud::changed, this, [&] { ++notified; });
        rig.cloud->setPushRoom(QStringLiteral("ABCD"));
        QCOMPARE(rig.cloud->pushRoom(), std::optional(QStringLiteral("ABCD")));
        QCOMPARE(notified, 1);
        rig.cloud->dismissProviderOffer();
        QCOMPARE(notified, 1);
        QVERIFY(!rig.cloud->offerProviderLink());
    }
};

// The guiless variant runs the slots on a QCoreApplication, so no display is needed. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstCloudAccount)
#include "tst_cloud_account.moc"
