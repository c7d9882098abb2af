// The guest page's join tab: its view model on a client and a guest store on fakes (the
// codes and links it takes, the code entry's rules, the invitations poll, the pending
// code, the quiet-mode switch and its dialog, the automatic join of an own seat, and the
// order in which a join view's own join and the automatic one meet), and pictures of
// the tab in its states.
#include "services/cloud/cloud_joining.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/fake_tasks.h"
#include "tests/ui/picture_check.h"
#include "ui/guest_screen/guest_screen_model.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// Drives the guest page's view model by hand: each test builds a Page, scripts answers on the fake
// transport, shows the model, then steps the fake timers and the queued events itself. State
// travels from the fake transport through the cloud and the guest store, which change at once, to
// the model, where part of it follows after the current event. Many checks therefore come in
// pairs, one before and one after afterEvent(). Answers have to be scripted before the call that
// asks for them. The pictures load the real QML page instead of calling show(), and for that the
// static QML plugins have to be linked in.
Q_IMPORT_QML_PLUGIN(Korvelin_GuestScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

// Lets QtTest keep a Json value in a data column; autoJoin fetches its seat lists that way.
Q_DECLARE_METATYPE(Json)

namespace {

// The ids are in capitals, and the tests compare roomCodeText() with them letter for letter.
const QString room = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString otherRoom = QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const QString thirdRoom = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
// Exactly 32 characters, with an underscore and a hyphen among them, so it passes the length rule
// that openInvite checks at 31, 32 and 33.
const QString token32 = QStringLiteral("Ab3_-xYz0123456789abcdefghijKLMN");
const QString seatsPath = QStringLiteral("/v1/rooms/mine");
const QString suggestedPath = QStringLiteral("/v1/rooms/suggested");
const QString availabilityPath = QStringLiteral("/v1/availability");
const QString joinPath = QStringLiteral("/v1/rooms/join");

QString livePath(const QString& id)
{
    return QStringLiteral("/v1/rooms/") + id + QStringLiteral("/live");
}

// A seat of the account as the service lists it; no phase for an empty text.
Json seatJson(const QString& id, const QString& phase, bool assigned = false)
{
    Json seat {{"id", id.toStdString()},
               {"name", "Abendrennen"},
               {"channel", 2},
               {"car", Car(QStringLiteral("Porsche 911"), QStringLiteral("30950"), QStringLiteral("1:32")).toJson()},
               {"assigned", assigned}};
    if (!phase.isEmpty())
        seat["phase"] = phase.toStdString();
    return seat;
}

// The alias comes before the name, and both are plain strings, so swapped arguments would compile.
// The caption puts them in this order too: "Ben" and "Abendrennen" become "Bei Ben mitfahren ·
// Abendrennen".
Json invitationJson(const QString& id, const QString& alias, const QString& name, const QString& code)
{
    return Json {{"id", id.toStdString()},
                 {"name", name.toStdString()},
                 {"alias", alias.toStdString()},
                 {"invitation", code.toStdString()}};
}

// An answer to a live poll, written by LiveSnapshot's own toJson() so that it keeps to that type's
// format. follow() checks that the store accepts it as a board.
Json boardJson(const QString& id)
{
    LiveSnapshot snapshot;
    snapshot.id = id;
    snapshot.name = QStringLiteral("Abendrennen");
    snapshot.phase = RacePhase::staging;
    return Json {{"snapshot", snapshot.toJson()}, {"controls", Json::array()}};
}

// Runs what waits for the end of the current event: what the page shows and the starts
// of keyed tasks.
void afterEvent()
{
    // The tests call the model directly and, apart from the pictures, never turn an event loop, so
    // posted events stay queued until they are sent here. That is what lets a test look at the
    // state before and after the event.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

QStringList captions(const InvitationList& list)
{
    QStringList result;
    for (int row = 0; row < list.rowCount(); ++row)
        result.append(list.data(list.index(row), InvitationList::CaptionRole).toString());
    return result;
}

// One page with everything beneath it. The rig has to be declared first: cloud and transport refer
// into it, and the guest store is built on its clock and timers. Copying is off because a copy's
// references would still point into the other rig.
struct Page {
    CloudRig rig;
    Cloud& cloud = *rig.cloud;
    FakeHttpTransport& transport = rig.transport;
    GuestStore guest {rig.clock, rig.timers};
    std::unique_ptr<GuestScreenModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Signing in happens before show(), so the model meets an account as soon as it gets the
    // cloud. Passing false leaves the account out.
    explicit Page(bool signedIn = true)
    {
        if (signedIn)
            rig.signIn();
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    // The page goes first; then every request and wait runs out, so that no coroutine
    // stays suspended for good.
    ~Page()
    {
        // The tester watches the invitation list that belongs to the model, so it has to go before
        // the model does.
        tester.reset();
        model.reset();
        guest.leave();
        // Ending a request can resume a coroutine that asks again or starts a new wait, so one
        // pass is not enough. The loop stops at the first round with no open request and no
        // pending timer; the limit of 100 keeps a poll that never ends from hanging the test run.
        for (int round = 0; round < 100; ++round) {
            afterEvent();
            bool open = false;
            for (const auto& call : transport.calls()) {
                if (call->state == FakeHttpCall::State::open || call->state == FakeHttpCall::State::headSent) {
                    call->finish(500, "");
                    open = true;
                }
            }
            if (!open && rig.timers.pendingCount() == 0)
                return;
            // A minute is far longer than the three seconds between invitation polls, so such a
            // wait is over by the next round.
            rig.timers.advance(1min);
        }
    }

    void show()
    {
        // The tester is attached before the model gets its store and cloud, so it also watches the
        // first filling of the list. Setting the cloud leads to the first invitation poll and,
        // when signed in, to the load of the quiet flag; both have been requested by the time this
        // returns.
        model = std::make_unique<GuestScreenModel>();
        tester = std::make_unique<QAbstractItemModelTester>(model->invitations(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setGuest(&guest);
        model->setCloud(&cloud);
        afterEvent();
    }
    void seats(const Json& list)
    {
        // Loading the seats changes the list at once, but the automatic join it may cause waits
        // for the next afterEvent(). Tests rely on that gap.
        transport.answerJson("GET", seatsPath, list);
        finished(cloud.joining().loadSeats());
    }
    // The guest store follows the room: waiting, or with its first board.
    void follow(const QString& id, bool withBoard)
    {
        // Joining sends a live poll straight away. With a board, that request is answered here;
        // without one it is left open, which is what keeps the store waiting. A failed QVERIFY in
        // this helper leaves just the helper: the test is marked as failed, but its body goes on.
        guest.join(id, cloud);
        if (withBoard) {
            transport.callsTo("GET", livePath(id)).last()->finishJson(boardJson(id));
            QVERIFY(guest.hasBoard());
        }
        QVERIFY(guest.waiting() != withBoard);
    }
    // Counts requests made, whether or not they have been answered.
    qsizetype polls(const QString& id) const { return transport.callsTo("GET", livePath(id)).size(); }
    qsizetype calls(const QByteArray& method, const QString& path) const
    {
        return transport.callsTo(method, path).size();
    }
};

// A join view as the page embeds it: saves the seat for its code, then makes the guest
// store follow the room, but only while the page still shows it.
QCoro::Task<> joinThroughView(QPointer<QObject> view, Cloud* cloud, GuestStore* guest, QString code,
                              std::shared_ptr<bool> joined)
{
    QString car = QStringLiteral("car-1");
    // The coroutine takes the code by value and shares the flag by shared_ptr, since it is
    // suspended here while its caller runs on.
    const std::optional<MySeat> seat = co_await cloud->joining().joinRoom(std::move(code), std::move(car), 2);
    // The view may be deleted while the save is under way, and the QPointer is then null. In that
    // case, or when no seat comes back, the store is left alone and the flag stays false.
    if (view && seat) {
        guest->join(seat->id, *cloud);
        *joined = true;
    }
}

} // namespace

// Every test function and every data row has a Page of its own, so nothing carries over but the
// default locale. The signal spies are declared after the page and go before it, so they see
// nothing of its teardown.
class GuestScreenTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once, ahead of the first test. It keeps locale-dependent text the same
    // whatever the machine is set to.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void openInvite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code"); // empty: refused

        // 35 characters long, so that 31, 32 and 33 can be cut from it.
        const QString alphabet = QStringLiteral("abcdefghijABCDEFGHIJ0123456789_-xyz");
        // A code is either four to eight digits or exactly 32 characters, with blanks around it
        // ignored. The rows sit on both sides of each limit: 3 and 9 digits are refused, 8 are
        // taken. "12a45" has a fitting length for digits but holds a letter, and is far too short
        // for the long form.
        QTest::newRow("blanks around four digits") << QStringLiteral(" 1234 ") << QStringLiteral("1234");
        QTest::newRow("eight digits") << QStringLiteral("12345678") << QStringLiteral("12345678");
        QTest::newRow("three digits") << QStringLiteral("123") << QString();
        QTest::newRow("nine digits") << QStringLiteral("123456789") << QString();
        QTest::newRow("digits with a letter") << QStringLiteral("12a45") << QString();
        QTest::newRow("32 characters") << alphabet.left(32) << alphabet.left(32);
        QTest::newRow("31 characters") << alphabet.left(31) << QString();
        QTest::newRow("33 characters") << alphabet.left(33) << QString();
        QTest::newRow("link") << QStringLiteral("korvelin://race/") + token32 << token32;
        // Scheme and host match in any case. The code here is all digits, so the row says nothing
        // about the case of a token.
        QTest::newRow("link in capitals") << QStringLiteral(" KORVELIN://RACE/4711") << QStringLiteral("4711");
        // What follows the host has to be the code and nothing more: the extra slash is not cut
        // off, and the link is refused. The next two rows differ from a good link in the scheme
        // alone and in the host alone.
        QTest::newRow("link with a trailing slash") << QStringLiteral("korvelin://race/") + token32 + u'/' << QString();
        QTest::newRow("other scheme") << QStringLiteral("https://race/4711") << QString();
        QTest::newRow("other host") << QStringLiteral("korvelin://room/4711") << QString();
        QTest::newRow("blanks only") << QStringLiteral("   ") << QString();
    }
    void openInvite()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        Page page;
        page.show();
        QSignalSpy errors(page.model.get(), &GuestScreenModel::codeErrorChanged);
        QCOMPARE(page.model->openInvite(text), !code.isEmpty());
        // An empty text stands for no pending code, so a refused text must leave none behind.
        QCOMPARE(page.cloud.joining().joinCodeText(), code);
        QCOMPARE(page.model->codeError(), code.isEmpty() ? GuestScreenModel::codeErrorText : QString());
        // A refusal announces the error line once. Taking a code on a fresh page announces
        // nothing, since the line was empty already.
        QCOMPARE(errors.count(), code.isEmpty() ? 1 : 0);
    }

    void theErrorLineStaysUntilACodeIsTaken()
    {
        Page page;
        page.show();
        // Two digits are below the minimum of four, so the code is refused.
        page.model->setCode(QStringLiteral("12"));
        page.model->useCode();
        QCOMPARE(page.model->codeError(), GuestScreenModel::codeErrorText);
        page.model->setCode(QStringLiteral("123"));
        QCOMPARE(page.model->codeError(), GuestScreenModel::codeErrorText); // typing leaves it
        page.model->setCode(QStringLiteral(" 4711"));
        page.model->useCode();
        QVERIFY(page.model->codeError().isEmpty());
        QCOMPARE(page.model->code(), QStringLiteral(" 4711")); // the field keeps what was typed
        QCOMPARE(page.cloud.joining().joinCodeText(), QStringLiteral("4711"));
    }

    void codeEntry_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("usable");      // "Code verwenden" enabled
        QTest::addColumn<QString>("byButton"); // the join code after pressing it
        QTest::addColumn<QString>("byEnter");  // the error line after Enter
        QTest::addColumn<QString>("enterCode");

        const QString error = GuestScreenModel::codeErrorText;
        QTest::newRow("code") << QStringLiteral("4711") << false << true << QStringLiteral("4711") << QString()
                              << QStringLiteral("4711");
        // Button and Enter differ here. For the button, blanks count as nothing typed: it is off,
        // and pressing it sets no error. Enter ignores a truly empty field but reports blanks as a
        // wrong code.
        QTest::newRow("blanks only") << QStringLiteral("   ") << false << false << QString() << error << QString();
        QTest::newRow("empty") << QString() << false << false << QString() << QString() << QString();
        QTest::newRow("waiting") << QStringLiteral("4711") << true << false << QString() << QString() << QString();
        // "12" would be refused on an idle page. No error appears here, so waiting blocks both
        // ways in before the code is looked at.
        QTest::newRow("waiting, wrong code")
            << QStringLiteral("12") << true << false << QString() << QString() << QString();
    }
    void codeEntry()
    {
        QFETCH(QString, code);
        QFETCH(bool, waiting);
        QFETCH(bool, usable);
        QFETCH(QString, byButton);
        QFETCH(QString, byEnter);
        QFETCH(QString, enterCode);
        Page page;
        page.show();
        page.model->setCode(code);
        if (waiting)
            page.follow(room, false);
        QCOMPARE(page.model->waiting(), waiting);
        QCOMPARE(page.model->canUseCode(), usable);

        // Called even in the rows where canUseCode() is false: the method has to refuse by itself
        // and not lean on a disabled button.
        page.model->useCode();
        QCOMPARE(page.cloud.joining().joinCodeText(), byButton);
        QVERIFY(page.model->codeError().isEmpty());
        // Takes back what the button set, so that the code found after Enter can only come from
        // Enter. The typed text is still in the field.
        page.cloud.joining().setJoinCode(std::nullopt);

        page.model->submitCode();
        QCOMPARE(page.model->codeError(), byEnter);
        QCOMPARE(page.cloud.joining().joinCodeText(), enterCode);
    }

    void waitingShowsTheStatus()
    {
        Page page;
        page.show();
        QSignalSpy store(page.model.get(), &GuestScreenModel::storeChanged);
        page.follow(room, false);
        QVERIFY(page.model->waiting());
        QCOMPARE(page.model->status(), GuestStore::waitingText);
        // Waiting and status follow the store within the same call, so no afterEvent() is needed
        // here, unlike for the race view. One join gives one notice.
        QCOMPARE(store.count(), 1);
        QVERIFY(!page.model->showsRaceView());
        page.guest.leave();
        QVERIFY(!page.model->waiting());
        QVERIFY(page.model->status().isEmpty());
    }

    void invitationsArePolledEveryThreeSeconds()
    {
        Page page;
        page.transport.answerJson(
            "GET", suggestedPath,
            Json::array({invitationJson(room, QStringLiteral("Ben"), QStringLiteral("Abendrennen"), token32),
                         invitationJson(otherRoom, QString(), QStringLiteral("Nachtlauf"), QStringLiteral("4711"))}));
        page.show();
        QCOMPARE(page.calls("GET", suggestedPath), 1);
        // An empty alias is put into the caption as it is, which leaves two blanks after "Bei".
        QCOMPARE(captions(*page.model->invitations()),
                 (QStringList {QStringLiteral("Bei Ben mitfahren · Abendrennen"),
                               QStringLiteral("Bei  mitfahren · Nachtlauf")}));

        // The spies start after the first filling, so they count just what the later polls change.
        QSignalSpy resets(page.model->invitations(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(page.model->invitations(), &QAbstractItemModel::rowsRemoved);
        page.transport.answerJson(
            "GET", suggestedPath,
            Json::array({invitationJson(otherRoom, QString(), QStringLiteral("Nachtlauf"), QStringLiteral("4711"))}));
        // Two seconds are too early and the third one brings the second request, which pins the
        // interval to three seconds.
        page.rig.timers.advance(2s);
        QCOMPARE(page.calls("GET", suggestedPath), 1);
        page.rig.timers.advance(1s);
        QCOMPARE(page.calls("GET", suggestedPath), 2);
        QCOMPARE(captions(*page.model->invitations()), QStringList {QStringLiteral("Bei  mitfahren · Nachtlauf")});
        // The list is updated by its differences: one row goes and the other stays in place. A
        // reset would make a view rebuild all its rows.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(resets.count(), 0);

        // A failing fetch empties the list; the poll goes on.
        page.transport.answer("GET", suggestedPath, 500, "");
        page.rig.timers.advance(3s);
        QCOMPARE(page.model->invitations()->rowCount(), 0);
        page.rig.timers.advance(3s);
        // One request from show(), one after the first three seconds, the failing one, and one
        // more after it.
        QCOMPARE(page.calls("GET", suggestedPath), 4);

        // An invitation's button takes its code as the pending one.
        page.model->acceptInvitation(QStringLiteral("4711"));
        QCOMPARE(page.cloud.joining().joinCodeText(), QStringLiteral("4711"));
    }

    void theInvitationPollEndsWithThePage()
    {
        Page page;
        page.show();
        // No answer was scripted, so the first poll is still open and can be answered after the
        // page is gone.
        const auto pending = page.transport.callsTo("GET", suggestedPath).last();
        page.tester.reset();
        page.model.reset();
        // The late answer arrives with the model already destroyed. It must neither touch the
        // model nor start another wait; the ten seconds that follow would have room for three more
        // polls.
        pending->finishJson(Json::array({invitationJson(room, QStringLiteral("Ben"), QStringLiteral("A"), token32)}));
        page.rig.timers.advance(10s);
        QCOMPARE(page.calls("GET", suggestedPath), 1);
    }

    void signedOutThePollGoesOnAndNoFlagIsLoaded()
    {
        Page page(false);
        page.transport.answerJson("GET", availabilityPath, Json {{"hidden", true}});
        page.transport.answerJson(
            "GET", suggestedPath,
            Json::array({invitationJson(room, QStringLiteral("Ben"), QStringLiteral("Abendrennen"), token32)}));
        page.show();
        QCOMPARE(page.model->invitations()->rowCount(), 0);
        QCOMPARE(page.calls("GET", availabilityPath), 0);
        // The scripted flag is true, so false here shows that it has not been loaded.
        QVERIFY(!page.model->quietMode());
        page.rig.timers.advance(3s);
        QCOMPARE(page.model->invitations()->rowCount(), 0);

        // Signing in: the running poll finds the invitations, and the flag is loaded.
        page.rig.signIn();
        afterEvent();
        QCOMPARE(page.calls("GET", availabilityPath), 1);
        QVERIFY(page.model->quietMode());
        // Signing in does not bring the next poll forward in this test's checks: the invitation is
        // looked for after the usual pause.
        page.rig.timers.advance(3s);
        QCOMPARE(page.model->invitations()->rowCount(), 1);
    }

    void aPendingCodeShowsTheJoinViewAfterTheEvent()
    {
        Page page;
        page.show();
        QSignalSpy shown(page.model.get(), &GuestScreenModel::shownChanged);
        QVERIFY(page.cloud.joining().acceptRoomInvite(token32));
        // The code is already pending in the cloud, but the model shows it after the event. The
        // join view relies on this delay to finish its own join before it is taken away.
        QVERIFY(!page.model->hasPendingCode());
        afterEvent();
        QVERIFY(page.model->hasPendingCode());
        QCOMPARE(page.model->joinViewCode(), token32);
        QCOMPARE(shown.count(), 1);

        // Another code gives the join view another key.
        QVERIFY(page.cloud.joining().acceptRoomInvite(QStringLiteral("4711")));
        afterEvent();
        QCOMPARE(page.model->joinViewCode(), QStringLiteral("4711"));

        page.model->closeInvite();
        QVERIFY(!page.cloud.joining().joinCode());
        QVERIFY(page.model->hasPendingCode());
        afterEvent();
        QVERIFY(!page.model->hasPendingCode());
        QVERIFY(page.model->joinViewCode().isEmpty());
        // One change each for the first code, the second code and the closing.
        QCOMPARE(shown.count(), 3);
    }

    void theRaceViewFollowsTheBoardAfterTheEvent()
    {
        Page page;
        page.show();
        page.follow(room, true);
        // follow() has checked that the store holds the board by now, so it is the model that
        // lags. Leaving lags in the same way: the race view stays until the event is over.
        QVERIFY(!page.model->showsRaceView());
        afterEvent();
        QVERIFY(page.model->showsRaceView());
        page.guest.leave();
        QVERIFY(page.model->showsRaceView());
        afterEvent();
        QVERIFY(!page.model->showsRaceView());
    }

    void quietMode_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("action");
        // The label names the present state, the action names the opposite one.
        QTest::newRow("off") << false << QStringLiteral("moon") << QStringLiteral("Ruhemodus aus")
                             << QStringLiteral("Ruhemodus einschalten");
        QTest::newRow("on") << true << QStringLiteral("moon.fill") << QStringLiteral("Ruhemodus aktiv")
                            << QStringLiteral("Ruhemodus ausschalten");
    }
    void quietMode()
    {
        QFETCH(bool, hidden);
        QFETCH(QString, symbol);
        QFETCH(QString, label);
        QFETCH(QString, action);
        Page page;
        page.transport.answerJson("GET", availabilityPath, Json {{"hidden", hidden}});
        page.show();
        QCOMPARE(page.calls("GET", availabilityPath), 1);
        QCOMPARE(page.model->quietMode(), hidden);
        QCOMPARE(page.model->quietSymbol(), symbol);
        QCOMPARE(page.model->quietLabel(), label);
        const QVariantMap dialog = page.model->quietDialog();
        QCOMPARE(dialog.value(QStringLiteral("title")).toString(), QStringLiteral("Ruhemodus"));
        QCOMPARE(dialog.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Ist der Ruhemodus an, können Rennleiter dich weder suchen noch hinzufügen. Per "
                                "QR-Code kannst du weiterhin selbst beitreten."));
        QCOMPARE(dialog.value(QStringLiteral("actionTitle")).toString(), action);
        // "hide" is the value to hand to setQuietMode(), not the present state: with the flag off
        // it is true.
        QCOMPARE(dialog.value(QStringLiteral("hide")).toBool(), !hidden);

        QSignalSpy changes(page.model.get(), &GuestScreenModel::quietModeChanged);
        page.transport.answerJson("PUT", availabilityPath, Json {{"hidden", !hidden}});
        page.model->setQuietMode(!hidden);
        QCOMPARE(page.model->quietMode(), !hidden);
        QCOMPARE(changes.count(), 1);
    }

    // The flag changes while the dialog is open: its action still does what its label said.
    void theQuietActionKeepsToItsLabel()
    {
        Page page;
        page.transport.answerJson("GET", availabilityPath, Json {{"hidden", false}});
        page.show();
        const QVariantMap dialog = page.model->quietDialog();
        QCOMPARE(dialog.value(QStringLiteral("actionTitle")).toString(), QStringLiteral("Ruhemodus einschalten"));

        page.transport.answerJson("GET", availabilityPath, Json {{"hidden", true}});
        finished(page.cloud.joining().loadAvailability());
        QVERIFY(page.model->quietMode());

        page.transport.answerJson("PUT", availabilityPath, Json {{"hidden", true}});
        // The dialog was read while the flag was off, so "hide" is true although the flag has
        // since become true as well. A plain toggle would send false here and switch off what the
        // label promised to switch on.
        page.model->setQuietMode(dialog.value(QStringLiteral("hide")).toBool());
        const auto puts = page.transport.callsTo("PUT", availabilityPath);
        // The request goes out even though the flag already has the wanted value.
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first()->json().at("hidden"), Json(true));
        QVERIFY(page.model->quietMode());
    }

    void theFlagIsLoadedPerAccount()
    {
        Page page;
        page.show();
        QCOMPARE(page.calls("GET", availabilityPath), 1);
        // The same account again, in other case: no second load.
        page.rig.signIn(QStringLiteral("token-2"), QStringLiteral("account-1"));
        afterEvent();
        // A new token for the same account is no reason to load the flag again; the ids are
        // compared without regard to case.
        QCOMPARE(page.calls("GET", availabilityPath), 1);
        page.rig.signIn(QStringLiteral("token-3"), QStringLiteral("ACCOUNT-2"));
        afterEvent();
        QCOMPARE(page.calls("GET", availabilityPath), 2);
    }

    void autoJoin_data()
    {
        QTest::addColumn<int>("store"); // 0 follows nothing, 1 waits, 2 holds a board
        QTest::addColumn<bool>("pending");
        QTest::addColumn<Json>("seats");
        QTest::addColumn<QString>("joined"); // the room the store follows afterwards

        // Just the third seat can be opened. The first is finished, and being assigned does not
        // help it; the second has neither a phase nor an assignment.
        const Json openable =
            Json::array({seatJson(room, QStringLiteral("finished"), true), seatJson(otherRoom, QString()),
                         seatJson(thirdRoom, QStringLiteral("staging"))});
        QTest::newRow("idle: the first openable seat") << 0 << false << openable << thirdRoom;
        QTest::newRow("idle with a pending code: cleared") << 0 << true << openable << thirdRoom;
        // Without a phase, an assignment is enough to make a seat openable.
        QTest::newRow("assigned seat without phase")
            << 0 << false << Json::array({seatJson(otherRoom, QString(), true)}) << otherRoom;
        // A cancelled seat stays shut even when assigned. With nothing to join, the pending code
        // is kept.
        QTest::newRow("nothing openable")
            << 0 << true << Json::array({seatJson(thirdRoom, QStringLiteral("cancelled"), true)}) << QString();
        QTest::newRow("waiting: not joined") << 1 << false << openable << room;
        QTest::newRow("following a board: not joined") << 2 << true << openable << room;
    }
    void autoJoin()
    {
        QFETCH(int, store);
        QFETCH(bool, pending);
        QFETCH(Json, seats);
        QFETCH(QString, joined);
        Page page;
        page.show();
        if (store > 0)
            page.follow(room, store == 2);
        if (pending)
            QVERIFY(page.cloud.joining().acceptRoomInvite(QStringLiteral("4711")));
        // Lets the pending code reach the page first, so that the seats change on a settled page.
        afterEvent();
        page.seats(seats);
        // The task starts after the event that changed the seats.
        QCOMPARE(page.guest.roomCodeText(), store > 0 ? room : QString());
        afterEvent();
        QCOMPARE(page.guest.roomCodeText(), joined);
        const bool autoJoined = store == 0 && !joined.isEmpty();
        // A pending code is cleared just when a seat is joined in its place. It survives in the
        // rows "nothing openable" and "following a board".
        QCOMPARE(page.cloud.joining().joinCode().has_value(), pending && !autoJoined);
        if (autoJoined)
            QCOMPARE(page.polls(joined), 1);
    }

    void afterLeavingAChangedSeatListOpensItsFirstSeat()
    {
        Page page;
        page.show();
        page.seats(Json::array({seatJson(room, QStringLiteral("running"))}));
        afterEvent();
        QCOMPARE(page.guest.roomCodeText(), room);
        page.transport.callsTo("GET", livePath(room)).last()->finishJson(boardJson(room));
        afterEvent();
        QVERIFY(page.model->showsRaceView());

        // The same seats again after leaving: the key is unchanged, nothing reopens.
        page.guest.leave();
        page.seats(Json::array({seatJson(room, QStringLiteral("running"))}));
        afterEvent();
        // The automatic join is keyed by the openable seats, and these are the same as before.
        // Otherwise a guest who has just left would be put straight back into the room at the next
        // load.
        QVERIFY(!page.guest.roomCode());

        // A code is pending when the seats change: the seat wins and the code goes.
        QVERIFY(page.cloud.joining().acceptRoomInvite(QStringLiteral("4711")));
        page.seats(
            Json::array({seatJson(room, QStringLiteral("finished")), seatJson(otherRoom, QStringLiteral("paused"))}));
        afterEvent();
        // The finished seat drops out and the paused one comes in, so the openable seats change
        // from the first room to the other one. That is a new key, and the join starts.
        QCOMPARE(page.guest.roomCodeText(), otherRoom);
        QVERIFY(!page.cloud.joining().joinCode());
        QVERIFY(!page.model->hasPendingCode());
    }

    // The join view's seat is saved: in the same step the code is used up and the own
    // seats gain the seat. The view finishes its join before it goes, and the automatic
    // join, which starts after that step, finds the store waiting: one join, one poll.
    void theJoinViewAndTheAutomaticJoinJoinOnce()
    {
        Page page;
        page.show();
        QVERIFY(page.cloud.joining().acceptRoomInvite(QStringLiteral("4711")));
        afterEvent();
        QCOMPARE(page.model->joinViewCode(), QStringLiteral("4711"));

        // The view lives while the page shows the join view for its code.
        auto* view = new QObject;
        // The view is also the context object of this connection, so the connection ends with it.
        QObject::connect(page.model.get(), &GuestScreenModel::shownChanged, view, [&page, view] {
            if (page.model->joinViewCode() != QStringLiteral("4711"))
                delete view;
        });
        auto viewJoined = std::make_shared<bool>(false);
        runDetached(joinThroughView(view, &page.cloud, &page.guest, QStringLiteral("4711"), viewJoined),
                    QStringLiteral("join"));
        // The detached coroutine has already run up to its request, with no event in between.
        const auto save = page.transport.callsTo("POST", joinPath);
        QCOMPARE(save.size(), 1);
        save.first()->finishJson(seatJson(room, QStringLiteral("staging")));

        QVERIFY(!page.cloud.joining().joinCode());
        // The automatic join is now due as well, since the new seat can be opened. It has not
        // started yet; the afterEvent() below gives it its turn.
        QCOMPARE(GuestScreenModel::openableSeats(page.cloud.joining().mySeats()), QStringList {room});
        QCOMPARE(page.guest.roomCodeText(), room);
        QVERIFY(*viewJoined); // the view was still there after its seat was saved
        afterEvent();
        QVERIFY(!page.model->hasPendingCode());
        // A second join would have sent a second poll. The one request is unanswered, so the store
        // is still waiting.
        QCOMPARE(page.polls(room), 1);
        QVERIFY(page.guest.waiting());
    }

    // The join tab: idle with two invitations, with the error line, waiting for the
    // first board, and with a pending code.
    void pictures_data()
    {
        QTest::addColumn<QString>("state");
        // The row's name also names the picture, so this one is compared as guest-join-idle.png.
        // Renaming a row means renaming its reference picture.
        QTest::newRow("idle") << QStringLiteral("idle");
        QTest::newRow("error") << QStringLiteral("error");
        QTest::newRow("waiting") << QStringLiteral("waiting");
        QTest::newRow("pending") << QStringLiteral("pending");
    }
    void pictures()
    {
        QFETCH(QString, state);
        Page page;
        // The waiting picture shows the quiet mode switched on, the others show it off.
        page.transport.answerJson("GET", availabilityPath, Json {{"hidden", state == QStringLiteral("waiting")}});
        page.transport.answerJson(
            "GET", suggestedPath,
            Json::array({invitationJson(room, QStringLiteral("Ben"), QStringLiteral("Abendrennen"), token32),
                         invitationJson(otherRoom, QStringLiteral("Mara"), QStringLiteral("Nachtlauf"),
                                        QStringLiteral("4711"))}));
        {
            // The view has a block of its own because its QML holds pointers to the page's store
            // and cloud: it has to be gone before the page is torn down.
            QQuickView view;
            view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
            // Initial properties take effect when the root object is created, so they have to be
            // set before the source.
            view.setInitialProperties({{QStringLiteral("guest"), QVariant::fromValue(&page.guest)},
                                       {QStringLiteral("cloud"), QVariant::fromValue(&page.cloud)}});
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/GuestScreen/GuestScreen.qml")));
            QCOMPARE(view.status(), QQuickView::Ready);
            // The buttons' fades could be caught half-way on a busy machine.
            view.engine()
                ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
                ->setProperty("reduced", true);
            auto* theme = view.engine()->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Theme"));
            QVERIFY(theme);
            view.setColor(theme->property("canvas").value<QColor>());
            // The QML page makes its own model here, and page.model stays empty. The search works
            // as long as the model is a child object somewhere below the root.
            auto* model = view.rootObject()->findChild<GuestScreenModel*>();
            QVERIFY(model);
            afterEvent();
            if (state == QStringLiteral("error")) {
                // Four characters would be long enough, but the letter makes the code wrong.
                model->setCode(QStringLiteral("12a4"));
                model->useCode();
            } else if (state == QStringLiteral("waiting")) {
                // A good code stands in the field, so the picture shows the entry blocked by the
                // waiting alone.
                model->setCode(QStringLiteral("4711"));
                page.guest.join(room, page.cloud);
            } else if (state == QStringLiteral("pending")) {
                QVERIFY(page.cloud.joining().acceptRoomInvite(token32));
            }
            afterEvent();
            // Both invitations have to be in before the picture is taken, in every state.
            QCOMPARE(model->invitations()->rowCount(), 2);
            // The root object is sized to the view, so this fixes the size of the picture.
            view.resize(640, 640);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                         korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                         QStringLiteral("guest-join-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
        }
    }
};

// The test class is declared in a .cpp file, so the meta-object code for its Q_OBJECT has to be
// included after it.
QTEST_MAIN(GuestScreenTest)
#include "tst_guest_screen.moc"
