// What the service refuses or bounds so that one client cannot hurt others:
// long passwords, the hashing queue, bodies that are not JSON, its data folder
// and key, look-alike user names and hidden characters in names, push tokens
// of other accounts, sessions and devices per account, and repeated attempts.

#include "server/accounts.h"
#include "server/passwords.h"
#include "tests/server/service_client.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace korvelin;
using namespace korvelin::server;

namespace {

// The user name goes out just as given, without any normalising, so that the tests can send
// look-alike forms.
Json registration(const QString& username, const QString& password = kPassword)
{
    return Json {{"username", username.toStdString()},
                 {"password", password.toStdString()},
                 {"firstName", "Anna"},
                 {"lastName", "Berg"}};
}

// Uses the same default password as registration(), so a call with the name alone signs in to an
// account made there. The whole answer is returned because the tests look at both refusals and
// tokens.
Answer signIn(ServiceClient& client, const QString& username, const QString& password = kPassword)
{
    return client.call("POST", QStringLiteral("v1/auth/password"),
                       Json {{"username", username.toStdString()}, {"password", password.toStdString()}});
}

// The part may hold several code units, such as a letter followed by a combining accent.
QString repeated(const QString& part, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so an
// unexpected extra bit fails the comparison too. If stat fails, the zeroed struct gives mode 0,
// which matches none of the expected modes.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

// Each test that needs a service starts its own. The tests fill limits and move the clock, and on
// a shared service one test's attempts would count against the next.
class HardeningTest : public QObject {
    Q_OBJECT

private slots:
    void longPasswordsAreRefusedBeforeNormalising()
    {
        LocalService local;
        // 100 accented letters: composed, 112 code points; decomposed, 212.
        const QString composed = repeated(QStringLiteral("\u00e9"), 100) + QStringLiteral("twelve chars");
        // Normalising turns each e with its combining accent into the one letter used above, so
        // both texts would end up as the same password. The second is refused only if its length
        // is checked before that, with a limit from 112 up to 211 code points.
        const QString decomposed = repeated(QStringLiteral("e\u0301"), 100) + QStringLiteral("twelve chars");
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("anna", composed)).status,
                 200);

        QCOMPARE(signIn(local.client(), QStringLiteral("anna"), composed).status, 200);
        // A password over the limit gets the same answer as a wrong one, not an error of its own.
        const Answer tooLong = signIn(local.client(), QStringLiteral("anna"), decomposed);
        QCOMPARE(tooLong.status, 401);
        QCOMPARE(tooLong.error(), QStringLiteral("bad_password"));
        QCOMPARE(signIn(local.client(), QStringLiteral("anna"), QString(3000, QLatin1Char('x'))).error(),
                 QStringLiteral("bad_password"));

        // The same limit is checked on the hasher itself, without the service in between. The cost
        // is kept low, as strength plays no part here.
        const PasswordHasher hasher(PasswordCost {8, 1, 1});
        const QByteArray hash = hasher.hash(composed);
        QVERIFY(hasher.verify(hash, composed));
        QVERIFY(!hasher.verify(hash, decomposed));
    }

