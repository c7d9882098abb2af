// The invite sheet on the race store and fake client rigs: which of its states shows for
// which race and held room, that it follows both without any action, that the QR code,
// the link and the share carry one identical text (the code read back by a decoder from
// the rendered item), the room without short code, text too long for any QR symbol, and
// the sheet's pictures.

#include "platform/share.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_rooms.h"
#include "tests/support/build_paths.h"
#include "tests/support/cloud_rooms_test_access.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "tests/ui/qr_decode.h"
#include "ui/host_screen/invite_sheet_model.h"
#include "ui/host_screen/qr_code.h"
#include "ui/qml_plugins.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

const QString token = QStringLiteral("Zq8pL2vX9mN4bR7tK1wY6cH3jF5dS0aE");
const QString failure = QStringLiteral("Der Dienst ist gerade nicht erreichbar.");
// One byte more than a symbol of version 40 holds in byte mode at level M.
const QString overLong = QString(2332, u'x');

Race roomRace()
{
    Race race = newRace();
    race.serverRoom = true;
    return race;
}

HostedRoom roomOf(const QString& raceId, const QString& invitation = token,
                  std::optional<QString> shortCode = QStringLiteral("482913"))
{
    HostedRoom room;
    room.id = raceId;
    room.invitation = invitation;
    room.shortCode = std::move(shortCode);
    return room;
}

struct Sheet {
    RaceStoreRig races;
    CloudRig client;
    platform::RecordingSharer sharer;
    InviteSheetModel model;

    Sheet()
    {
        model.setStore(races.store.get());
        model.setCloud(client.cloud.get());
        model.setSharer(&sharer);
    }
    void hold(std::optional<HostedRoom> room) { CloudRoomsTestAccess(client.cloud->rooms()).setRoom(std::move(room)); }
    // The room race current and its room held.
    void ready(const HostedRoom& room)
    {
        races.selectWithRace(roomRace());
        HostedRoom held = room;
        held.id = races.current().id;
        hold(held);
    }
};

// The sheet as the host screen shows it, in a window of its ideal size.
struct ShownSheet {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;

    explicit ShownSheet(Sheet& sheet)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Korvelin.HostScreen\nInviteSheet { }", QUrl());
        root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("store"), QVariant::fromValue(sheet.races.store.get())},
             {QStringLiteral("cloud"), QVariant::fromValue(sheet.client.cloud.get())},
             {QStringLiteral("sharer"), QVariant::fromValue(&sheet.sharer)}})));
        if (!root)
            qWarning() << component.errors();
        else {
            root->setParentItem(window.contentItem());
            window.resize(root->size().toSize());
        }
    }
    bool show()
    {
        if (!root)
            return false;
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    template <typename Match>
    QQuickItem* find(QQuickItem* item, const Match& match)
    {
        if (item->isVisible() && match(item))
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = find(child, match))
                return found;
        }
        return nullptr;
    }
    QQuickItem* withText(const QString& text)
    {
        return find(root.get(), [&](QQuickItem* item) { return item->property("text").toString() == text; });
    }
    QrCodeItem* qrCode()
    {
        return qobject_cast<QrCodeItem*>(
            find(root.get(), [](QQuickItem* item) { return qobject_cast<QrCodeItem*>(item) != nullptr; }));
    }
    void click(const QQuickItem* item)
    {
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
};

QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The item alone, 210 by 210 as on the sheet, drawn in a window and cut out of it.
QImage renderedCode(const QString& data)
{
    QQuickWindow window;
    window.resize(250, 250);
    window.setColor(Qt::black);
    QrCodeItem item(window.contentItem());
    item.setPosition(QPointF(20, 20));
    item.setSize(QSizeF(210, 210));
    item.setData(data);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return {};
    return settledPicture(window).copy(QRect(20, 20, 210, 210));
}

