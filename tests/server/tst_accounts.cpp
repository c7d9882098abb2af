// Registration, sign-in, sessions, the Apple and Google flows and account
// management, against a service running in this process.

#include "server/accounts.h"
#include "tests/server/service_client.h"

#include <QTest>
#include <QUuid>

using namespace korvelin;
using namespace korvelin::server;

// Lets a Provider travel through the data tables, where addColumn and QFETCH carry values by their
// meta type. The macro has to stand outside every namespace, hence the qualified name.
Q_DECLARE_METATYPE(korvelin::server::Provider)

namespace {

// Carries an address but no user name. The "email" key is written even for an empty string, so
// rows that want no address at all erase it afterwards.
Json registrationBody(const QString& email, const QString& firstName = QStringLiteral("Anna"))
{
    return Json {{"password", kPassword.toStdString()},
                 {"firstName", firstName.toStdString()},
                 {"lastName", "Berg"},
                 {"email", email.toStdString()}};
}

// A missing or non-text value becomes an empty string, so it shows up as a failed comparison with
// both sides printed.
QString textOf(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another plus "_data" fills the
// table for it. The tests speak to the service by HTTPS only and touch the LocalService directly
// just to read or move its clock.
class AccountsTest : public QObject {
    Q_OBJECT

private:
    // Holds the service, its data folder and its clock together, so replacing it resets all three.
    std::unique_ptr<LocalService> m_local;
    ServiceClient& client() { return m_local->client(); }

    // A freshly registered account with a user name; returns its sign-in answer.
    Answer account(const QString& username)
    {
        Json body = registrationBody(username + QStringLiteral("@example.org"));
        body["username"] = username.toStdString();
        return client().call("POST", QStringLiteral("v1/auth/register"), body);
    }

    // Signs in by a test grant of the provider; returns the sign-in answer.
    Answer providerSignIn(Provider provider, const QString& subject)
    {
        // Each provider needs two calls: the first hands out one-time values that the second has
        // to send back. "test:" plus the subject stands in for a real provider token, which works
        // because LocalService switches test grants on. The subject alone decides which identity
        // signs in.
        if (provider == Provider::apple) {
            const Answer challenge = client().call("POST", QStringLiteral("v1/auth/challenge"));
            return client().call("POST", QStringLiteral("v1/auth/apple"),
                                 Json {{"nonce", challenge.body["nonce"]},
                                       {"code", "c"},
                                       {"identityToken", ("test:" + subject).toStdString()},
                                       {"alias", "Carla Dorn"},
                                       {"firstName", "Carla"},
                                       {"lastName", "Dorn"}});
        }
        // Google's start gives out a ticket and a verifier, and finish needs both.
        const Answer start = client().call("POST", QStringLiteral("v1/auth/google/browser/start"));
        return client().call("POST", QStringLiteral("v1/auth/google/browser/finish"),
                             Json {{"ticket", start.body["ticket"]},
                                   {"verifier", start.body["verifier"]},
                                   {"grant", ("test:" + subject).toStdString()}});
    }

private slots:
    // Qt Test calls this before each row of a data table too, so every row starts without accounts
    // and many rows can register the same address.
    void init() { m_local = std::make_unique<LocalService>(); }
    void cleanup() { m_local.reset(); }

    void registration_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // Encodes the body here so that the table holds plain bytes. An empty error means the
        // registration is expected to succeed.
        const auto row = [](const char* name, const Json& body, const char* error) {
            QTest::newRow(name) << QByteArray::fromStdString(encodeJson(body)) << QString::fromLatin1(error);
        };
        row("e-mail only", registrationBody(QStringLiteral("new@example.org")), "");
        Json withName = registrationBody(QStringLiteral("new@example.org"));
        // Holds a letter outside ASCII, a digit and an underscore; registration() also checks that
        // it comes back unchanged.
        withName["username"] = "Jürgen_7";
        row("with user name", withName, "");
        Json nameOnly = registrationBody(QString());
        // Erasing the key leaves the user name as the only identity, which is enough to register.
        nameOnly.erase("email");
        nameOnly["username"] = "nur_name";
        row("user name without e-mail", nameOnly, "");
        row("e-mail taken, other case", registrationBody(QStringLiteral("TAKEN@example.org")), "email_taken");
        Json takenName = registrationBody(QStringLiteral("new@example.org"));
        takenName["username"] = "TAKEN";
        row("user name taken, other case", takenName, "username_taken");
        Json shortPassword = registrationBody(QStringLiteral("new@example.org"));
        // Three letters, a blank and seven letters make 11 characters.
        shortPassword["password"] = "elf Zeichen";
        row("password of 11", shortPassword, "invalid_account");
        Json longPassword = registrationBody(QStringLiteral("new@example.org"));
        longPassword["password"] = std::string(129, 'x');
        row("password of 129", longPassword, "invalid_account");
        Json badName = registrationBody(QStringLiteral("new@example.org"));
        // The address in this body is valid, so the refusal comes from the user name alone.
        badName["username"] = "a@b";
        row("user name with at sign", badName, "invalid_account");
        row("malformed e-mail", registrationBody(QStringLiteral("new.example.org")), "invalid_email");
        Json noIdentity = registrationBody(QString());
        // Without either identity the service complains about the address, not about the account.
        noIdentity.erase("email");
        row("neither e-mail nor user name", noIdentity, "invalid_email");
        // Two blanks count as no name, so testing for an empty string alone would not be enough.
        row("blank first name", registrationBody(QStringLiteral("new@example.org"), QStringLiteral("  ")),
            "invalid_profile_name");
        Json noLastName = registrationBody(QStringLiteral("new@example.org"));
        // A missing key has to be refused in the same way as a blank value.
        noLastName.erase("lastName");
        row("no last name", noLastName, "invalid_profile_name");
    }

    void registration()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Registered for each row, so that the rows with a taken name or address have something to
        // collide with; the others use different names.
        QCOMPARE(account(QStringLiteral("taken")).status, 200);

        // Goes through send() because the row already holds encoded bytes; the empty token leaves
        // the Authorization header out.
        const Answer answer = client().send("POST", QStringLiteral("v1/auth/register"), body, {});
        QCOMPARE(answer.error(), error);
        if (!error.isEmpty()) {
            // The status follows from the code: "email_taken" ends in "_taken" and means 409,
            // while "invalid_email" means 400.
            QCOMPARE(answer.status, error.endsWith(QLatin1String("_taken")) ? 409 : 400);
            return;
        }
        QCOMPARE(answer.status, 200);
        const QString id = textOf(answer.body["id"]);
        // fromString() gives a null id for text that is no UUID, so this checks the format.
        QVERIFY(!QUuid::fromString(id).isNull());
        // Ids are sent in upper case; a client comparing them as text would notice a change.
        QCOMPARE(id, id.toUpper());
        QCOMPARE(tokenOf(answer).size(), 43);
        // No alias was sent, so it is put together from the first and last name.
        QCOMPARE(textOf(answer.body["alias"]), QStringLiteral("Anna Berg"));
        // Compared with the service's hand-set clock, since the expiry is counted from that and
        // not from real time.
        QVERIFY(answer.body["expires"].get<qint64>() > m_local->now());
        // JSON values are compared as text throughout, so that a failure prints both sides.
        QCOMPARE(jsonText(answer.body["authMethods"]["password"]), jsonText(Json(true)));
        QCOMPARE(jsonText(answer.body["authMethods"]["editable"]), jsonText(Json(true)));
        // The expected name is read from the body that was sent: "Jürgen_7" for the row that has
        // one, null for the row with an address only.
        QCOMPARE(jsonText(answer.body["authMethods"]["username"]),
                 jsonText(parseJson(body.toStdString()).value("username", Json())));
    }