    void hashingQueueIsBounded()
    {
        // One worker with room for two waiting hashes takes three requests at a time. The high
        // cost keeps the worker busy long enough for the six requests below to meet a full queue.
        LocalService local([](ServiceOptions& options) {
            options.passwordCost = PasswordCost {32 * 1024, 3, 1};
            options.hashWorkers = 1;
            options.queuedHashesPerWorker = 2;
        });
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("anna")).status, 200);
        // Declared after the service, so the replies are destroyed before the client they came
        // from.
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        replies.reserve(6);
        const QByteArray body =
            QByteArray::fromStdString(encodeJson(Json {{"username", "anna"}, {"password", kPassword.toStdString()}}));
        // start() returns without waiting, unlike call(), and so the six requests are under way
        // together.
        for (int i = 0; i < 6; ++i)
            replies.emplace_back(local.client().start("POST", QStringLiteral("v1/auth/password"), body));
        // Runs the event loop while it waits, without which no reply could finish. The long limit
        // leaves time for the costly hashes on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->isFinished(); }), 60000);
        int served = 0;
        int busy = 0;
        for (const auto& reply : replies) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray answer = reply->readAll();
            if (status == 200)
                ++served;
            // The body is compared as well, so a 503 for another reason is not counted and the sum
            // below falls short of 6.
            if (status == 503 && answer == R"({"error":"service_busy"})")
                ++busy;
        }
        QCOMPARE(served + busy, 6);
        // Exact numbers would depend on timing: a hash that ends while requests still arrive frees
        // a place for one more. Hence only lower bounds, along with the sum.
        QVERIFY(served >= 2);
        QVERIFY(busy >= 1);
    }

    void bodiesOtherThanJsonAreRefused_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        QTest::newRow("plain text") << QByteArray("Content-Type: text/plain\r\n") << 415;
        QTest::newRow("form") << QByteArray("Content-Type: application/x-www-form-urlencoded\r\n") << 415;
        QTest::newRow("multipart") << QByteArray("Content-Type: multipart/form-data; boundary=x\r\n") << 415;
        // A request that names no type at all is refused like one with a wrong type.
        QTest::newRow("none") << QByteArray() << 415;
        // No account exists, so 401 means that the body was accepted as JSON and the sign-in
        // itself failed. That is the success case of this table.
        QTest::newRow("JSON") << QByteArray("Content-Type: application/json\r\n") << 401;
        // Upper and lower case make no difference in the type, and a parameter after it is
        // allowed.
        QTest::newRow("JSON with charset") << QByteArray("Content-Type: Application/JSON; charset=utf-8\r\n") << 401;
    }

    void bodiesOtherThanJsonAreRefused()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        LocalService local;
        // The request is written by hand so that the header can be left out or spelled freely.
        RawConnection connection(local.port(), local.client().sslConfiguration());
        QVERIFY(connection.connected());
        const QByteArray body = R"({"username":"anna","password":"correct horse battery"})";
        // Each contentType brings its own line end. The row without one therefore adds nothing,
        // where an empty line would have ended the headers too early.
        connection.send("POST /v1/auth/password HTTP/1.1\r\nHost: 127.0.0.1\r\n" + contentType
                        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const auto answer = connection.next();
        QVERIFY(answer);
        QCOMPARE(answer->status, status);
        if (status == 415)
            QCOMPARE(answer->body, QByteArray(R"({"error":"unsupported_media_type"})"));
    }

    // Two cases: an existing folder that others can read keeps its mode and gets a private folder
    // inside, and a missing folder is created private and used directly.
    void dataFolderIsPrivateAndLeftAsFound()
    {
        QTemporaryDir root;
        const QString shared = QDir(root.path()).filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        // Set explicitly, because the mode that mkdir gives depends on the umask of the process.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0755) == 0);
        const QString inner = privateDataFolder(shared);
        QCOMPARE(modeOf(shared), mode_t(0755));
        QCOMPARE(inner, QDir(shared).filePath(QStringLiteral("korvelin-service")));
        QCOMPARE(modeOf(inner), mode_t(0700));

        // Neither of the two levels exists yet, so the parent has to be created as well.
        const QString fresh = QDir(root.path()).filePath(QStringLiteral("fresh/data"));
        QCOMPARE(privateDataFolder(fresh), fresh);
        QCOMPARE(modeOf(fresh), mode_t(0700));
        // The folder exists now but is already private, so a second call returns it and does not
        // nest another one inside.
        QCOMPARE(privateDataFolder(fresh), fresh);
    }

    void keyFilesOthersCanWriteAreRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("starts");
        QTest::newRow("owner only") << 0600 << true;
        // 0620 adds the write bit of the group to 0600, and 0602 that of everyone else. Each alone
        // is enough for a refusal.
        QTest::newRow("group may write") << 0620 << false;
        QTest::newRow("anyone may write") << 0602 << false;
    }

    void keyFilesOthersCanWriteAreRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        {
            // The first start leaves the key file behind, and the block ends that service before
            // the mode is changed. The clock value is declared before the service, which is given
            // its address, so it lives longer. Port 0 lets the system choose a free one.
            qint64 now = 0;
            Service service(testOptions(dir.path(), false, &now));
            service.start(QHostAddress::LocalHost, 0);
        }
        const QString key = QDir(dir.path()).filePath(QStringLiteral("tls-key.pem"));
        QVERIFY(::chmod(QFile::encodeName(key).constData(), static_cast<mode_t>(mode)) == 0);
        qint64 now = 0;
        Service service(testOptions(dir.path(), false, &now));
        bool started = true;
        // A StartError counts as the refusal only if its text names the key file; a start that
        // fails for another reason does not pass.
        try {
            service.start(QHostAddress::LocalHost, 0);
        } catch (const StartError& error) {
            started = false;
            QVERIFY(QString::fromUtf8(error.what()).contains(key));
        }
        QCOMPARE(started, starts);
    }

    void userNamesCompareAfterNfkcInOneScript_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // These full-width letters become "Anna" under NFKC. Case is ignored too, so the name
        // meets the "anna" already registered.
        QTest::newRow("full-width form of a taken name")
            << QStringLiteral("\uff21\uff4e\uff4e\uff41") << "username_taken";
        QTest::newRow("ligature form of a taken name") << QStringLiteral("\ufb01nn") << "username_taken";
        // The Cyrillic letter looks like the Latin a but survives NFKC, so comparing names would
        // not catch it. The mix of scripts is what gets it refused.
        QTest::newRow("Latin with a Cyrillic a") << QStringLiteral("p\u0430ypal") << "invalid_account";
        QTest::newRow("Latin with Greek") << QStringLiteral("alpha\u03b2") << "invalid_account";
        // Looks much like a Latin name, yet it stays within one script and is accepted.
        QTest::newRow("Cyrillic alone") << QStringLiteral("\u0430\u043d\u043d\u0430") << "";
        // Kana and Han are written together in Japanese, so they count as belonging to one script
        // here.
        QTest::newRow("Japanese kana and Han") << QStringLiteral("\u3084\u307e\u3060\u592a\u90ce") << "";
        // Digits and the underscore do not count as a second script.
        QTest::newRow("Latin with digits and underscore") << QStringLiteral("anna_2") << "";
    }

    void userNamesCompareAfterNfkcInOneScript()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        LocalService local;
        // The two names that the first rows collide with.
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("anna")).status, 200);
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("finn")).status, 200);

        const Answer answer = local.client().call("POST", QStringLiteral("v1/auth/register"), registration(name));
        QCOMPARE(answer.error(), error);
        // An accepted name must also work in its normalised upper-case form, which shows that
        // signing in folds names the same way as registering.
        if (error.isEmpty())
            QCOMPARE(signIn(local.client(), name.normalized(QString::NormalizationForm_KC).toUpper()).status, 200);
        // The same rules hold for renaming.
        const QByteArray token =
            tokenOf(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("carla")));
        // Carla's account asks for the same name. The form check has its own error code here, and
        // a name accepted above now belongs to the account just registered, so an expected success
        // turns into username_taken.
        const Answer renamed = local.client().call("PUT", QStringLiteral("v1/me/username"),
                                                   Json {{"username", name.toStdString()}}, token);
        QCOMPARE(renamed.error(),
                 error == QLatin1String("invalid_account") ? QStringLiteral("invalid_username")
                     : error.isEmpty()                     ? QStringLiteral("username_taken")
                                                           : error);
    }

    void namesOthersSeeLoseHiddenCharacters()
    {
        LocalService local;
        Json body = registration("anna");
        // A direction override sits inside the first name, and the last name has a control
        // character and a direction isolate. Taking them out leaves "Anna" and "Berg", in the
        // alias as well as in the profile.
        body["firstName"] = "An\u202Ena";
        body["lastName"] = "Be\u0007rg\u2066";
        const Answer answer = local.client().call("POST", QStringLiteral("v1/auth/register"), body);
        QCOMPARE(answer.status, 200);
        QCOMPARE(jsonText(answer.body["alias"]), jsonText(Json("Anna Berg")));
        const Answer profile = local.client().call("GET", QStringLiteral("v1/me/profile"), tokenOf(answer));
        QCOMPARE(jsonText(profile.body["firstName"]), jsonText(Json("Anna")));
        QCOMPARE(jsonText(profile.body["lastName"]), jsonText(Json("Berg")));
        // Nothing visible is left of this name, so it is treated as missing rather than stored
        // empty.
        Json hiddenOnly = registration("berta");
        hiddenOnly["firstName"] = "\u202E\u200F";
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), hiddenOnly).error(),
                 QStringLiteral("invalid_profile_name"));
    }

    void pushTokenStaysWithItsAccount()
    {
        LocalService local;
        const QByteArray anna =
            tokenOf(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("anna")));
        const QByteArray berta =
            tokenOf(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("berta")));
        // Both accounts send this same token. Berta's request is a conflict and must not move the
        // token to her.
        const Json device {{"token", "device-token"}, {"environment", "production"}};
        QCOMPARE(local.client().call("PUT", QStringLiteral("v1/me/push-device"), device, anna).status, 200);
        const Answer taken = local.client().call("PUT", QStringLiteral("v1/me/push-device"), device, berta);
        QCOMPARE(taken.status, 409);
        QCOMPARE(taken.error(), QStringLiteral("push_token_taken"));
        // Sending it again from the account that holds it is no conflict, and the count below
        // shows that it adds no second row.
        QCOMPARE(local.client().call("PUT", QStringLiteral("v1/me/push-device"), device, anna).status, 200);
        QCOMPARE(ServiceTestAccess::count(local.service(),
                                          QStringLiteral("SELECT COUNT(*) FROM push_devices p JOIN accounts a ON "
                                                         "a.id = p.account_id WHERE a.username = 'anna'")),
                 1);
    }

    void sessionsAndDevicesPerAccountAreCapped()
    {
        LocalService local;
        const QByteArray first =
            tokenOf(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("anna")));
        // The clock moves before each sign-in so that the sessions have different times and it is
        // clear which one is the oldest.
        local.advance(1);
        const QByteArray second = tokenOf(signIn(local.client(), QStringLiteral("anna")));
        // Registration, the second session and these 19 make 21, one more than is kept. The first
        // must be gone and the second must still work.
        for (int i = 0; i < 19; ++i) {
            local.advance(1);
            QCOMPARE(signIn(local.client(), QStringLiteral("anna")).status, 200);
        }
        QCOMPARE(local.client().call("GET", QStringLiteral("v1/me/profile"), first).error(),
                 QStringLiteral("session_expired"));
        QCOMPARE(local.client().call("GET", QStringLiteral("v1/me/profile"), second).status, 200);

        // PC-0 to PC-24 are 25 devices, of which 20 remain. The last one sent has to be among
        // them, so the cap removes older entries and does not refuse new ones.
        for (int i = 0; i < 25; ++i) {
            local.advance(1);
            const Json device {{"platform", "windows"},
                               {"model", QStringLiteral("PC-%1").arg(i).toStdString()},
                               {"version", "1.0.0"},
                               {"build", 1}};
            QCOMPARE(local.client().call("POST", QStringLiteral("v1/me/app-device"), device, second).status, 200);
        }
        QCOMPARE(ServiceTestAccess::count(local.service(), QStringLiteral("SELECT COUNT(*) FROM app_devices")), 20);
        QCOMPARE(ServiceTestAccess::count(local.service(),
                                          QStringLiteral("SELECT COUNT(*) FROM app_devices WHERE model = 'PC-24'")),
                 1);
    }

    void expiredSessionsArePurgedRegularly()
    {
        LocalService local;
        const Answer answer = local.client().call("POST", QStringLiteral("v1/auth/register"), registration("anna"));
        // Moves the clock exactly to the expiry time, so a session counts as expired from that
        // very second.
        local.advance(answer.body["expires"].get<qint64>() - local.now());
        // Runs the purge directly, without waiting for its regular turn.
        ServiceTestAccess::purge(local.service());
        QCOMPARE(ServiceTestAccess::count(local.service(), QStringLiteral("SELECT COUNT(*) FROM sessions")), 0);
    }

    void attemptsAreThrottled()
    {
        // The limits are reached in this order below: 3 wrong passwords for one account, 5
        // failures from one address, 4 registrations from one address.
        LocalService local([](ServiceOptions& options) { options.throttling = Throttling {3, 5, 4}; });
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("anna")).status, 200);
        // The third failure still gets the normal answer; the wait starts after it.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(signIn(local.client(), QStringLiteral("anna"), QStringLiteral("wrong password!")).error(),
                     QStringLiteral("bad_password"));
        // Even the right password waits now; the account's delay doubles.
        const Answer waiting = signIn(local.client(), QStringLiteral("anna"));
        QCOMPARE(waiting.status, 429);
        QCOMPARE(waiting.error(), QStringLiteral("too_many_attempts"));
        // One second is enough after the third failure. The fourth, spelled "ANNA" but counted for
        // the same account, makes the wait two seconds: still refused after one, accepted after
        // the next. With four failures so far the address limit is not reached.
        local.advance(1);
        QCOMPARE(signIn(local.client(), QStringLiteral("ANNA"), QStringLiteral("wrong password!")).error(),
                 QStringLiteral("bad_password"));
        local.advance(1);
        QCOMPARE(signIn(local.client(), QStringLiteral("anna")).error(), QStringLiteral("too_many_attempts"));
        local.advance(1);
        QCOMPARE(signIn(local.client(), QStringLiteral("anna")).status, 200);

        // The address: failures over any accounts add up.
        local.advance(3600);
        // The hour before this lets the four earlier failures lapse; otherwise the limit would be
        // hit after the first name. Unknown names are answered like wrong passwords.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn(local.client(), QStringLiteral("nobody%1").arg(i)).error(), QStringLiteral("bad_password"));
        // No failure counts against Anna's account now, and the password is right, so the refusal
        // comes from the address.
        QCOMPARE(signIn(local.client(), QStringLiteral("anna")).error(), QStringLiteral("too_many_attempts"));

        // Registrations from one address.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(local.client()
                         .call("POST", QStringLiteral("v1/auth/register"), registration(QStringLiteral("new%1").arg(i)))
                         .status,
                     200);
        // Registrations are counted apart from failed sign-ins: the four above passed while
        // sign-ins from this address were blocked. The fifth has to wait, and one second later it
        // goes through.
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("late")).error(),
                 QStringLiteral("too_many_attempts"));
        local.advance(1);
        QCOMPARE(local.client().call("POST", QStringLiteral("v1/auth/register"), registration("late")).status, 200);
    }
};

// The tests need an event loop for the network, which the application object provides, but no
// window system.
QTEST_GUILESS_MAIN(HardeningTest)
#include "tst_hardening.moc"
