// The login gate and its account form: when the form may be sent, what it sends and
// what stays typed, on the in-process client and against the real service; the
// legal links' addresses, opening and wrapping; the gate's two layouts in pictures.
#include "tests/server/cloud_device.h"
#include "tests/server/service_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/auth_methods/account_form_model.h"
#include "ui/auth_methods/login_gate_model.h"
#include "ui/legal_links/legal_links_model.h"
#include "ui/qml_plugins.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// Tests the account form, the gate around it and the legal links, each first as a bare model or
// function and then drawn in a window. Most tests use CloudRig, whose transport records each call
// and leaves it open until it is answered, so a test can look at the form while a call is running.
// One test puts the same form on the network transport and talks to a local service. Drawn tests
// load a QML file from the build tree, hand it the cloud as an initial property and find items by
// object name. The plugin imports below link the two QML modules into the program.
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

const QString signInPath = QStringLiteral("/v1/auth/password");
const QString registerPath = QStringLiteral("/v1/auth/register");
// Ten units in the Basic Multilingual Plane and one character beyond it (two units).
const QString twelveUnits = QStringLiteral("abcdefghij") + QString::fromUcs4(U"\U0001F3CE");

// The model comes after the rig and so is destroyed first, while the cloud it was given still
// exists.
struct Form {
    CloudRig rig;
    AccountFormModel model;

    Form() { model.setCloud(rig.cloud.get()); }

    // The mode is set first because switching it empties the password; set later, it would wipe
    // what was just filled in.
    void fill(bool registering, const QString& identifier, const QString& password, const QString& firstName,
              const QString& lastName, const QString& email)
    {
        model.setRegistering(registering);
        model.setIdentifier(identifier);
        model.setFirstName(firstName);
        model.setLastName(lastName);
        model.setEmail(email);
        model.setPassword(password);
    }
    // The order is identifier, password, first name, last name, e-mail. The expected lists in the
    // tests have to follow it.
    QStringList fields() const
    {
        return {model.identifier(), model.password(), model.firstName(), model.lastName(), model.email()};
    }
};