    void signIn_data()
    {
        // The JSON key under which the value is sent, so one test covers user names, addresses and
        // a body that has neither.
        QTest::addColumn<QByteArray>("identifier");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("user name") << QByteArray("username") << "Anna_B" << kPassword << "";
        QTest::newRow("user name, other case") << QByteArray("username") << "anna_b" << kPassword << "";
        QTest::newRow("e-mail, other case") << QByteArray("email") << "ANNA_B@example.org" << kPassword << "";
        // Differs from the registered password only in the case of its last letter: user names and
        // addresses ignore case, passwords do not.
        QTest::newRow("wrong password") << QByteArray("username") << "Anna_B"
                                        << "correct horse batterY"
                                        << "bad_password";
        // An unknown account gets the same code as a wrong password, so the answer does not tell
        // which accounts exist.
        QTest::newRow("unknown user") << QByteArray("username") << "nobody" << kPassword << "bad_password";
        QTest::newRow("unknown e-mail") << QByteArray("email") << "nobody@example.org" << kPassword << "bad_password";
        // A first name identifies nobody, so the request itself is refused before it comes to a
        // password.
        QTest::newRow("no identifier") << QByteArray("firstName") << "Anna" << kPassword << "invalid_account";
    }

    void signIn()
    {
        QFETCH(QByteArray, identifier);
        QFETCH(QString, value);
        QFETCH(QString, password);
        QFETCH(QString, error);
        const Answer registered = account(QStringLiteral("Anna_B"));
        QCOMPARE(registered.status, 200);

        const Answer answer =
            client().call("POST", QStringLiteral("v1/auth/password"),
                          Json {{identifier.toStdString(), value.toStdString()}, {"password", password.toStdString()}});
        QCOMPARE(answer.error(), error);
        if (!error.isEmpty())
            return;
        QCOMPARE(answer.status, 200);
        QCOMPARE(jsonText(answer.body["id"]), jsonText(registered.body["id"]));
        // The name comes back as it was registered, even when the sign-in spelled it "anna_b".
        QCOMPARE(textOf(answer.body["username"]), QStringLiteral("Anna_B"));
        // Each sign-in opens a session of its own instead of handing out the earlier token again.
        QVERIFY(tokenOf(answer) != tokenOf(registered));
    }

