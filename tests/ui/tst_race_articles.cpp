// The catalogue pieces of the new-race sheet on the fake cloud rig: the thumbnail's
// address rule (only web addresses load), the article picker's suggestions after the
// typing pause with stale answers dropped, its lookup with the car handed on or the
// failure text, the ghost car editor's six-car limit and its copies without photo, and
// pictures of the picker and the editor.
#include "services/cloud/cloud_garage.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/new_race_screen/ghost_car_editor_model.h"
#include "ui/new_race_screen/race_article_picker_model.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

// The import names the statically linked plugin, so the linker keeps it and the QML engine finds
// the types behind `import Korvelin.NewRaceScreen`.
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// Search and lookup are both POST requests, so the path alone tells them apart when a test counts
// calls.
const QString searchPath = QStringLiteral("/v1/garage/catalog/search");
const QString lookupPath = QStringLiteral("/v1/garage/catalog");
const QString garagePath = QStringLiteral("/v1/garage");
const QByteArray serverError = R"({"error":"server_error"})";
// The two ids differ so that a test can tell from the id alone which of the two cars ended up in a
// list.
const QString carA = QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001");
const QString carB = QStringLiteral("B2B2B2B2-0000-4000-8000-000000000002");

// A small picture in two colours, as a photo or a catalogue image arrives.
QByteArray pictureBytes(const char* format, QColor top)
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(top);
    QPainter painter(&image);
    // Rows 60 to 99 are covered by the dark band, so the given colour stays visible in the upper
    // 60 of 100 rows.
    painter.fillRect(0, 60, 160, 40, QColor(0x20, 0x24, 0x2C));
    // Painting ends before the image is encoded, so the bytes hold both colours.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The car is built anew on every call but with the same content, so a test can compare a model's
// car or photo with a second call.
Car garageCar()
{
    return Car(QStringLiteral("Porsche 911 GT3 RSR"), QStringLiteral("30912"), QStringLiteral("1:32"), carA,
               pictureBytes("JPG", QColor(0xC8, 0x30, 0x2A)));
}

// Serves both as the answer to a lookup and as a second car in a list. Designation, article, id
// and photo differ from those of garageCar(); the scale is the same.
Car catalogueCar()
{
    return Car(QStringLiteral("Ferrari 488 GTE"), QStringLiteral("30891"), QStringLiteral("1:32"), carB,
               pictureBytes("JPG", QColor(0xE0, 0x20, 0x20)));
}

Json suggestion(const QString& article, const QString& designation, const QString& image = QString())
{
    Json json {{"article", article.toStdString()}, {"designation", designation.toStdString()}, {"scale", "1:32"}};
    // Without an address the key is left out instead of being sent empty. The tests expect an
    // empty QUrl in the image role for such a hit.
    if (!image.isEmpty())
        json["image"] = image.toStdString();
    return json;
}

Json suggestions(const QString& image = QString())
{
    // The order matters to callers: rows 0, 1 and 2 carry the articles 30912, 30913 and 30914, so
    // pick(2) has to look up 30914. The image address goes to the first hit alone, which gives one
    // loading thumbnail beside two without a picture.
    return Json::array({suggestion(QStringLiteral("30912"), QStringLiteral("Porsche 911 GT3 RSR"), image),
                        suggestion(QStringLiteral("30913"), QStringLiteral("Porsche 911 RSR „Martini“")),
                        suggestion(QStringLiteral("30914"), QStringLiteral("Porsche 911 Carrera RS"))});
}

Json garageJson(const QList<Car>& cars)
{
    // Starting from an explicit array makes an empty garage `[]`; a default-made Json would be
    // null.
    Json list = Json::array();
    for (const Car& car : cars)
        list.push_back(Json {{"car", car.toJson()}, {"visible", true}});
    return list;
}

// Reads one role through the model's own data() from the first row to the last, so a single
// comparison covers content, order and row count together.
QVariantList column(const QAbstractItemModel& model, int role)
{
    QVariantList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role));
    return values;
}

// Serves one picture over HTTP on 127.0.0.1 to whoever asks, for any path.
class PictureServer : public QObject {
public:
    explicit PictureServer(QByteArray png)
        : m_png(std::move(png))
    {
        // No port is given, so the system picks a free one and address() reads it back. That keeps
        // parallel runs from fighting over a fixed port.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes connections until none is waiting, so it does not matter how many have queued
            // up by the time the signal is handled.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // The length has to match the picture's bytes exactly, as the client uses it
                    // to know when the body is complete.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
                    // Closing this way still sends what is waiting in the write buffer, so the
                    // picture is not cut off; it also fits the "Connection: close" announced in
                    // the header.
                    socket->disconnectFromHost();
                });
                // The sockets are children of the server and would otherwise stay until it is
                // destroyed. Deletion is deferred because the signal comes from the socket itself.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // The name only makes the address look like a catalogue image, since the server answers
    // whatever the path: "car.png" and "30912.png" give the same bytes.
    QString address(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(name);
    }