// True when every pixel of the picture's inner square (inside the margin) is the panel's colour.
bool plainPanel(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int margin = static_cast<int>(QrCodeItem::margin);
    for (int y = margin; y < image.height() - margin; ++y) {
        for (int x = margin; x < image.width() - margin; ++x) {
            if (QColor(image.pixel(x, y)) != QrCodeItem::panelColor)
                return false;
        }
    }
    return true;
}

} // namespace

class InviteSheetTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    // ---- view model ---------------------------------------------------------------

    void states_data()
    {
        QTest::addColumn<int>("race"); // 0 none, 1 local, 2 room race
        QTest::addColumn<int>("held"); // 0 no room, 1 another race's room, 2 the race's room
        QTest::addColumn<InviteSheetModel::State>("state");
        using State = InviteSheetModel::State;
        QTest::newRow("no race") << 0 << 0 << State::HeaderOnly;
        QTest::newRow("no race, a room held") << 0 << 1 << State::HeaderOnly;
        QTest::newRow("local race") << 1 << 0 << State::HeaderOnly;
        QTest::newRow("local race, its id held as a room") << 1 << 2 << State::HeaderOnly;
        QTest::newRow("room race before the room") << 2 << 0 << State::Preparing;
        QTest::newRow("room race, the previous race's room") << 2 << 1 << State::Preparing;
        QTest::newRow("room race with its room") << 2 << 2 << State::Ready;
    }
    void states()
    {
        QFETCH(int, race);
        QFETCH(int, held);
        QFETCH(InviteSheetModel::State, state);
        Sheet sheet;
        sheet.client.cloud->showMessage(failure);
        if (race > 0) {
            Race current = race == 2 ? roomRace() : newRace();
            sheet.races.selectWithRace(current);
        }
        if (held > 0)
            sheet.hold(roomOf(held == 2 ? sheet.races.current().id : newId()));

        QCOMPARE(sheet.model.state(), state);
        const bool ready = state == InviteSheetModel::State::Ready;
        QCOMPARE(sheet.model.link(), ready ? QStringLiteral("korvelin://race/") + token : QString());
        QCOMPARE(sheet.model.shortCode(), ready ? QStringLiteral("482913") : QString());
        // The message belongs to a room race's invitation; the header stands alone.
        QCOMPARE(sheet.model.message(), state == InviteSheetModel::State::HeaderOnly ? QString() : failure);
        sheet.model.share();
        QCOMPARE(sheet.sharer.shared().size(), ready ? 1 : 0);
    }

    void followsTheRoomAndTheRaceWithoutAction()
    {
        Sheet sheet;
        QSignalSpy invites(&sheet.model, &InviteSheetModel::inviteChanged);
        QSignalSpy messages(&sheet.model, &InviteSheetModel::messageChanged);
        sheet.races.selectWithRace(roomRace());
        QCOMPARE(sheet.model.state(), InviteSheetModel::State::Preparing);
        QCOMPARE(invites.count(), 1);

        // The room loop's first answer shows the invitation.
        sheet.hold(roomOf(sheet.races.current().id));
        QCOMPARE(sheet.model.state(), InviteSheetModel::State::Ready);
        QCOMPARE(invites.count(), 2);

        // A message, also a confirmation, stands until the client replaces or clears it;
        // the invitation stays.
        sheet.client.cloud->showMessage(failure);
        QCOMPARE(sheet.model.message(), failure);
        sheet.client.cloud->showMessage(QStringLiteral("Startplatz gespeichert."));
        QCOMPARE(sheet.model.message(), QStringLiteral("Startplatz gespeichert."));
        QCOMPARE(messages.count(), 2);
        QCOMPARE(invites.count(), 2);
        QCOMPARE(sheet.model.state(), InviteSheetModel::State::Ready);

        // A new revision of the same race shows the same; nothing notifies.
        QVERIFY(sheet.races.internals().update([](Race& race) {
            race.name = QStringLiteral("Nachtrennen");
            ++race.revision;
        }));
        QCOMPARE(invites.count(), 2);
        QCOMPARE(messages.count(), 2);

        // A new short code replaces the shown one.
        sheet.hold(roomOf(sheet.races.current().id, token, QStringLiteral("1234")));
        QCOMPARE(sheet.model.shortCode(), QStringLiteral("1234"));
        QCOMPARE(invites.count(), 3);

        // Another race current without a room: the sheet shrinks to its header.
        sheet.races.selectWithRace(newRace());
        QCOMPARE(sheet.model.state(), InviteSheetModel::State::HeaderOnly);
        QVERIFY(sheet.model.link().isEmpty());
        QVERIFY(sheet.model.message().isEmpty());
        QCOMPARE(invites.count(), 4);
        QCOMPARE(messages.count(), 3);
    }

    void qrCodeLinkAndShareCarryOneText()
    {
        Sheet sheet;
        sheet.ready(roomOf(QString()));
        const QString link = sheet.model.link();
        QCOMPARE(link, CloudJoining::roomInvite(*sheet.client.cloud->rooms().room()).toString(QUrl::FullyEncoded));
        QCOMPARE(link, QStringLiteral("korvelin://race/") + token);

        ShownSheet shown(sheet);
        QVERIFY(shown.show());
        QrCodeItem* code = shown.qrCode();
        QVERIFY(code);
        QCOMPARE(code->data(), link);
        QCOMPARE(code->size(), QSizeF(210, 210));
        // 48 bytes: the smallest symbol at level M is version 4.
        QCOMPARE(code->modules(), 33);
        const QImage picture = settledPicture(shown.window).copy(sceneRect(code).toAlignedRect());
        const std::optional<DecodedQr> decoded = decodeQr(picture);
        QVERIFY(decoded);
        QCOMPARE(decoded->bytes, link.toUtf8());
        QCOMPARE(decoded->level, QStringLiteral("M"));
        QCOMPARE(QQmlProperty(code, QStringLiteral("Accessible.name"), qmlContext(code)).read().toString(),
                 QStringLiteral("QR-Code für den ausgewählten Zugang"));

        // The sheet's own button hands the same text to the system share.
        const QQuickItem* button = shown.withText(QStringLiteral("Einladung teilen"));
        QVERIFY(button);
        shown.click(button);
        QCOMPARE(sheet.sharer.shared().size(), 1);
        QCOMPARE(sheet.sharer.shared().first().toString(QUrl::FullyEncoded), link);
    }

    // This desktop's share: the link as text and as a link on the clipboard.
    void clipboardShareTakesTheLink()
    {
        const QUrl link(QStringLiteral("korvelin://race/") + token);
        platform::ClipboardSharer sharer;
        sharer.share(link);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), link.toString(QUrl::FullyEncoded));
        QCOMPARE(data->urls(), QList<QUrl> {link});
    }

    void roomWithoutShortCode()
    {
        Sheet sheet;
        sheet.ready(roomOf(QString(), token, std::nullopt));
        QVERIFY(sheet.model.shortCode().isEmpty());
        ShownSheet shown(sheet);
        QVERIFY(shown.show());
        QVERIFY(!shown.withText(QStringLiteral("Einladungscode")));
        // The share button follows the QR code directly, 10 below it.
        const QQuickItem* code = shown.qrCode();
        const QQuickItem* button = shown.withText(QStringLiteral("Einladung teilen"));
        QVERIFY(code && button);
        QCOMPARE(sceneRect(button).top(), sceneRect(code).bottom() + 10);
    }

    void symbolSizes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("modules");
        QTest::newRow("nothing") << 0 << 0;
        QTest::newRow("one byte") << 1 << 21;
        QTest::newRow("version 1 full") << 14 << 21;
        QTest::newRow("version 2") << 15 << 25;
        QTest::newRow("invitation link") << 48 << 33;
        QTest::newRow("version 40 full") << 2331 << 177;
        QTest::newRow("beyond version 40") << 2332 << 0;
    }
    void symbolSizes()
    {
        QFETCH(int, length);
        QFETCH(int, modules);
        const QrMatrix matrix = QrMatrix::encode(QByteArray(length, 'k'));
        QCOMPARE(matrix.size(), modules);
        QCOMPARE(matrix.isEmpty(), modules == 0);
        if (modules > 0)
            QCOMPARE(matrix.version(), (modules - 17) / 4);
    }

    void renderedCodeReadsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("invitation link") << QStringLiteral("korvelin://race/") + token;
        QTest::newRow("short code link") << QStringLiteral("korvelin://race/4711");
        QTest::newRow("version 6") << QStringLiteral("korvelin://race/") + QString(90, u'Q');
        QTest::newRow("percent, query and fragment") << QStringLiteral("korvelin://race/a%20b?c#d");
    }
    void renderedCodeReadsBack()
    {
        QFETCH(QString, text);
        const QImage picture = renderedCode(text);
        QVERIFY(!picture.isNull());
        const std::optional<DecodedQr> decoded = decodeQr(picture);
        QVERIFY(decoded);
        QCOMPARE(decoded->bytes, text.toUtf8());
    }

    // An invitation the service sent too long for any symbol: the panel stays empty, the
    // sheet shows the rest, and the share still hands over the link.
    void overLongInvitationLeavesThePanelEmpty()
    {
        QVERIFY(plainPanel(renderedCode(overLong)));

        Sheet sheet;
        sheet.ready(roomOf(QString(), overLong));
        QCOMPARE(sheet.model.state(), InviteSheetModel::State::Ready);
        ShownSheet shown(sheet);
        QVERIFY(shown.show());
        QrCodeItem* code = shown.qrCode();
        QVERIFY(code);
        QCOMPARE(code->modules(), 0);
        QVERIFY(plainPanel(settledPicture(shown.window).copy(sceneRect(code).toAlignedRect())));
        const QQuickItem* button = shown.withText(QStringLiteral("Einladung teilen"));
        QVERIFY(button);
        shown.click(button);
        QCOMPARE(sheet.sharer.shared().size(), 1);
        QCOMPARE(sheet.sharer.shared().first().toString(QUrl::FullyEncoded),
                 QStringLiteral("korvelin://race/") + overLong);
    }

    void headerOnlyWithoutARoomRace()
    {
        Sheet sheet;
        sheet.races.selectWithRace(newRace());
        sheet.client.cloud->showMessage(failure);
        ShownSheet shown(sheet);
        QVERIFY(shown.show());
        QVERIFY(shown.withText(QStringLiteral("Fahrer einladen")));
        QVERIFY(shown.withText(QStringLiteral("Fertig")));
        QVERIFY(!shown.qrCode());
        QVERIFY(!shown.withText(QStringLiteral("Einladung wird vorbereitet …")));
        QVERIFY(!shown.withText(failure));

        QSignalSpy finished(shown.root.get(), SIGNAL(finished()));
        shown.click(shown.withText(QStringLiteral("Fertig")));
        QCOMPARE(finished.count(), 1);
    }

    // The sheet while the room is prepared, with a message below, and with the room's
    // invitation and short code.
    void pictures_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::newRow("preparing") << false;
        QTest::newRow("ready") << true;
    }
    void pictures()
    {
        QFETCH(bool, ready);
        Sheet sheet;
        if (ready) {
            sheet.ready(roomOf(QString()));
        } else {
            sheet.races.selectWithRace(roomRace());
            sheet.client.cloud->showMessage(failure);
        }
        ShownSheet shown(sheet);
        QVERIFY(shown.show());
        QVERIFY(
            shown.withText(ready ? QStringLiteral("Einladungscode") : QStringLiteral("Einladung wird vorbereitet …")));
        checkPicture(settledPicture(shown.window), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("invite-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(InviteSheetTest)
#include "tst_invite_sheet.moc"