    void tokensAuthenticateUntilSignOutOrExpiry()
    {
        // Two sessions of one account, so that ending the first can be shown to leave the second
        // alone.
        const Answer first = account(QStringLiteral("anna"));
        const Answer second = client().call("POST", QStringLiteral("v1/auth/password"),
                                            Json {{"username", "anna"}, {"password", kPassword.toStdString()}});
        const QByteArray token = tokenOf(first);
        const QString path = QStringLiteral("v1/me/auth-methods");

        QCOMPARE(client().call("GET", path, token).status, 200);
        // call() without a token sends no Authorization header; that gets the same code as a wrong
        // token.
        QCOMPARE(client().call("GET", path).error(), QStringLiteral("session_expired"));
        QCOMPARE(client().call("GET", path, token + "x").error(), QStringLiteral("session_expired"));

        // Signing out ends the session whose token is sent, not the account's other sessions.
        QCOMPARE(client().call("DELETE", QStringLiteral("v1/session"), token).status, 200);
        const Answer revoked = client().call("GET", path, token);
        QCOMPARE(revoked.status, 401);
        QCOMPARE(revoked.error(), QStringLiteral("session_expired"));
        QCOMPARE(client().call("GET", path, tokenOf(second)).status, 200);

        // Moves the clock to one second before the expiry. If now is 1000 and the expiry 4600, it
        // advances by 3599 to 4599, where the token still works. One more second reaches 4600, and
        // the token is refused at exactly that moment. The request at 4599 does not prolong the
        // session either.
        m_local->advance(second.body["expires"].get<qint64>() - m_local->now() - 1);
        QCOMPARE(client().call("GET", path, tokenOf(second)).status, 200);
        m_local->advance(1);
        QCOMPARE(client().call("GET", path, tokenOf(second)).error(), QStringLiteral("session_expired"));
    }