private:
    QByteArray m_png;
    // Declared after the bytes, so the server and its sockets are destroyed first, while the bytes
    // they answer with still exist.
    QTcpServer m_server;
};

// Every call still open when a test ends is failed, so none waits on a gone rig.
// By index: a failure can lead to further calls.
void failOpenCalls(FakeHttpTransport& transport)
{
    // The size is read again on each pass, so a call that a failure has just added is failed as
    // well. Calls already answered are still in the list and get failTransport() too, so the fake
    // has to accept that.
    for (int index = 0; index < transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
        transport.calls().at(index)->failTransport();
}

// A picker model on its own rig, without any QML. The member order counts: the model uses the
// rig's cloud and the tester watches the model's list, so they are destroyed in the reverse order,
// tester first and rig last.
struct Picker {
    CloudRig rig;
    RaceArticlePickerModel model;
    // Checks the suggestion list on every change of rows during a test and reports a broken model
    // rule as a test failure, even where the test itself looks at nothing but the result.
    QAbstractItemModelTester tester {model.suggestions(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    Picker()
    {
        rig.signIn();
        model.setCloud(rig.cloud.get());
        // In the sheet the QML engine makes this call once the properties are set; here no engine
        // does, so it is made by hand after the cloud is in place.
        model.componentComplete();
        QCoreApplication::processEvents();
    }
    // A change of the text as the field makes it; the task starts after the event.
    void type(const QString& text)
    {
        model.setQuery(text);
        // Runs the queued start of the task, so that the pause is already counting on the fake
        // timers when the caller moves them on.
        QCoreApplication::processEvents();
    }
    // Counts add up over the whole test and include answered calls. After suggested() the count is
    // already 1, so "no further search" is checked as 1, not as 0.
    qsizetype searches() const { return rig.transport.callsTo("POST", searchPath).size(); }
    qsizetype lookups() const { return rig.transport.callsTo("POST", lookupPath).size(); }
    // Suggestions shown for the text.
    void suggested(const QString& text)
    {
        type(text);
        // Time on the rig moves only when a test advances it. Exactly one full pause is enough to
        // send the search, which is then the last call.
        rig.timers.advance(RaceArticlePickerModel::typingPause);
        // A failed check in this helper leaves the helper alone: the test is marked as failed, but
        // its next lines still run.
        QCOMPARE(rig.transport.last()->path(), searchPath);
        rig.transport.last()->finishJson(suggestions());
        QCOMPARE(model.suggestions()->rowCount(), 3);
    }

    Picker(const Picker&) = delete;
    Picker& operator=(const Picker&) = delete;
    // The body runs before any member is destroyed, so open calls end while the model and the rig
    // they lead back to are still alive.
    ~Picker() { failOpenCalls(rig.transport); }
};

// Every item under the root in the item tree: a repeater's rows have no object parent.
QList<QQuickItem*> itemsUnder(QQuickItem* root)
{
    // Depth first, with each child ahead of its own children. The root itself is not in the list,
    // so findNamed() cannot return the item it was given.
    QList<QQuickItem*> items;
    for (QQuickItem* child : root->childItems()) {
        items.append(child);
        items.append(itemsUnder(child));
    }
    return items;
}

// Gives the first match in the order of itemsUnder(), or null if there is none, which callers
// check before use. The root has to be an item, as the result of the cast is used directly.
QQuickItem* findNamed(QObject* root, const QString& name)
{
    for (QQuickItem* item : itemsUnder(qobject_cast<QQuickItem*>(root))) {
        if (item->objectName() == name)
            return item;
    }
    return nullptr;
}

} // namespace

// Each test builds its own rig or editor, so no state passes from one to the next. Service answers
// and the typing pause are faked and move when a test says so, which allows plain comparisons
// right after an answer. Pictures and window events are real, so those checks wait with the QTRY
// macros. The tests go from the address rule over the picker and the editor's model to the QML
// sheet and its pictures.
class RaceArticlesTest : public QObject {
    Q_OBJECT
private slots:
    // Set before the first test, so that whatever formats by the default locale gives the same
    // texts and pictures on every machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void onlyWebAddressesLoad_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("https") << QStringLiteral("https://catalog.example/cars/30912.png") << true;
        // QUrl turns the scheme into lower case when parsing, so this address counts as http like
        // any other.
        QTest::newRow("http upper case") << QStringLiteral("HTTP://catalog.example/30912.png") << true;
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("resource") << QStringLiteral("qrc:/korvelin/assets/icon.png") << false;
        QTest::newRow("data") << QStringLiteral("data:image/png;base64,iVBORw0KGgo=") << false;
        QTest::newRow("other scheme") << QStringLiteral("ftp://catalog.example/30912.png") << false;
        // The scheme is right, but without "//" the rest is a path and the host is empty. A check
        // of the scheme alone would let this one through.
        QTest::newRow("no host") << QStringLiteral("http:30912.png") << false;
        QTest::newRow("relative") << QStringLiteral("cars/30912.png") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void onlyWebAddressesLoad()
    {
        QFETCH(QString, address);
        QFETCH(bool, loaded);
        // A refused address becomes an empty QUrl, not an error, and that can be bound directly as
        // the source of an image.
        const QUrl expected = loaded ? QUrl(address) : QUrl();
        QCOMPARE(CatalogueImage::loadable(address), expected);
        // The rule has to give the same result whether the address comes as text or as a QUrl.
        QCOMPARE(CatalogueImage::loadable(QUrl(address)), expected);
    }

    void onlyWebAddressesReachTheImageLoader_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("local file") << QStringLiteral("file");
        QTest::newRow("resource") << QStringLiteral("qrc");
        QTest::newRow("data") << QStringLiteral("data");
        QTest::newRow("none") << QString();
        QTest::newRow("web, refused") << QStringLiteral("refused");
        QTest::newRow("web") << QStringLiteral("web");
    }
    void onlyWebAddressesReachTheImageLoader()
    {
        QFETCH(QString, kind);
        const QByteArray png = pictureBytes("PNG", QColor(0x2A, 0x80, 0xC8));
        PictureServer server(png);
        // The file is real and holds a readable picture. If the rule let a file address through,
        // the thumbnail would load it and the row would fail; a path to nothing would look blank
        // either way and prove little.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("car.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        // Closing writes the buffered bytes out, so the whole picture is on disk before the
        // thumbnail is made.
        file.close();
        // A port nobody listens on: the one of a server just closed.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 refusedPort = closed.serverPort();
        closed.close();

        // Stays an invalid QVariant for the row "none", which stands for a suggestion without any
        // image.
        QVariant image;
        if (kind == QLatin1String("file"))
            image = QUrl::fromLocalFile(path);
        else if (kind == QLatin1String("qrc"))
            image = QStringLiteral("qrc:/korvelin/assets/icon.png");
        else if (kind == QLatin1String("data"))
            image = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
        else if (kind == QLatin1String("refused")) {
            image = QStringLiteral("http://127.0.0.1:%1/car.png").arg(refusedPort);
            // Has to be registered before the thumbnail is created, as that starts the load.
            // QtTest also fails the row if the warning does not come, so this doubles as proof
            // that the connection was tried.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QML Image: Connection refused")));
        } else if (kind == QLatin1String("web")) {
            image = server.address(QStringLiteral("car.png"));
        }

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Korvelin.NewRaceScreen\nCatalogueThumbnail { width: 76; height: 44 }\n", QUrl());
        // The image is given at creation, so the bindings see it from the start. The pointer is
        // declared after the engine and the component and so releases the thumbnail before they
        // go.
        std::unique_ptr<QObject> thumbnail(component.createWithInitialProperties({{QStringLiteral("image"), image}}));
        QVERIFY2(thumbnail, qPrintable(component.errorString()));
        auto* picture = thumbnail->findChild<QQuickItem*>(QStringLiteral("picture"));
        QVERIFY(picture);
        if (kind == QLatin1String("web")) {
            // The source is set as soon as the object exists, but the picture arrives later over
            // the network, hence the waiting check that follows.
            QCOMPARE(picture->property("source").toUrl(), image.toUrl());
            QTRY_VERIFY(thumbnail->property("showsPicture").toBool());
            QVERIFY(picture->isVisible());
            return;
        }
        if (kind == QLatin1String("refused")) {
            // Loadable, but the failure leaves the symbol.
            QCOMPARE(picture->property("source").toUrl(), QUrl(image.toString()));
            QTRY_COMPARE(picture->property("status").toInt(), 3); // Image.Error
        } else {
            QCOMPARE(picture->property("source").toUrl(), QUrl());
            // Gives queued work a turn first, so that a load started by mistake has a chance to
            // change the status before it is compared.
            QCoreApplication::processEvents();
            QCOMPARE(picture->property("status").toInt(), 0); // Image.Null: nothing was read
        }
        QVERIFY(!thumbnail->property("showsPicture").toBool());
        QVERIFY(!picture->isVisible());
    }

    // Only the last text of a quick sequence is sent, once the pause has passed, as typed.
    void suggestionsWaitForThePause_data()
    {
        QTest::addColumn<QStringList>("keystrokes");
        QTest::newRow("three digits") << QStringList {QStringLiteral("3"), QStringLiteral("30"), QStringLiteral("309")};
        // Spaces are neither trimmed nor treated as an empty text: the last entry is expected in
        // the request as " 30 ".
        QTest::newRow("spaces kept") << QStringList {QStringLiteral(" "), QStringLiteral(" 3"), QStringLiteral(" 30 ")};
        QTest::newRow("one") << QStringList {QStringLiteral("2")};
    }
    void suggestionsWaitForThePause()
    {
        QFETCH(QStringList, keystrokes);
        Picker picker;
        for (const QString& text : std::as_const(keystrokes)) {
            picker.type(text);
            // Shorter than the pause, so every further keystroke arrives before the previous one
            // could send its search. This needs a typingPause of more than 100 ms.
            picker.rig.timers.advance(100ms);
        }
        QCOMPARE(picker.searches(), 0);
        // The last keystroke already has 100 ms behind it from the loop. Adding the pause less 100
        // ms less 1 ms ends one millisecond short, so nothing may be sent yet; the next step of 1
        // ms completes the pause.
        picker.rig.timers.advance(RaceArticlePickerModel::typingPause - 100ms - 1ms);
        QCOMPARE(picker.searches(), 0);
        picker.rig.timers.advance(1ms);
        const auto calls = picker.rig.transport.callsTo("POST", searchPath);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first()->json(), (Json {{"article", keystrokes.last().toStdString()}}));

        calls.first()->finishJson(suggestions(QStringLiteral("https://catalog.example/30912.png")));
        const ArticleSuggestionList& rows = *picker.model.suggestions();
        QCOMPARE(column(rows, ArticleSuggestionList::ArticleRole),
                 (QVariantList {QStringLiteral("30912"), QStringLiteral("30913"), QStringLiteral("30914")}));
        QCOMPARE(column(rows, ArticleSuggestionList::DesignationRole).at(1),
                 QVariant(QStringLiteral("Porsche 911 RSR „Martini“")));
        QCOMPARE(column(rows, ArticleSuggestionList::ImageRole),
                 (QVariantList {QUrl(QStringLiteral("https://catalog.example/30912.png")), QUrl(), QUrl()}));
        // Long after the answer there is still one search: neither the earlier keystrokes nor the
        // finished one send anything later.
        picker.rig.timers.advance(10s);
        QCOMPARE(picker.searches(), 1);
    }

    void clearingTheFieldClearsWithoutARequest()
    {
        Picker picker;
        picker.suggested(QStringLiteral("309"));
        picker.type(QString());
        // The rows are gone before any time has passed, so clearing does not wait for the typing
        // pause. The one search counted below is the one from suggested().
        QCOMPARE(picker.model.suggestions()->rowCount(), 0);
        picker.rig.timers.advance(10s);
        QCOMPARE(picker.searches(), 1);
    }

    // An answer for an older text never shows, even after the new text's answer failed.
    void anAnswerForAnOlderTextIsDropped_data()
    {
        QTest::addColumn<bool>("newerFails");
        QTest::newRow("newer answers") << false;
        QTest::newRow("newer fails") << true;
    }
    void anAnswerForAnOlderTextIsDropped()
    {
        QFETCH(bool, newerFails);
        Picker picker;
        picker.type(QStringLiteral("309"));
        picker.rig.timers.advance(RaceArticlePickerModel::typingPause);
        // Kept open while the newer text is sent, so that its answer can come in late.
        const std::shared_ptr<FakeHttpCall> older = picker.rig.transport.last();
        picker.type(QStringLiteral("3091"));
        picker.rig.timers.advance(RaceArticlePickerModel::typingPause);
        QCOMPARE(picker.searches(), 2);
        const std::shared_ptr<FakeHttpCall> newer = picker.rig.transport.last();
        // The failure comes before the old answer on purpose. A model that merely asked whether a
        // newer request is still open would find none here and show the stale hits.
        if (newerFails)
            newer->finish(500, serverError);
        older->finishJson(suggestions());
        QCOMPARE(picker.model.suggestions()->rowCount(), 0);
        if (!newerFails) {
            newer->finishJson(Json::array({suggestion(QStringLiteral("30910"), QStringLiteral("BMW M1"))}));
            QCOMPARE(column(*picker.model.suggestions(), ArticleSuggestionList::ArticleRole),
                     QVariantList {QStringLiteral("30910")});
        }
        // Trouble with suggestions stays silent; the message is kept for a failed lookup.
        QVERIFY(picker.model.message().isEmpty());
    }

    void failedSuggestionsShowNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("service error") << 500 << serverError;
        // This row and the next succeed at the HTTP level, so the rejection has to come from
        // reading the body.
        QTest::newRow("not a list") << 200 << QByteArray(R"({"hits":[]})");
        QTest::newRow("a hit without article") << 200 << QByteArray(R"([{"designation":"Ohne Nummer"}])");
        // Status 0 is no HTTP status; the test takes it as the sign to break the connection
        // instead of answering.
        QTest::newRow("no connection") << 0 << QByteArray();
    }
    void failedSuggestionsShowNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Picker picker;
        picker.type(QStringLiteral("309"));
        picker.rig.timers.advance(RaceArticlePickerModel::typingPause);
        if (status == 0)
            picker.rig.transport.last()->failTransport();
        else
            picker.rig.transport.last()->finish(status, body);
        QCOMPARE(picker.model.suggestions()->rowCount(), 0);
        QVERIFY(picker.model.message().isEmpty());
        QVERIFY(!picker.model.looking());
        // The user types on.
        picker.suggested(QStringLiteral("3091"));
    }

    // The lookup asks for the chosen suggestion's article, not for the typed text: a
    // number typed with the catalogue prefix finds its car under the plain number.
    void aPickHandsTheLookedUpCarOn()
    {
        Picker picker;
        QSignalSpy picked(&picker.model, &RaceArticlePickerModel::picked);
        picker.suggested(QStringLiteral("20030912"));
        picker.model.pick(0);
        QVERIFY(picker.model.looking());
        // No events are processed in between, so the request is sent within pick() itself.
        QCOMPARE(picker.lookups(), 1);
        QCOMPARE(picker.rig.transport.last()->json(), (Json {{"article", "30912"}}));
        // The suggestions take no choice while the lookup runs.
        picker.model.pick(1);
        QCOMPARE(picker.lookups(), 1);

        picker.rig.transport.last()->finishJson(catalogueCar().toJson());
        QCOMPARE(picked.size(), 1);
        // The signal carries the car inside a QVariant. The conversion gives an optional, so it is
        // checked before the car is used.
        const std::optional<Car> car = RaceArticlePickerModel::pickedCar(picked.first().first());
        QVERIFY(car);
        QCOMPARE(car->designation, catalogueCar().designation);
        QCOMPARE(car->id, carB);
        QVERIFY(!picker.model.looking());
        QVERIFY(picker.model.query().isEmpty());
        QVERIFY(picker.model.message().isEmpty());
        // The empty text clears the suggestions through their task, without a request.
        QCoreApplication::processEvents();
        QCOMPARE(picker.model.suggestions()->rowCount(), 0);
        // Clearing the text after a pick counts as a change of the query too, but must not start a
        // search once the pause is over.
        picker.rig.timers.advance(10s);
        QCOMPARE(picker.searches(), 1);
    }

    void aFailedLookupKeepsTheTextAndTheSuggestions_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("service error") << 500;
        QTest::newRow("unreadable car") << 200;
        QTest::newRow("no connection") << 0;
    }
    void aFailedLookupKeepsTheTextAndTheSuggestions()
    {
        QFETCH(int, status);
        Picker picker;
        QSignalSpy picked(&picker.model, &RaceArticlePickerModel::picked);
        picker.suggested(QStringLiteral("309"));
        picker.model.pick(2);
        const std::shared_ptr<FakeHttpCall> call = picker.rig.transport.last();
        QCOMPARE(call->json(), (Json {{"article", "30914"}}));
        if (status == 0)
            call->failTransport();
        else if (status == 200)
            call->finishJson(Json {{"designation", "Ohne Id"}});
        else
            call->finish(status, serverError);
        QCOMPARE(picked.size(), 0);
        QCOMPARE(picker.model.message(), RaceArticlePickerModel::lookupFailedText);
        QVERIFY(!picker.model.looking());
        QCOMPARE(picker.model.query(), QStringLiteral("309"));
        // A clearing of the suggestions would run as a queued task, as after a successful pick.
        // Letting events run first makes the three remaining rows a real result.
        QCoreApplication::processEvents();
        QCOMPARE(picker.model.suggestions()->rowCount(), 3);

        // The buttons act again; a success clears the text.
        picker.model.pick(0);
        QCOMPARE(picker.lookups(), 2);
        picker.rig.transport.last()->finishJson(catalogueCar().toJson());
        QCOMPARE(picked.size(), 1);
        QVERIFY(picker.model.message().isEmpty());
    }

    void answersForAClosedPickerAreDropped_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("pause") << QStringLiteral("pause");
        QTest::newRow("suggestions") << QStringLiteral("suggestions");
        QTest::newRow("lookup") << QStringLiteral("lookup");
    }
    // The model is held by a pointer here so that it can be destroyed in the middle of each stage:
    // while the pause runs, with a search open and with a lookup open. What arrives afterwards
    // must neither crash nor report a pick.
    void answersForAClosedPickerAreDropped()
    {
        QFETCH(QString, stage);
        CloudRig rig;
        rig.signIn();
        auto model = std::make_unique<RaceArticlePickerModel>();
        model->setCloud(rig.cloud.get());
        model->setQuery(QStringLiteral("309"));
        QCoreApplication::processEvents();
        if (stage != QLatin1String("pause"))
            rig.timers.advance(RaceArticlePickerModel::typingPause);
        if (stage == QLatin1String("lookup")) {
            rig.transport.last()->finishJson(suggestions());
            model->pick(0);
        }
        QSignalSpy picked(model.get(), &RaceArticlePickerModel::picked);
        // The test holds the call itself, so it can still be answered once the model that sent it
        // is gone. In the "pause" stage nothing has been sent yet and the value is not used.
        const std::shared_ptr<FakeHttpCall> call = rig.transport.last();
        model.reset();
        if (stage == QLatin1String("pause")) {
            // The pause runs out with no model left, and no search may follow. The zero covers all
            // calls, so signing in leaves none in the list either.
            rig.timers.advance(RaceArticlePickerModel::typingPause);
            QCOMPARE(rig.transport.calls().size(), 0);
            return;
        }
        if (stage == QLatin1String("lookup"))
            call->finishJson(catalogueCar().toJson());
        else
            call->finishJson(suggestions());
        QCoreApplication::processEvents();
        QCOMPARE(picked.size(), 0);
        // Done by hand, as this test has no Picker whose destructor would do it.
        failOpenCalls(rig.transport);
    }

    void theEditorStartsFromACopyOfTheList()
    {
        GhostCarEditorModel editor;
        QAbstractItemModelTester tester(editor.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Attached before the list is set, so that a change reported for the starting list would
        // be counted.
        QSignalSpy changed(&editor, &GhostCarEditorModel::changed);
        const QList<Car> start {garageCar(), catalogueCar()};
        editor.setCarsValue(QVariant::fromValue(start));
        QCOMPARE(editor.count(), 2);
        QCOMPARE(editor.countText(), QStringLiteral("2 von 6"));
        QCOMPARE(column(*editor.rows(), GhostCarRowList::DesignationRole),
                 (QVariantList {garageCar().designation, catalogueCar().designation}));
        // Later lists change nothing: the sheet edits its own from the first on.
        editor.setCars({});
        QCOMPARE(editor.count(), 2);
        // Taking over the caller's list is no change.
        QCOMPARE(changed.size(), 0);
    }

    // The garage's car is copied each time, without photo and with its id; the garage's
    // own car keeps its photo. Every change reports the whole list at once.
    void garageCarsAreCopiedWithoutPhoto()
    {
        CloudRig rig;
        rig.signIn();
        // The answer is put in place before the load, because waitFor() blocks until the load has
        // finished.
        rig.transport.answerJson("GET", garagePath, garageJson({garageCar(), catalogueCar()}));
        QCoro::waitFor(rig.cloud->garage().loadGarage());
        GhostCarEditorModel editor;
        QAbstractItemModelTester tester(editor.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        editor.setCloud(rig.cloud.get());
        // The titles follow the order of the garage, and a position in them is the index
        // appendFromGarage() takes.
        QCOMPARE(editor.garageTitles(), (QStringList {garageCar().designation, catalogueCar().designation}));
        QSignalSpy changed(&editor, &GhostCarEditorModel::changed);

        editor.appendFromGarage(0);
        editor.appendFromGarage(0);
        // The garage has two cars, so index 5 points past its end: nothing is added and nothing is
        // reported. That is why three calls give two changes.
        editor.appendFromGarage(5);
        QCOMPARE(changed.size(), 2);
        const auto reported = changed.last().first().value<QList<Car>>();
        QCOMPARE(reported.size(), 2);
        for (const Car& car : reported) {
            QCOMPARE(car.id, carA);
            QCOMPARE(car.designation, garageCar().designation);
            QVERIFY(!car.photo);
        }
        QCOMPARE(editor.cars().size(), 2);
        QCOMPARE(rig.cloud->garage().garage().first().car.photo, garageCar().photo);

        // Removal goes by position, as copies share their id.
        editor.appendFromGarage(1);
        editor.remove(0);
        // Two copies of garageCar() and one catalogueCar() become one of each after remove(0),
        // while a removal by id would have taken both copies. The four reports are three additions
        // and this removal.
        QCOMPARE(changed.size(), 4);
        QCOMPARE(column(*editor.rows(), GhostCarRowList::DesignationRole),
                 (QVariantList {garageCar().designation, catalogueCar().designation}));
        QCOMPARE(editor.countText(), QStringLiteral("2 von 6"));
        // With two rows left, position 2 is just past the end. The call is ignored without a
        // report, so the count stays at 4.
        editor.remove(2);
        QCOMPARE(changed.size(), 4);
    }

    void thePickedCarIsCopiedWithoutPhoto()
    {
        Picker picker;
        GhostCarEditorModel editor;
        // Connected directly, so the car is in the editor as soon as the lookup's answer has been
        // handled, and no events need to run before the checks.
        QObject::connect(&picker.model, &RaceArticlePickerModel::picked, &editor, &GhostCarEditorModel::appendPicked);
        picker.suggested(QStringLiteral("309"));
        // Row 1 asks for 30913, yet the answer describes the car 30891. What is handed on is the
        // car from the answer, not one put together from the suggestion.
        picker.model.pick(1);
        picker.rig.transport.last()->finishJson(catalogueCar().toJson());
        QCOMPARE(editor.cars().size(), 1);
        QCOMPARE(editor.cars().first().id, carB);
        QVERIFY(!editor.cars().first().photo);
        // Anything but a car is no pick.
        editor.appendPicked(QStringLiteral("30891"));
        editor.appendPicked(QVariant());
        QCOMPARE(editor.cars().size(), 1);
    }

    void sixIsTheLimit()
    {
        GhostCarEditorModel editor;
        QAbstractItemModelTester tester(editor.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&editor, &GhostCarEditorModel::changed);
        // Five cars are one short of the limit, which shows that adding is still allowed right up
        // to the sixth.
        for (int car = 0; car < 5; ++car)
            editor.append(garageCar());
        QVERIFY(editor.canAdd());
        editor.append(catalogueCar());
        QVERIFY(!editor.canAdd());
        QCOMPARE(editor.countText(), QStringLiteral("6 von 6"));
        // Both ways in, the plain append and the picked car, are refused when the list is full.
        // Eight attempts therefore leave six cars and six reports.
        editor.append(catalogueCar());
        editor.appendPicked(QVariant::fromValue(catalogueCar()));
        QCOMPARE(editor.count(), 6);
        QCOMPARE(changed.size(), 6);
        editor.remove(5);
        QVERIFY(editor.canAdd());
        QCOMPARE(changed.last().first().value<QList<Car>>().size(), 5);
    }

    // The sheet as the drivers stage shows it: at six cars the garage menu and the article
    // field go, removing one brings them back; an empty garage fades the menu.
    void theSheetFollowsTheLimit()
    {
        CloudRig rig;
        rig.signIn();
        // Declared after the rig, so the view and the editor in it are destroyed before the cloud
        // they use.
        QQuickView view;
        const QList<Car> six(6, catalogueCar());
        QObject* root = showEditor(view, rig, six);
        QVERIFY(root);
        // The root's type is made in QML and its signal has no C++ member to point to, so the spy
        // takes the signature as text.
        QSignalSpy changed(root, SIGNAL(changed(QVariant)));
        QQuickItem* menu = findNamed(root, QStringLiteral("garageMenu"));
        QQuickItem* picker = findNamed(root, QStringLiteral("articlePicker"));
        QVERIFY(menu && picker);
        QVERIFY(!menu->isVisible());
        QVERIFY(!picker->isVisible());
        // Hiding alone is not enough: the picker also has to be told that it is inactive while the
        // list is full.
        QVERIFY(!picker->property("active").toBool());

        QQuickItem* removal = findNamed(root, QStringLiteral("remove3"));
        QVERIFY(removal);
        // A real click on the centre of the button, mapped to window coordinates, so that the test
        // covers the way from the button to the model and back to the sheet's signal.
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          removal->mapToScene(QPointF(removal->width() / 2, removal->height() / 2)).toPoint());
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY(menu->isVisible());
        QVERIFY(picker->property("active").toBool());
        // Nothing in the garage: the menu is there but cannot be opened.
        QVERIFY(!menu->isEnabled());

        // The garage loads after the sheet is open, so the menu has to follow the cloud's change
        // instead of reading the garage once at the start.
        rig.transport.answerJson("GET", garagePath, garageJson({garageCar()}));
        QCoro::waitFor(rig.cloud->garage().loadGarage());
        QVERIFY(menu->isEnabled());
    }

    // The field with three suggestions (the first with its catalogue picture, served on
    // 127.0.0.1), and after a failed lookup with its text.
    void pickerPictures_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::newRow("suggestions") << false;
        QTest::newRow("failed") << true;
    }
    void pickerPictures()
    {
        QFETCH(bool, failed);
        PictureServer server(pictureBytes("PNG", QColor(0x2A, 0x80, 0xC8)));
        CloudRig rig;
        rig.signIn();
        QQuickView view;
        prepareView(view);
        QQmlComponent component(view.engine());
        // The cloud is passed as `frame.cloud`, because a plain `cloud` inside the picker would
        // mean the picker's own property and bind it to itself.
        component.setData("import QtQuick\n"
                          "import Korvelin.Theme\n"
                          "import Korvelin.NewRaceScreen\n"
                          "Rectangle {\n"
                          "    id: frame\n"
                          "    required property QtObject cloud\n"
                          "    width: 460; height: 300\n"
                          "    color: Theme.canvas\n"
                          "    palette.windowText: Theme.canvasText\n"
                          "    RaceArticlePicker { x: 20; y: 20; width: 420; cloud: frame.cloud }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/article-picker-picture.qml")));
        QObject* root = component.createWithInitialProperties(
            {{QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())}}, view.engine()->rootContext());
        QVERIFY2(root, qPrintable(component.errorString()));
        // The root was created by hand to give it the required cloud at creation, so it is handed
        // to the view as finished content with an empty URL.
        view.setContent(QUrl(), &component, root);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Typed into the field, as the user would.
        auto* model = root->findChild<RaceArticlePickerModel*>();
        QVERIFY(model);
        QQuickItem* field = findNamed(root, QStringLiteral("articleField"));
        QVERIFY(field);
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint());
        for (const char key : {'3', '0', '9'})
            QTest::keyClick(&view, key);
        // The keys reach the model through the field's binding, so the test waits for the text
        // before it moves the fake time. Otherwise the pause could be over before the text is
        // known.
        QTRY_COMPARE(model->query(), QStringLiteral("309"));
        QCoreApplication::processEvents();
        rig.timers.advance(RaceArticlePickerModel::typingPause);
        QCOMPARE(rig.transport.callsTo("POST", searchPath).size(), 1);
        // The list itself comes from the fake transport, but the thumbnail fetches its picture
        // from the local server over a real connection.
        rig.transport.last()->finishJson(suggestions(server.address(QStringLiteral("30912.png"))));
        // Only the first of the three hits has an image. Waiting for it keeps the picture from
        // being taken while the thumbnail still shows its symbol.
        QTRY_VERIFY(thumbnailsShowing(root) == 1);
        if (failed) {
            model->pick(0);
            rig.transport.last()->finish(500, serverError);
            QCOMPARE(model->message(), RaceArticlePickerModel::lookupFailedText);
        }
        // The field's caret blinks; the focus leaves it before the picture is taken.
        QQuickItem* input = view.activeFocusItem();
        QVERIFY(input);
        input->setFocus(false);
        QVERIFY(!input->hasActiveFocus());
        // The row's tag is part of the file name, such as race-articles-picker-failed.png, so
        // renaming a row also changes which reference it is compared with.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("race-articles-picker-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
        failOpenCalls(rig.transport);
    }

    void editorPictures_data()
    {
        QTest::addColumn<int>("cars");
        QTest::addColumn<bool>("garage");
        QTest::newRow("two-cars") << 2 << true;
        QTest::newRow("empty-garage") << 1 << false;
        QTest::newRow("six-cars") << 6 << true;
    }
    void editorPictures()
    {
        QFETCH(int, cars);
        QFETCH(bool, garage);
        CloudRig rig;
        rig.signIn();
        rig.transport.answerJson("GET", garagePath, garageJson(garage ? QList<Car> {garageCar()} : QList<Car>()));
        QCoro::waitFor(rig.cloud->garage().loadGarage());
        QList<Car> start;
        // Even positions take garageCar() and odd ones catalogueCar(): one car gives the first
        // alone, two give one of each, and six give three of each in turn.
        for (int car = 0; car < cars; ++car)
            start.append(car % 2 == 0 ? garageCar() : catalogueCar());
        QQuickView view;
        QVERIFY(showEditor(view, rig, start));
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("race-articles-editor-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

private:
    static void prepareView(QQuickView& view)
    {
        // Has to come before any QML is loaded into the view, as the modules are looked up under
        // this path.
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Changes show at once: a picture never catches a transition halfway.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
        view.setResizeMode(QQuickView::SizeViewToRootObject);
    }

    // The editor sheet at its ideal size, started with the cars.
    static QObject* showEditor(QQuickView& view, CloudRig& rig, const QList<Car>& cars)
    {
        prepareView(view);
        // Set before the source, because initial properties take effect when the root object is
        // created.
        view.setInitialProperties({
            {QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())},
            {QStringLiteral("cars"), QVariant::fromValue(cars)},
        });
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/NewRaceScreen/GhostCarEditor.qml")));
        // Every failure on the way gives null, which the callers check, so a QML error ends the
        // test before it touches the sheet.
        if (view.status() != QQuickView::Ready)
            return nullptr;
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return nullptr;
        // The model is compared with the request as well: a list lost between the sheet's property
        // and its model would otherwise show up only later, as an odd picture.
        auto* editor = view.rootObject()->findChild<GhostCarEditorModel*>();
        if (!editor || editor->count() != cars.size())
            return nullptr;
        return view.rootObject();
    }

    static int thumbnailsShowing(QObject* root)
    {
        int showing = 0;
        for (QQuickItem* item : itemsUnder(qobject_cast<QQuickItem*>(root))) {
            // An item without this property gives an invalid QVariant, which reads as false, so
            // the walk can cover all items without knowing their types.
            if (item->property("showsPicture").toBool())
                ++showing;
        }
        return showing;
    }
};

QTEST_MAIN(RaceArticlesTest)
#include "tst_race_articles.moc"
