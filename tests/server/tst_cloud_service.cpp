// The service client against the real service on 127.0.0.1: TLS with the service's
// own certificate, sign-in and registration, the account operations, the session
// across a restart and its end by sign-out.

#include "services/cloud/cloud.h"
#include "tests/server/cloud_device.h"
#include "tests/server/service_client.h"
#include "tests/support/fake_cloud_rig.h"

#include <QUrlQuery>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// A client on the network transport and real timers, pointed at the service.
struct Client {
    platform::SystemClock clock;
    platform::QtTimerSource timers;
    // Each client has preferences of its own, while the secure store comes from outside. Two
    // clients on one store therefore share the session and nothing else on the device.
    platform::MemoryAsyncPreferences preferences;
    // Records the addresses to be opened, so no browser starts and the test can read them.
    platform::RecordingUrlOpener urlOpener;
    FakeAppleAuthorizer apple;
    // Declared last and so destroyed first, before the clock, timers and other parts it was built
    // with.
    std::unique_ptr<Cloud> cloud;

    // Transport and store belong to the caller and have to outlive the client.
    Client(HttpTransport& transport, platform::SecureStore& store, quint16 port)
    {
        cloud = clientOf(Cloud::Platform {.transport = transport,
                                          .secureStore = store,
                                          .preferences = preferences,
                                          .clock = clock,
                                          .timers = timers,
                                          .urlOpener = urlOpener,
                                          .apple = apple},
                         preferences, port);
    }
};

} // namespace

// Both slots talk to one service over one transport. Each has a secure store of its own, so no
// session passes from one to the other.
class TstCloudService : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<server::LocalService> m_service;
    std::unique_ptr<NetworkHttpTransport> m_transport;

private slots:
    // The transport is created once the service's certificate is trusted. TLS connections to the
    // service depend on that.
    void initTestCase()
    {
        m_service = std::make_unique<server::LocalService>();
        QVERIFY(trustExtraCertificates(m_service->service().certificatePath()));
        m_transport = std::make_unique<NetworkHttpTransport>();
    }

    void registerManageAndSignOut()
    {
        // Stands above the clients because all three work on it and it must be destroyed after
        // them.
        platform::MemorySecureStore store;
        Client first(*m_transport, store, m_service->port());
        const auto registration =
            AccountCredentials::registration(QStringLiteral("ein-langes-passwort"), QStringLiteral("Ada"),
                                             QStringLiteral("Lovelace"), QStringLiteral("ada@example.org"));
        QVERIFY(await(first.cloud->passwordLogin(registration, true)));
        QCOMPARE(first.cloud->message(), QStringLiteral("Angemeldet."));
        QVERIFY(first.cloud->offerProviderLink());

        // Loads the sign-in methods that the next line reads through the pointer-like value.
        await(first.cloud->refreshAuthMethods());
        QVERIFY(first.cloud->authMethods()->password);
        QCOMPARE(await(first.cloud->updateUsername(QStringLiteral("ada_lovelace"))),
                 std::optional(QStringLiteral("ada_lovelace")));
        // The session itself has to carry the new name, not just the answer to the call.
        QCOMPARE(first.cloud->session()->username, std::optional(QStringLiteral("ada_lovelace")));
        const AccountContact saved = await(first.cloud->saveContact(AccountContact {
            QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("ada@example.org"), QString()}));
        // Read back from the service, which shows that the contact was stored and not merely
        // echoed.
        QCOMPARE(await(first.cloud->loadContact()).lastName, saved.lastName);

        auto taken = first.cloud->updateUsername(QStringLiteral("x"));
        try {
            await(taken);
            // Reached only if the call succeeds. Without it a missing refusal would go unnoticed.
            QFAIL("no error");
        } catch (const CloudError& error) {
            QCOMPARE(error.code(), QStringLiteral("invalid_username"));
        }

        // The stored session serves a restarted client.
        Client second(*m_transport, store, m_service->port());
        // Signed in right after construction: the session comes from the shared store and no
        // request is needed for it.
        QVERIFY(second.cloud->signedIn());
        QCOMPARE(await(second.cloud->loadContact()).firstName, QStringLiteral("Ada"));

        // Signing out revokes the token, so the other client's next request ends its session.
        await(first.cloud->logOut(false));
        QCOMPARE(first.cloud->message(), QStringLiteral("Abgemeldet."));
        // This client still holds the revoked token and learns of it only from the answer to its
        // request.
        auto refused = second.cloud->loadContact();
        try {
            await(refused);
            QFAIL("no error");
        } catch (const CloudError& error) {
            QCOMPARE(error.code(), QStringLiteral("session_expired"));
        }
        // The refusal also clears the session on the client, not just the one request.
        QVERIFY(!second.cloud->signedIn());

        // Sign-in by user name and by e-mail; a wrong password is refused in German.
        Client third(*m_transport, store, m_service->port());
        // The leading @ marks a user name. The account itself was given the name without it.
        QVERIFY(await(
            third.cloud->passwordLogin(AccountCredentials::signIn("@ada_lovelace", "ein-langes-passwort"), false)));
        await(third.cloud->logOut(false));
        QVERIFY(await(
            third.cloud->passwordLogin(AccountCredentials::signIn("ada@example.org", "ein-langes-passwort"), false)));
        // Both device calls need a session, so they come before the account is deleted. A refusal
        // would throw and fail the test.
        await(third.cloud->reportDevice());
        await(third.cloud->registerPushDevice("push-token", "production"));
        await(third.cloud->logOut(true));
        QCOMPARE(third.cloud->message(), QStringLiteral("Archivkonto gelöscht."));
        // The password is the right one, but the account is gone. The client answers with false
        // and the same text that a wrong password gets, so the text does not tell whether an
        // account exists.
        QVERIFY(!await(
            third.cloud->passwordLogin(AccountCredentials::signIn("ada@example.org", "ein-langes-passwort"), false)));
        QCOMPARE(third.cloud->message(), QStringLiteral("E-Mail, Benutzername oder Passwort stimmt nicht."));
    }

    void googleThroughTheBrowser()
    {
        platform::MemorySecureStore store;
        Client client(*m_transport, store, m_service->port());
        await(client.cloud->startGoogle(false));
        QCOMPARE(client.cloud->message(), QStringLiteral("Schließe die Google-Anmeldung im Browser ab."));
        // Checked before the first element is used below.
        QCOMPARE(client.urlOpener.opened().size(), 1);
        const QString ticket = QUrlQuery(client.urlOpener.opened()[0]).queryItemValue(QStringLiteral("ticket"));

        QUrl back(QStringLiteral("korvelin://google-sign-in/") + ticket);
        back.setQuery(QStringLiteral("grant=test:google-subject-1"));
        await(client.cloud->acceptGoogleReturn(back));
        QCOMPARE(client.cloud->message(), QStringLiteral("Angemeldet."));
        QVERIFY(client.cloud->signedIn());
        // No refresh is called here, so accepting the return has to leave the sign-in methods
        // loaded as well.
        QVERIFY(client.cloud->authMethods()->google);
    }
};

// No GUI is needed, as the browser is replaced by the recorder.
QTEST_GUILESS_MAIN(TstCloudService)
#include "tst_cloud_service.moc"