    void passwordCanBeSetOnceAndChanged()
    {
        // An account made by a provider starts without a password, the one state in which the set
        // call is allowed.
        const Answer apple = providerSignIn(Provider::apple, QStringLiteral("apple.user"));
        QCOMPARE(apple.status, 200);
        QCOMPARE(jsonText(apple.body["authMethods"]["password"]), jsonText(Json(false)));
        const QByteArray token = tokenOf(apple);
        const QString set = QStringLiteral("v1/me/auth-methods/password");
        const QString change = QStringLiteral("v1/me/auth-methods/password/change");
        const std::string newPassword = "ein neues Passwort";
        // Takes all three fields separately, so that each refusal below has a single cause.
        const auto changeBody = [&](const std::string& current, const std::string& next, const std::string& again) {
            return Json {{"currentPassword", current}, {"password", next}, {"confirmation", again}};
        };

        // Comes before the first set: with no password stored there is nothing to change, whatever
        // the body says.
        QCOMPARE(client().call("PUT", change, changeBody(newPassword, newPassword, newPassword), token).error(),
                 QStringLiteral("password_not_set"));
        // Both fields agree, so the length is the only thing wrong.
        QCOMPARE(client().call("PUT", set, Json {{"password", "zu kurz"}, {"confirmation", "zu kurz"}}, token).error(),
                 QStringLiteral("invalid_new_password"));
        // Both passwords are long enough, so only the difference between them can be the cause.
        QCOMPARE(
            client()
                .call("PUT", set, Json {{"password", kPassword.toStdString()}, {"confirmation", newPassword}}, token)
                .error(),
            QStringLiteral("password_mismatch"));
        // The answer is the object of sign-in methods itself, not wrapped in "authMethods" as in a
        // sign-in answer. Apple stays linked beside the new password.
        const Answer setAnswer = client().call(
            "PUT", set, Json {{"password", kPassword.toStdString()}, {"confirmation", kPassword.toStdString()}}, token);
        QCOMPARE(setAnswer.status, 200);
        QCOMPARE(jsonText(setAnswer.body["password"]), jsonText(Json(true)));
        QCOMPARE(jsonText(setAnswer.body["apple"]), jsonText(Json(true)));
        QCOMPARE(
            client().call("PUT", set, Json {{"password", newPassword}, {"confirmation", newPassword}}, token).error(),
            QStringLiteral("password_already_set"));

        // The password sign-in below goes by user name, so the account is given one first.
        QCOMPARE(client().call("PUT", QStringLiteral("v1/me/username"), Json {{"username", "carla"}}, token).status,
                 200);
        const auto signIn = [&](const std::string& password) {
            return client().call("POST", QStringLiteral("v1/auth/password"),
                                 Json {{"username", "carla"}, {"password", password}});
        };
        // Opens a second session before the change. The check for a token matters: an empty one
        // would also be answered with session_expired later and make that check pass for the wrong
        // reason.
        const QByteArray otherToken = tokenOf(signIn(kPassword.toStdString()));
        QVERIFY(!otherToken.isEmpty());

        // The two new passwords agree here, so the current one is what gets refused.
        QCOMPARE(
            client().call("PUT", change, changeBody("falsch falsch falsch", newPassword, newPassword), token).error(),
            QStringLiteral("invalid_current_password"));
        QCOMPARE(
            client().call("PUT", change, changeBody(kPassword.toStdString(), newPassword, "anders"), token).error(),
            QStringLiteral("password_mismatch"));
        QCOMPARE(
            client().call("PUT", change, changeBody(kPassword.toStdString(), newPassword, newPassword), token).status,
            200);

        // The changing session stays; every other session of the account ends.
        QCOMPARE(client().call("GET", QStringLiteral("v1/me/auth-methods"), token).status, 200);
        // This token worked until the password changed; its session ended although it had not
        // expired.
        QCOMPARE(client().call("GET", QStringLiteral("v1/me/auth-methods"), otherToken).error(),
                 QStringLiteral("session_expired"));
        // The old password has stopped working and the new one has taken its place.
        QCOMPARE(signIn(kPassword.toStdString()).error(), QStringLiteral("bad_password"));
        QCOMPARE(signIn(newPassword).status, 200);
    }