// Searches depth first along the visual children and returns the first match or null. findChild()
// follows object ownership instead, and a delegate need not be owned by the item it is shown in.
QQuickItem* findNamed(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// The cloud must outlive the view, so callers declare their rig before the view. A failed check in
// here is recorded but only leaves this helper, not the calling test.
void loadView(QQuickView& view, const QString& file, Cloud& cloud, QSize size)
{
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Has to precede setSource(), which creates the root object and gives it these properties.
    view.setInitialProperties({{QStringLiteral("cloud"), QVariant::fromValue(&cloud)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(size);
    view.setSource(QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR) + u'/' + file));
    // A local file is loaded at once, so the status can be checked without waiting.
    QCOMPARE(view.status(), QQuickView::Ready);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
}

} // namespace

class LoginGateTest : public QObject {
    Q_OBJECT
private slots:
    // ---- the account form -----------------------------------------------------------

    void canSubmit_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("lastName");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("allowed");
        const QString none;
        const QString ada = QStringLiteral("Ada");
        const QString love = QStringLiteral("Lovelace");
        const QString mail = QStringLiteral("ada@example.org");
        // Signing in needs an identifier that is not blank and a password that is not empty; the
        // name fields play no part.
        QTest::newRow("sign-in") << false << QStringLiteral("ada") << QStringLiteral("x") << none << none << none
                                 << true;
        QTest::newRow("sign-in without identifier")
            << false << none << QStringLiteral("x") << none << none << none << false;
        // Spaces and tabs are trimmed before the identifier is judged, so nothing is left of this
        // one.
        QTest::newRow("sign-in identifier of blanks")
            << false << QStringLiteral(" \t ") << QStringLiteral("x") << none << none << none << false;
        QTest::newRow("sign-in without password")
            << false << QStringLiteral("ada") << none << none << none << none << false;
        // Unlike the identifier, the password is taken as typed, so two blanks count as a
        // password.
        QTest::newRow("sign-in password of blanks")
            << false << QStringLiteral("ada") << QStringLiteral("  ") << none << none << none << true;
        // The minimum of twelve units applies to registration only. Three are enough here, even
        // with all the name fields filled.
        QTest::newRow("sign-in needs no length")
            << false << QStringLiteral("ada") << QStringLiteral("abc") << ada << love << mail << true;
        // This row and the next mark the limit: twelve units pass, eleven do not. The identifier
        // is empty in both, as registration does not ask for it.
        QTest::newRow("registration 12 units")
            << true << none << QStringLiteral("123456789012") << ada << love << mail << true;
        QTest::newRow("registration 11 units")
            << true << none << QStringLiteral("12345678901") << ada << love << mail << false;
        // Length is counted in UTF-16 units, as QString does: ten letters and one character of two
        // units make 12.
        QTest::newRow("registration 11 characters are 12 units")
            << true << none << twelveUnits << ada << love << mail << true;
        // Dropping the first letter leaves nine letters and the pair, 11 units, one short of the
        // limit.
        QTest::newRow("registration 10 characters are 11 units")
            << true << none << twelveUnits.mid(1) << ada << love << mail << false;
        // At 500 units the form still allows sending, so the minimum has no matching maximum in
        // this range.
        QTest::newRow("registration long password")
            << true << none << QString(500, u'p') << ada << love << mail << true;
        QTest::newRow("registration first name of blanks")
            << true << none << QStringLiteral("123456789012") << QStringLiteral("   ") << love << mail << false;
        QTest::newRow("registration last name of blanks")
            << true << none << QStringLiteral("123456789012") << ada << QStringLiteral(" ") << mail << false;
        // A line break counts as blank, just as spaces do in the two names above.
        QTest::newRow("registration e-mail of blanks")
            << true << none << QStringLiteral("123456789012") << ada << love << QStringLiteral("\n") << false;
        // A filled identifier does not make up for the missing first name.
        QTest::newRow("registration needs names, not the identifier")
            << true << QStringLiteral("ada") << QStringLiteral("123456789012") << none << love << mail << false;
    }
    void canSubmit()
    {
        QFETCH(bool, registering);
        QFETCH(QString, identifier);
        QFETCH(QString, password);
        QFETCH(QString, firstName);
        QFETCH(QString, lastName);
        QFETCH(QString, email);
        QFETCH(bool, allowed);
        Form form;
        form.fill(registering, identifier, password, firstName, lastName, email);
        QCOMPARE(form.model.canSubmit(), allowed);
        // The argument can only forbid. With false the answer is the same as without it, and with
        // true even a complete form may not be sent.
        QCOMPARE(form.model.canSubmit(false), allowed);
        QVERIFY(!form.model.canSubmit(true));
    }

    // What reaches the service, byte for byte: members without a value are left out.
    void sentCredentials_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("names"); // first, last, e-mail
        QTest::addColumn<QString>("json");
        const QStringList none {QString(), QString(), QString()};
        // An at sign inside the trimmed identifier makes it an e-mail address. The password keeps
        // its blanks, since they may be part of it.
        QTest::newRow("e-mail trimmed, password as typed")
            << false << QStringLiteral("  ada@example.org \t") << QStringLiteral(" geheim ") << none
            << QStringLiteral(R"({"password":" geheim ","email":"ada@example.org"})");
        QTest::newRow("at sign inside") << false << QStringLiteral("a@b") << QStringLiteral("pw") << none
                                        << QStringLiteral(R"({"password":"pw","email":"a@b"})");
        // After trimming, the leading at signs are dropped and the rest goes out as a user name: "
        // @@ada " becomes "ada".
        QTest::newRow("leading at signs go") << false << QStringLiteral(" @@ada ") << QStringLiteral("pw") << none
                                             << QStringLiteral(R"({"username":"ada","password":"pw"})");
        // The leading sign decides first. What follows it is a user name even though it contains
        // another at sign.
        QTest::newRow("leading at sign before an inner one")
            << false << QStringLiteral("@ada@example.org") << QStringLiteral("pw") << none
            << QStringLiteral(R"({"username":"ada@example.org","password":"pw"})");
        // Nothing is left once the signs are dropped, yet the username member is still sent, with
        // an empty value. The form allows this because the typed text is not blank.
        QTest::newRow("at signs only") << false << QStringLiteral("@@@") << QStringLiteral("pw") << none
                                       << QStringLiteral(R"({"username":"","password":"pw"})");
        // Registration leaves the identifier out and trims nothing, so the blanks around name and
        // address reach the service.
        QTest::newRow("registration as typed")
            << true << QStringLiteral("ignored") << QStringLiteral(" 123456789012 ")
            << QStringList {QStringLiteral(" Ada "), QStringLiteral("Lovelace"), QStringLiteral(" ada@example.org")}
            << QStringLiteral(
                   R"({"password":" 123456789012 ","firstName":" Ada ","lastName":"Lovelace","email":" ada@example.org"})");
    }
    void sentCredentials()
    {
        QFETCH(bool, registering);
        QFETCH(QString, identifier);
        QFETCH(QString, password);
        QFETCH(QStringList, names);
        QFETCH(QString, json);
        Form form;
        form.fill(registering, identifier, password, names[0], names[1], names[2]);
        // Both paths get an answer, so a form that picked the wrong one would still complete its
        // call and be caught by the counts below.
        for (const QString& path : {signInPath, registerPath})
            form.rig.transport.answer("POST", path, 401, R"({"error":"invalid_credentials"})");
        form.model.submit();
        const auto calls = form.rig.transport.callsTo("POST", registering ? registerPath : signInPath);
        QCOMPARE(calls.size(), 1);
        // One call on the expected path and one in total: nothing went to the other path.
        QCOMPARE(form.rig.transport.calls().size(), 1);
        // Compares the encoded text, so the order of the members counts too, for instance username
        // before password.
        QCOMPARE(QString::fromStdString(encodeJson(calls[0]->json())), json);
        // There is no session yet, so the call must not carry a token.
        QVERIFY(!calls[0]->request.header("Authorization"));
    }

    void modeSwitchEmptiesOnlyThePassword()
    {
        Form form;
        form.fill(false, QStringLiteral("ada"), QStringLiteral("geheim"), QString(), QString(), QString());
        form.model.setRegistering(true);
        // The identifier stays through the switch and only the password is emptied. The other
        // three were empty before.
        QCOMPARE(form.fields(), (QStringList {QStringLiteral("ada"), QString(), QString(), QString(), QString()}));
        form.model.setFirstName(QStringLiteral("Ada"));
        form.model.setLastName(QStringLiteral("Lovelace"));
        form.model.setEmail(QStringLiteral("ada@example.org"));
        form.model.setPassword(QStringLiteral("123456789012"));

        // Choosing the current mode again changes nothing.
        QSignalSpy changes(&form.model, &AccountFormModel::fieldsChanged);
        form.model.setRegistering(true);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(form.model.password(), QStringLiteral("123456789012"));

        form.model.setRegistering(false);
        // On the way back the names and the address stay as well, so a user who changes modes
        // twice has only the password to type again.
        QCOMPARE(form.fields(),
                 (QStringList {QStringLiteral("ada"), QString(), QStringLiteral("Ada"), QStringLiteral("Lovelace"),
                               QStringLiteral("ada@example.org")}));
        QCOMPARE(form.model.submitTitle(), QStringLiteral("Mit Passwort anmelden"));
        form.model.setRegistering(true);
        QCOMPARE(form.model.submitTitle(), QStringLiteral("Konto erstellen"));
    }

    // While the call runs the form is busy and a second submit sends nothing; the
    // outcome decides whether the password goes.
    void busyWhileTheCallRuns_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("signed in") << true;
        QTest::newRow("refused") << false;
    }
    void busyWhileTheCallRuns()
    {
        QFETCH(bool, succeeds);
        Form form;
        form.fill(false, QStringLiteral("ada"), QStringLiteral("geheim"), QString(), QString(), QString());
        // Attached after fill(), so the signals from filling the form are not counted.
        QSignalSpy allowed(&form.model, &AccountFormModel::canSubmitChanged);
        // No answer was prepared, so the call stays open until the test finishes it by hand
        // further down.
        form.model.submit();
        QVERIFY(form.model.busy());
        QVERIFY(!form.model.canSubmit());
        // One signal for the step from allowed to not allowed, although the running call is the
        // only thing that changed.
        QCOMPARE(allowed.count(), 1);
        form.model.submit();
        QCOMPARE(form.rig.transport.calls().size(), 1);

        const auto call = form.rig.transport.last();
        if (succeeds)
            call->finishJson(CloudRig::signInAnswer(QStringLiteral("token-1"), QStringLiteral("ACCOUNT-1")));
        else
            call->finish(401, R"({"error":"invalid_credentials"})");
        QVERIFY(!form.model.busy());
        QCOMPARE(form.rig.cloud->signedIn(), succeeds);
        QCOMPARE(form.model.identifier(), QStringLiteral("ada"));
        // A refused password stays so that it can be corrected; an accepted one is not kept in the
        // form.
        QCOMPARE(form.model.password(), succeeds ? QString() : QStringLiteral("geheim"));
        // After a success the emptied password is what forbids another submit, as the form is no
        // longer busy. After a refusal the fields are still complete.
        QCOMPARE(form.model.canSubmit(), !succeeds);
        QVERIFY(!form.rig.cloud->message().isEmpty());
    }

    void anAnswerAfterTheFormWentChangesNothing()
    {
        CloudRig rig;
        auto model = std::make_unique<AccountFormModel>();
        model->setCloud(rig.cloud.get());
        model->setIdentifier(QStringLiteral("ada"));
        model->setPassword(QStringLiteral("geheim"));
        model->submit();
        // The form goes while its call is still open, as when the screen is closed early.
        model.reset();
        // The answer belongs to the cloud, which completes the sign-in. Whatever the form hung on
        // the call must not touch the destroyed model.
        rig.transport.last()->finishJson(CloudRig::signInAnswer(QStringLiteral("token-1"), QStringLiteral("A-1")));
        QVERIFY(rig.cloud->signedIn());
        QVERIFY(!rig.cloud->busy());
    }

    // The form on the network transport against korvelin-service: a registration
    // with the names as typed, a refused sign-in that keeps what was typed, and a
    // sign-in by a padded e-mail address.
    void againstTheService()
    {
        server::LocalService service;
        // The local service brings its own certificate, which has to be known before the first
        // connection, or the TLS handshake would fail.
        QVERIFY(trustExtraCertificates(service.service().certificatePath()));
        NetworkHttpTransport network;
        platform::ManualClock clock;
        platform::ManualTimerSource timers {clock};
        // Preferences and the secure store live in memory, so a run leaves nothing behind on the
        // machine and finds nothing from an earlier one.
        platform::MemoryAsyncPreferences preferences;
        platform::MemorySecureStore secureStore;
        platform::RecordingUrlOpener urlOpener;
        FakeAppleAuthorizer apple;
        auto cloud = clientOf(Cloud::Platform {.transport = network,
                                               .secureStore = secureStore,
                                               .preferences = preferences,
                                               .clock = clock,
                                               .timers = timers,
                                               .urlOpener = urlOpener,
                                               .apple = apple},
                              preferences, service.port());
        AccountFormModel form;
        form.setCloud(cloud.get());
        // Waits until the cloud is idle, at most 20 seconds. It gives false when the time runs
        // out, so each use is wrapped in QVERIFY.
        const auto settled = [&] { return QTest::qWaitFor([&] { return !cloud->busy(); }, 20000); };

        form.setRegistering(true);
        form.setFirstName(QStringLiteral("Grete"));
        form.setLastName(QStringLiteral("Brenner"));
        form.setEmail(QStringLiteral("grete@example.org"));
        // Thirteen units, one more than registration asks for. The umlaut also takes the password
        // through the encoding on its way to the service.
        form.setPassword(QStringLiteral("zwölf Zeichen"));
        QVERIFY(form.canSubmit());
        form.submit();
        QVERIFY(form.busy());
        QVERIFY(settled());
        QCOMPARE(cloud->message(), QStringLiteral("Angemeldet."));
        QVERIFY(cloud->signedIn());
        // The alias is the first and the last name joined by a blank.
        QCOMPARE(cloud->session()->alias, QStringLiteral("Grete Brenner"));
        QVERIFY(form.password().isEmpty());
        // Awaited, because the refused sign-in below checks that nobody is signed in, which a
        // session left from the registration would spoil.
        await(cloud->logOut(false));

        form.setRegistering(false);
        form.setIdentifier(QStringLiteral("  grete@example.org  "));
        // Differs from the registered password only in the small z, so the refusal shows that case
        // matters.
        form.setPassword(QStringLiteral("zwölf zeichen"));
        form.submit();
        QVERIFY(settled());
        QVERIFY(!cloud->signedIn());
        QCOMPARE(cloud->message(), QStringLiteral("E-Mail, Benutzername oder Passwort stimmt nicht."));
        QCOMPARE(form.password(), QStringLiteral("zwölf zeichen"));

        // Only the password is entered again; the identifier is still there from the refused
        // attempt.
        form.setPassword(QStringLiteral("zwölf Zeichen"));
        form.submit();
        QVERIFY(settled());
        QVERIFY(cloud->signedIn());
        QVERIFY(form.password().isEmpty());
        // The padding is trimmed in what is sent, not in the field, so the text stays as typed
        // even after a success.
        QCOMPARE(form.identifier(), QStringLiteral("  grete@example.org  "));
    }

    // Typed into the drawn form: Return in the password field sends it, and while the
    // call runs the switch, the fields and the button are off.
    void formOnScreen()
    {
        CloudRig rig;
        QQuickView view;
        loadView(view, QStringLiteral("LoginGateView.qml"), *rig.cloud, QSize(420, 600));
        QQuickItem* root = view.rootObject();
        // Clicks the middle of an item. mouseClick() takes window positions, so the point is
        // mapped to the scene first.
        const auto click = [&](QQuickItem* item) {
            QTest::mouseClick(&view, Qt::LeftButton, {},
                              item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        QQuickItem* identifier = findNamed(root, QStringLiteral("identifierInput"));
        QQuickItem* password = findNamed(root, QStringLiteral("passwordInput"));
        QQuickItem* submit = findNamed(root, QStringLiteral("submit"));
        QQuickItem* mode = findNamed(root, QStringLiteral("mode"));
        QVERIFY(identifier && password && submit && mode);
        QVERIFY(!submit->isEnabled());

        // Sends one key after another to the item that has the focus, so a click into the field
        // has to come first. It goes byte by byte and therefore suits ASCII text only.
        const auto type = [&](const char* text) {
            for (const char* c = text; *c != 0; ++c)
                QTest::keyClick(&view, *c);
        };
        click(identifier);
        type(" @ada ");
        click(password);
        type("geheim");
        // The button turns on as the fields fill, with no need to leave the password field.
        QVERIFY(submit->isEnabled());
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(rig.transport.calls().size(), 1);
        QCOMPARE(QString::fromStdString(encodeJson(rig.transport.last()->json())),
                 QStringLiteral(R"({"username":"ada","password":"geheim"})"));
        // The call is still unanswered here, so this is the state of the form while it waits.
        for (QQuickItem* item : {identifier, password, submit, mode})
            QVERIFY(!item->isEnabled());

        rig.transport.last()->finish(401, R"({"error":"invalid_credentials"})");
        QVERIFY(submit->isEnabled() && mode->isEnabled() && identifier->isEnabled());
        // The field keeps the blanks and the at sign, although "ada" was sent.
        QCOMPARE(identifier->property("buffer").toString(), QStringLiteral(" @ada "));
        QCOMPARE(password->property("buffer").toString(), QStringLiteral("geheim"));
        QVERIFY(findNamed(root, QStringLiteral("message"))->isVisible());
    }

    // ---- the gate ---------------------------------------------------------------------

    void gateLayout_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("column");
        // Narrow takes a margin of 20 on each side: 390 - 40 = 350. The single column is as wide
        // as the content.
        QTest::newRow("phone") << 390.0 << false << 350.0 << 350.0;
        // 819 - 40 would be 779, which is cut to 480.
        QTest::newRow("narrow at most 480") << 819.0 << false << 480.0 << 480.0;
        // Wide takes 32 on each side: 820 - 64 = 756. Two columns share that with a gap of 24
        // between them: (756 - 24) / 2 = 366.
        QTest::newRow("wide from exactly 820") << 820.0 << true << 756.0 << 366.0;
        // 1440 - 64 = 1376 is cut to 980, which leaves (980 - 24) / 2 = 478 for a column.
        QTest::newRow("wide at most 980") << 1440.0 << true << 980.0 << 478.0;
        // 30 - 40 would be negative, so the widths stop at 0.
        QTest::newRow("nothing left") << 30.0 << false << 0.0 << 0.0;
    }
    void gateLayout()
    {
        QFETCH(double, width);
        QFETCH(bool, wide);
        QFETCH(double, content);
        QFETCH(double, column);
        const LoginGateLayout layout = LoginGateLayout::forWidth(width);
        QCOMPARE(layout.wide, wide);
        QCOMPARE(layout.sideMargin, wide ? 32.0 : 20.0);
        QCOMPARE(layout.gap, wide ? 24.0 : 16.0);
        QCOMPARE(layout.contentWidth, content);
        QCOMPARE(layout.columnWidth, column);
    }

    // The drawn gate switches with the window: exactly 820 is wide.
    void gateLayoutOnScreen()
    {
        CloudRig rig;
        QQuickView view;
        // Starts one short of the limit, so the resize by a single unit is what brings the change.
        loadView(view, QStringLiteral("LoginGateView.qml"), *rig.cloud, QSize(819, 500));
        QVERIFY(findNamed(view.rootObject(), QStringLiteral("narrow")));
        view.resize(820, 500);
        // The resize reaches the QML through the event loop, so the new layout is waited for.
        QTRY_VERIFY(findNamed(view.rootObject(), QStringLiteral("wide")));
        QCOMPARE(findNamed(view.rootObject(), QStringLiteral("wide"))->width(), 756.0);
    }

    void gateFollowsTheMessage()
    {
        CloudRig rig;
        LoginGateModel gate;
        gate.setCloud(rig.cloud.get());
        QSignalSpy changes(&gate, &LoginGateModel::messageChanged);
        QVERIFY(gate.message().isEmpty());
        rig.cloud->showMessage(QStringLiteral("Korvelin ist gerade nicht erreichbar."));
        QCOMPARE(gate.message(), QStringLiteral("Korvelin ist gerade nicht erreichbar."));
        rig.cloud->showMessage(QStringLiteral("Korvelin ist gerade nicht erreichbar."));
        // The second message equals the first, so the gate stays silent and one signal is all
        // there is.
        QCOMPARE(changes.count(), 1);
        QVERIFY(!gate.icon().isEmpty());
    }

    // ---- the legal links --------------------------------------------------------------

    void legalAddresses_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("local service") << QStringLiteral("https://127.0.0.1:8443")
                                       << QStringList {QStringLiteral("https://127.0.0.1:8443/datenschutz"),
                                                       QStringLiteral("https://127.0.0.1:8443/impressum")};
        // Only scheme, host and port of the origin are used. Its path and closing slash go, so
        // "/v1/" does not end up in the page's address.
        QTest::newRow("with a slash and a path") << QStringLiteral("https://korvelin.example/v1/")
                                                 << QStringList {QStringLiteral("https://korvelin.example/datenschutz"),
                                                                 QStringLiteral("https://korvelin.example/impressum")};
    }
    void legalAddresses()
    {
        QFETCH(QString, origin);
        QFETCH(QStringList, addresses);
        QStringList built;
        for (const LegalLink& link : LegalLinksModel::links())
            built.append(LegalLinksModel::address(origin, link.slug).toString());
        QCOMPARE(built, addresses);
    }

    // The pages are the built-in origin's, whatever origin the preference names.
    void legalLinksOpenOnTheBuiltInOrigin()
    {
        CloudRig rig;
        // Written before the second client is made, so that its restore() finds the other origin
        // in the preferences.
        finished(rig.preferences.setText(Cloud::backendKey, QStringLiteral("https://anderer.example")));
        auto cloud = rig.makeCloud();
        finished(cloud->restore());
        // Proves that the preference took effect; otherwise the addresses below would say nothing
        // about ignoring it.
        QCOMPARE(cloud->origin(), QStringLiteral("https://anderer.example"));

        LegalLinksModel links;
        links.setCloud(cloud.get());
        QCOMPARE(links.titles(), (QStringList {QStringLiteral("Datenschutz"), QStringLiteral("Impressum")}));
        QSignalSpy failures(&links, &LegalLinksModel::openFailed);
        links.open(0);
        links.open(1);
        // There are two links, so index 2 is past the end. It opens nothing and reports no
        // failure.
        links.open(2);
        QCOMPARE(rig.urlOpener.opened(),
                 (QList<QUrl> {QUrl(QStringLiteral("https://127.0.0.1:8443/datenschutz")),
                               QUrl(QStringLiteral("https://127.0.0.1:8443/impressum"))}));
        QCOMPARE(failures.count(), 0);

        // From here on the opener reports that it could not open the page. The signal then carries
        // the link's title and a text with the address, so the user can still read it.
        rig.urlOpener.setResult(false);
        links.open(1);
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures[0][0].toString(), QStringLiteral("Impressum"));
        QCOMPARE(failures[0][1].toString(),
                 QStringLiteral("Die Seite konnte nicht geöffnet werden.\nhttps://127.0.0.1:8443/impressum"));
    }

    void legalLinksWrap_data()
    {
        QTest::addColumn<double>("available");
        QTest::addColumn<QList<QPointF>>("positions");
        QTest::addColumn<QSizeF>("size");
        // The two items need 100 + 10 + 90 = 200 and share one line of height 44.
        QTest::newRow("one line") << 300.0 << QList<QPointF> {{0, 0}, {110, 0}} << QSizeF(200, 44);
        // Exactly 200 is still enough, so the limit belongs to the single line.
        QTest::newRow("exactly fits") << 200.0 << QList<QPointF> {{0, 0}, {110, 0}} << QSizeF(200, 44);
        // One less and the second item starts a new line at 44 + 8 = 52. The whole is then as wide
        // as the wider item, 100, and 52 + 44 = 96 high.
        QTest::newRow("second line") << 199.0 << QList<QPointF> {{0, 0}, {0, 52}} << QSizeF(100, 96);
        // An item wider than the space still gets a line of its own and keeps its size, so the
        // result is 100 wide although only 50 are available.
        QTest::newRow("too narrow for either") << 50.0 << QList<QPointF> {{0, 0}, {0, 52}} << QSizeF(100, 96);
    }
    void legalLinksWrap()
    {
        QFETCH(double, available);
        QFETCH(QList<QPointF>, positions);
        QFETCH(QSizeF, size);
        // The last two numbers are the gap between items in a line, 10, and the gap between lines,
        // 8.
        const FlowPlacement placement = flowPlacement(available, {{100, 44}, {90, 44}}, 10, 8);
        QCOMPARE(placement.positions, positions);
        QCOMPARE(placement.size, size);
    }

    // As drawn: in a narrow container "Impressum" goes 8 below "Datenschutz", and a
    // page that does not open brings up the alert.
    void legalLinksOnScreen()
    {
        CloudRig rig;
        // Set before the click, so that the page fails to open and the alert has a reason to
        // appear.
        rig.urlOpener.setResult(false);
        QQuickView view;
        loadView(view, QStringLiteral("LegalLinksView.qml"), *rig.cloud, QSize(120, 120));
        QQuickItem* privacy = findNamed(view.rootObject(), QStringLiteral("privacyLink"));
        QQuickItem* notice = findNamed(view.rootObject(), QStringLiteral("legalNoticeLink"));
        QVERIFY(privacy && notice);
        QCOMPARE(notice->x(), 0.0);
        QCOMPARE(notice->y(), privacy->height() + 8);

        view.resize(400, 120);
        // 400 is enough for both links, so the second moves up beside the first, after the gap of
        // 10.
        QTRY_COMPARE(notice->y(), 0.0);
        QCOMPARE(notice->x(), privacy->width() + 10);

        QTest::mouseClick(&view, Qt::LeftButton, {},
                          notice->mapToScene(QPointF(notice->width() / 2, notice->height() / 2)).toPoint());
        // The opener notes the address even though it reports a failure.
        QCOMPARE(rig.urlOpener.opened(), QList<QUrl> {QUrl(QStringLiteral("https://127.0.0.1:8443/impressum"))});
        // Searched from the window's content item and not from the root object, because the alert
        // is not expected among the root's own children.
        QTRY_VERIFY(findNamed(view.contentItem(), QStringLiteral("alertTitle")));
        QCOMPARE(findNamed(view.contentItem(), QStringLiteral("alertTitle"))->property("text").toString(),
                 QStringLiteral("Impressum"));
    }

    // ---- pictures ---------------------------------------------------------------------

    void pictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("message");
        const QString refused = QStringLiteral("E-Mail, Benutzername oder Passwort stimmt nicht.");
        // The row names end up in the file names of the pictures, and the part before the dash
        // matches the layout the width brings about: 1000 is wide, 420 narrow.
        QTest::newRow("wide-sign-in") << QSize(1000, 420) << false << refused;
        QTest::newRow("wide-registration") << QSize(1000, 540) << true << QString();
        QTest::newRow("narrow-sign-in") << QSize(420, 470) << false << QString();
        QTest::newRow("narrow-registration") << QSize(420, 700) << true << QStringLiteral("Angemeldet.");
    }
    void pictures()
    {
        QFETCH(QSize, size);
        QFETCH(bool, registering);
        QFETCH(QString, message);
        CloudRig rig;
        // Shown before the view is loaded, so the gate has to pick up a message that is already
        // there.
        if (!message.isEmpty())
            rig.cloud->showMessage(message);
        QQuickView view;
        loadView(view, QStringLiteral("LoginGateView.qml"), *rig.cloud, size);
        // Changes show at once: a picture never catches a transition halfway.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
        // The form model is created inside the QML, so it is fetched from the object tree. Setting
        // its fields then fills the drawn ones.
        auto* form = view.rootObject()->findChild<AccountFormModel*>();
        QVERIFY(form);
        QVERIFY(findNamed(view.rootObject(), size.width() >= 820 ? QStringLiteral("wide") : QStringLiteral("narrow")));
        if (registering) {
            // Through the mode switch, as the user would.
            QQuickItem* segment = findNamed(view.rootObject(), QStringLiteral("segment1"));
            QVERIFY(segment);
            QTest::mouseClick(&view, Qt::LeftButton, {},
                              segment->mapToScene(QPointF(segment->width() / 2, segment->height() / 2)).toPoint());
            // Checked before the fields are filled, since the switch would empty a password
            // entered earlier.
            QVERIFY(form->registering());
            form->setFirstName(QStringLiteral("Grete"));
            form->setLastName(QStringLiteral("Brenner"));
            form->setEmail(QStringLiteral("grete@example.org"));
            // Four units, too short to register, so the picture shows the form while it may not be
            // sent yet.
            form->setPassword(QStringLiteral("kurz"));
        } else {
            form->setIdentifier(QStringLiteral("grete@example.org"));
            form->setPassword(QStringLiteral("geheimes Passwort"));
            QVERIFY(form->canSubmit());
            QQuickItem* submit = findNamed(view.rootObject(), QStringLiteral("submit"));
            QVERIFY(submit);
            QVERIFY(submit->isEnabled());
            // The button may be enabled before its look has caught up, so the picture waits for
            // full opacity.
            QTRY_COMPARE(submit->opacity(), 1.0);
        }
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("login-gate-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(LoginGateTest)
#include "tst_login_gate.moc"