    void username_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("new name") << "Berta_2"
                                  << "";
        // Changing only the case of one's own name must not count as a clash with oneself.
        QTest::newRow("own name, other case") << "ANNA"
                                              << "";
        // username() registers "Berta" as a second account before it sends the request.
        QTest::newRow("taken, other case") << "berta"
                                           << "username_taken";
        QTest::newRow("too short") << "ab"
                                   << "invalid_username";
        // 25 letters, built by the QString constructor that repeats a character.
        QTest::newRow("too long") << QString(25, QLatin1Char('a')) << "invalid_username";
        QTest::newRow("blank inside") << "an na"
                                      << "invalid_username";
    }

    void username()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        const QByteArray token = tokenOf(account(QStringLiteral("anna")));
        QCOMPARE(account(QStringLiteral("Berta")).status, 200);
        const QString path = QStringLiteral("v1/me/username");

        const Answer answer = client().call("PUT", path, Json {{"username", name.toStdString()}}, token);
        QCOMPARE(answer.error(), error);
        // After a refusal the old name has to be still there. The last check reads it back with a
        // separate request, so it sees what was stored and not just what the answer claimed.
        const QString expected = error.isEmpty() ? name : QStringLiteral("anna");
        if (error.isEmpty())
            QCOMPARE(textOf(answer.body["username"]), expected);
        QCOMPARE(textOf(client().call("GET", path, token).body["username"]), expected);
    }

    void usernameMayBeAbsent()
    {
        // Registers with an address only, which leaves the account without a user name.
        const QByteArray token = tokenOf(client().call("POST", QStringLiteral("v1/auth/register"),
                                                       registrationBody(QStringLiteral("anna@example.org"))));
        // The missing name is sent as an explicit null, so the key is there in either case.
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/me/username"), token).body),
                 jsonText(Json({{"username", nullptr}})));
        // Null is only a way to report the absence; it cannot be sent to set or remove a name.
        QCOMPARE(client().call("PUT", QStringLiteral("v1/me/username"), Json {{"username", nullptr}}, token).error(),
                 QStringLiteral("invalid_username"));
    }

    void contact_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const auto row = [](const char* name, const Json& body, const char* error) {
            QTest::newRow(name) << QByteArray::fromStdString(encodeJson(body)) << QString::fromLatin1(error);
        };
        // The blanks around "Anna" are deliberate: contact() expects the name to be stored without
        // them.
        const Json valid {{"firstName", " Anna "},
                          {"lastName", "Schmidt"},
                          {"email", "neu@example.org"},
                          {"phone", "+49 30 1234567"}};
        row("all four", valid, "");
        Json noPhone = valid;
        // The phone number is optional, so null is accepted; the other three fields are each
        // refused when blank or malformed.
        noPhone["phone"] = nullptr;
        row("phone null", noPhone, "");
        Json badPhone = valid;
        badPhone["phone"] = "ruf mich an";
        row("malformed phone", badPhone, "invalid_phone");
        Json noName = valid;
        noName["lastName"] = "";
        row("empty last name", noName, "invalid_profile_name");
        Json badEmail = valid;
        badEmail["email"] = "neu@";
        row("malformed e-mail", badEmail, "invalid_email");
        Json takenEmail = valid;
        takenEmail["email"] = "Berta@Example.org";
        row("e-mail of another account", takenEmail, "email_taken");
        // This account signs in by its address, so it cannot give it up.
        Json noEmail = valid;
        noEmail["email"] = "";
        row("e-mail removed", noEmail, "invalid_email");
    }

    void contact()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Registered without a user name, so the address is the only way to sign in with the
        // password. The row that removes the address depends on this.
        const QByteArray token = tokenOf(client().call("POST", QStringLiteral("v1/auth/register"),
                                                       registrationBody(QStringLiteral("anna@example.org"))));
        QCOMPARE(account(QStringLiteral("berta")).status, 200);
        const QString path = QStringLiteral("v1/me/profile");
        // A phone number that was never given reads as an empty string, not as null.
        const Json before {{"firstName", "Anna"}, {"lastName", "Berg"}, {"email", "anna@example.org"}, {"phone", ""}};
        QCOMPARE(jsonText(client().call("GET", path, token).body), jsonText(before));

        const Answer answer = client().send("PUT", path, body, token);
        QCOMPARE(answer.error(), error);
        const Json stored = client().call("GET", path, token).body;
        if (!error.isEmpty()) {
            // Compares the whole profile: one bad field must keep the valid fields of the same
            // request from being stored as well.
            QCOMPARE(jsonText(stored), jsonText(before));
            return;
        }
        // The answer to the change has to show the profile as stored, so a client needs no second
        // request.
        QCOMPARE(jsonText(answer.body), jsonText(stored));
        QCOMPARE(jsonText(stored["firstName"]), jsonText(Json("Anna")));
        QCOMPARE(jsonText(stored["email"]), jsonText(Json("neu@example.org")));
        // The new address works for signing in at once, not just for display.
        const Answer byNewAddress =
            client().call("POST", QStringLiteral("v1/auth/password"),
                          Json {{"email", "neu@example.org"}, {"password", kPassword.toStdString()}});
        QCOMPARE(byNewAddress.status, 200);
    }

    void deviceReports_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Keeps the method and the path in the table, since the two reports differ in both and
        // share one test.
        const auto row = [](const char* name, const char* method, const char* path, const Json& body, int status) {
            QTest::newRow(name) << method << path << QByteArray::fromStdString(encodeJson(body)) << status;
        };
        const Json device {{"platform", "windows"}, {"model", "RENNPC"}, {"version", "1.0.0"}, {"build", 42}};
        row("device", "POST", "v1/me/app-device", device, 200);
        Json noBuild = device;
        noBuild.erase("build");
        row("device without build", "POST", "v1/me/app-device", noBuild, 400);
        Json textBuild = device;
        // The build has to be a JSON number; digits in a string are not converted.
        textBuild["build"] = "42";
        row("device with text build", "POST", "v1/me/app-device", textBuild, 400);
        Json fractionBuild = device;
        // A fraction is refused instead of being cut to 4.
        fractionBuild["build"] = 4.5;
        row("device with fraction build", "POST", "v1/me/app-device", fractionBuild, 400);
        row("push", "PUT", "v1/me/push-device", Json {{"token", "abc123"}, {"environment", "production"}}, 200);
        row("push without environment", "PUT", "v1/me/push-device", Json {{"token", "abc123"}}, 400);
    }

    void deviceReports()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QByteArray token = tokenOf(account(QStringLiteral("anna")));

        const Answer answer = client().send(method.toLatin1(), path, body, token);
        QCOMPARE(answer.status, status);
        // Success answers with an empty object, and each malformed body with the same general
        // code.
        QCOMPARE(jsonText(answer.body),
                 jsonText((status == 200 ? Json::object() : Json {{"error", "invalid_request"}})));
        // The rows with a malformed body get session_expired here as well, so the session is
        // checked before the body.
        QCOMPARE(client().send(method.toLatin1(), path, body, {}).error(), QStringLiteral("session_expired"));
        // A second report of the same device replaces the first.
        QCOMPARE(client().send(method.toLatin1(), path, body, token).status, status);
    }

    void providerSignInCreatesTheAccountOnce_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::newRow("apple") << Provider::apple;
        QTest::newRow("google") << Provider::google;
    }

    void providerSignInCreatesTheAccountOnce()
    {
        QFETCH(Provider, provider);
        // The first sign-in with an unknown subject creates the account without a registration.
        const Answer first = providerSignIn(provider, QStringLiteral("subject-1"));
        QCOMPARE(first.status, 200);
        // Only the provider that was used is switched on, and no password exists yet.
        QCOMPARE(jsonText(first.body["authMethods"]["apple"]), jsonText(Json(provider == Provider::apple)));
        QCOMPARE(jsonText(first.body["authMethods"]["google"]), jsonText(Json(provider == Provider::google)));
        QCOMPARE(jsonText(first.body["authMethods"]["password"]), jsonText(Json(false)));
        // The same subject leads back to the same account, while another subject gets one of its
        // own, even where both send the same names.
        const Answer again = providerSignIn(provider, QStringLiteral("subject-1"));
        QCOMPARE(jsonText(again.body["id"]), jsonText(first.body["id"]));
        QVERIFY(providerSignIn(provider, QStringLiteral("subject-2")).body["id"] != first.body["id"]);
    }

    void appleNonceIsSingleUseAndChecked()
    {
        const Answer challenge = client().call("POST", QStringLiteral("v1/auth/challenge"));
        // Every grant built here carries the first challenge's nonce; only the identity token
        // varies.
        const auto grant = [&](const char* identityToken) {
            return Json {{"nonce", challenge.body["nonce"]},
                         {"code", "c"},
                         {"identityToken", identityToken},
                         {"alias", ""},
                         {"firstName", nullptr},
                         {"lastName", nullptr}};
        };
        // This token lacks the "test:" prefix and fails, but the attempt still uses the nonce up.
        // The next grant is sound and can therefore fail only because of the nonce.
        const Answer badToken = client().call("POST", QStringLiteral("v1/auth/apple"), grant("eyJhbGciOi"));
        QCOMPARE(badToken.error(), QStringLiteral("invalid_apple_grant"));
        const Answer reused = client().call("POST", QStringLiteral("v1/auth/apple"), grant("test:someone"));
        QCOMPARE(reused.error(), QStringLiteral("nonce_expired"));

        const Answer late = client().call("POST", QStringLiteral("v1/auth/challenge"));
        // Eleven minutes, or 660 seconds, pass on the service's clock. This nonce was never used,
        // so its age alone gets it refused.
        m_local->advance(qint64 {11} * 60);
        Json lateGrant = grant("test:someone");
        // Replaces the spent nonce that grant() filled in; with that one left, the check would
        // pass without testing the age.
        lateGrant["nonce"] = late.body["nonce"];
        QCOMPARE(client().call("POST", QStringLiteral("v1/auth/apple"), lateGrant).error(),
                 QStringLiteral("nonce_expired"));
    }

    void googleTicketNeedsItsVerifier()
    {
        const Answer start = client().call("POST", QStringLiteral("v1/auth/google/browser/start"));
        QCOMPARE(start.status, 200);
        // The ticket and the grant are right, so the verifier alone decides.
        const Json wrongVerifier {{"ticket", start.body["ticket"]}, {"verifier", "guessed"}, {"grant", "test:g1"}};
        QCOMPARE(client().call("POST", QStringLiteral("v1/auth/google/browser/finish"), wrongVerifier).error(),
                 QStringLiteral("invalid_google_grant"));
        // The failed attempt used the ticket up.
        const Json right {{"ticket", start.body["ticket"]}, {"verifier", start.body["verifier"]}, {"grant", "test:g1"}};
        // A used ticket gets the same code as a wrong verifier; the answer does not tell the two
        // apart.
        QCOMPARE(client().call("POST", QStringLiteral("v1/auth/google/browser/finish"), right).error(),
                 QStringLiteral("invalid_google_grant"));
    }

    void providersLinkToASignedInAccount_data()
    {
        QTest::addColumn<Provider>("provider");
        QTest::newRow("apple") << Provider::apple;
        QTest::newRow("google") << Provider::google;
    }

    void providersLinkToASignedInAccount()
    {
        QFETCH(Provider, provider);
        const bool apple = provider == Provider::apple;
        const QByteArray token = tokenOf(account(QStringLiteral("anna")));
        // Gives the subject "elsewhere" to an account of its own, so that linking it to anna must
        // fail.
        QCOMPARE(providerSignIn(provider, QStringLiteral("elsewhere")).status, 200);
        // Starts with the token it is given but always finishes with anna's. Passing another token
        // therefore imitates a flow begun in one account and completed in another.
        const auto link = [&](const QString& subject, const QByteArray& startToken) {
            const Answer start = client().call("POST",
                                               apple ? QStringLiteral("v1/me/auth-methods/apple/challenge")
                                                     : QStringLiteral("v1/me/auth-methods/google/browser/start"),
                                               startToken);
            const std::string grant = ("test:" + subject).toStdString();
            return apple
                ? client().call("POST", QStringLiteral("v1/me/auth-methods/apple"),
                                Json {{"nonce", start.body["nonce"]},
                                      {"code", "c"},
                                      {"identityToken", grant},
                                      {"alias", ""},
                                      {"firstName", nullptr},
                                      {"lastName", nullptr}},
                                token)
                : client().call(
                    "POST", QStringLiteral("v1/me/auth-methods/google/browser/finish"),
                    Json {{"ticket", start.body["ticket"]}, {"verifier", start.body["verifier"]}, {"grant", grant}},
                    token);
        };

        const QByteArray otherToken = tokenOf(account(QStringLiteral("berta")));
        // A start belongs to the account that made it, so anna cannot finish berta's. The refusal
        // must not link the subject "mine", which is linked properly below.
        const Answer foreignStart = link(QStringLiteral("mine"), otherToken);
        QCOMPARE(foreignStart.error(), QString::fromLatin1(apple ? "nonce_expired" : "invalid_google_grant"));
        QCOMPARE(link(QStringLiteral("elsewhere"), token).error(), QStringLiteral("identity_already_linked"));
        const Answer linked = link(QStringLiteral("mine"), token);
        QCOMPARE(linked.status, 200);
        // Compares the whole object, so the other provider has to stay off and the password has to
        // stay set.
        QCOMPARE(
            jsonText(linked.body),
            jsonText((Json {
                {"username", "anna"}, {"password", true}, {"apple", apple}, {"google", !apple}, {"editable", true}})));
        // Linking the same identity a second time succeeds, so a repeated request does no harm; a
        // different identity of the same provider is refused.
        QCOMPARE(link(QStringLiteral("mine"), token).status, 200);
        QCOMPARE(link(QStringLiteral("another"), token).error(), QStringLiteral("provider_already_linked"));
        // Signing in with the linked identity opens anna's account instead of creating a new one.
        QCOMPARE(jsonText(providerSignIn(provider, QStringLiteral("mine")).body["username"]), jsonText(Json("anna")));
    }

    void deletedAccountIsGone()
    {
        const Answer anna = account(QStringLiteral("anna"));
        const QByteArray token = tokenOf(anna);
        // Stores a device first, so that the deletion is tested on an account with further data
        // attached to it.
        QCOMPARE(client()
                     .call("PUT", QStringLiteral("v1/me/push-device"),
                           Json {{"token", "t"}, {"environment", "production"}}, token)
                     .status,
                 200);
        QCOMPARE(client().call("DELETE", QStringLiteral("v1/me"), token).status, 200);
        // Deleting the account ends its session too; the token is not answered with an empty
        // profile.
        QCOMPARE(client().call("GET", QStringLiteral("v1/me/profile"), token).error(),
                 QStringLiteral("session_expired"));
        // The deleted name is treated like one that never existed.
        QCOMPARE(client()
                     .call("POST", QStringLiteral("v1/auth/password"),
                           Json {{"username", "anna"}, {"password", kPassword.toStdString()}})
                     .error(),
                 QStringLiteral("bad_password"));
        // Both the user name and the address are free again, and the new account gets an id of its
        // own.
        const Answer again = account(QStringLiteral("anna"));
        QCOMPARE(again.status, 200);
        QVERIFY(again.body["id"] != anna.body["id"]);
    }
};

// Runs the tests with a QCoreApplication: the network classes need its event loop, but no display
// is required.
QTEST_GUILESS_MAIN(AccountsTest)
#include "tst_accounts.moc"
