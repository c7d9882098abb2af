// The shared photo provider: stable URLs per bytes, a bounded byte store, decodes at
// the requested size done once per (bytes, size), errors for what cannot be shown, and
// a QML Image reaching Ready or Error through it.
#include "ui/components/core/photo_provider.h"
#include "ui/qml_plugins.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextureFactory>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using namespace korvelin;

namespace {

// The colour gives pictures of equal size but different bytes; red, the default, is what
// decodesAtTheRequestedSize looks for in the result.
QByteArray encoded(QSize size, const char* format, QColor colour = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The QML engine hands a provider only what follows the prefix, so requests made directly cut the
// URL the same way. An empty URL gives an empty id.
QString idOf(const QString& url)
{
    return url.mid(PhotoLibrary::urlPrefix.size());
}

struct Answer {
    QImage image;
    QString error;
};

// A response being waited for; the spy is there from the start, so an answer that
// comes while another response is awaited is not missed.
struct Pending {
    // Owned here because no engine takes the response over when a test asks the provider directly.
    // The spy is declared later and so goes first.
    std::unique_ptr<QQuickImageResponse> response;
    // A QSignalSpy cannot be moved, so it sits behind a pointer; that lets a Pending live in a
    // std::vector.
    std::unique_ptr<QSignalSpy> finished;

    // Wrap a response as soon as it is requested: a finished signal sent before the spy connects
    // is lost.
    explicit Pending(QQuickImageResponse* answering)
        : response(answering)
        , finished(std::make_unique<QSignalSpy>(answering, &QQuickImageResponse::finished))
    { }

    Answer answer()
    {
        // wait() returns true only for a new signal, so one already recorded must be looked for
        // first, or the call would run into its five-second limit.
        if (finished->isEmpty() && !finished->wait())
            return {QImage(), QStringLiteral("no answer")};
        // The caller owns the factory that textureFactory() returns. A null factory becomes a null
        // image in the answer.
        const std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        return {factory ? factory->image() : QImage(), response->errorString()};
    }
};

// The temporary Pending deletes the response on return, so the caller's pointer must not be used
// afterwards.
Answer await(QQuickImageResponse* response)
{
    return Pending(response).answer();
}

} // namespace

class PhotoProviderTest : public QObject {
    Q_OBJECT
private slots:
    void urlsFollowTheBytes()
    {
        PhotoLibrary library;
        const QByteArray bytes = encoded(QSize(40, 30), "PNG");
        const QString url = library.urlFor(bytes);
        QCOMPARE(url,
                 PhotoLibrary::urlPrefix
                     + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
        // This constructor copies the data, so an equal URL shows that the contents count and not
        // a shared buffer.
        QCOMPARE(library.urlFor(QByteArray(bytes.constData(), bytes.size())), url);
        QVERIFY(library.urlFor(encoded(QSize(40, 30), "PNG", Qt::blue)) != url);
        QCOMPARE(library.urlFor(QByteArray()), QString());
        // The red and the blue picture make two entries; the repeated red bytes and the empty
        // array add none.
        QCOMPARE(library.size(), 2);
        QCOMPARE(library.bytesFor(idOf(url)), bytes);
    }

    // With room for three, the order from the oldest is a b c, then b c a after the second use of
    // a; d pushes b out and leaves c a d. Adding b then drops c, and adding c drops another, so
    // the count stays at three. Whether reading a counts as a use does not matter, since c is the
    // oldest either way.
    void theLeastRecentlyUsedSetGoes()
    {
        PhotoLibrary library(nullptr, 3);
        const QByteArray a("a");
        const QByteArray b("b");
        const QByteArray c("c");
        const QByteArray d("d");
        const QString urlA = library.urlFor(a);
        const QString urlB = library.urlFor(b);
        library.urlFor(c);
        library.urlFor(a); // used again: b is now the oldest
        library.urlFor(d);
        QCOMPARE(library.size(), 3);
        QCOMPARE(library.bytesFor(idOf(urlB)), QByteArray());
        QCOMPARE(library.bytesFor(idOf(urlA)), a);
        // Adding again brings it back under the same URL, and the oldest then goes.
        QCOMPARE(library.urlFor(b), urlB);
        QCOMPARE(library.bytesFor(idOf(urlB)), b);
        QCOMPARE(library.bytesFor(idOf(library.urlFor(c))), c);
        QCOMPARE(library.size(), 3);
    }

    void decodesAtTheRequestedSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::newRow("scaled to fit") << encoded(QSize(400, 300), "JPG") << QSize(100, 100) << QSize(100, 75);
        // A side of 0 or less sets no limit, so the other side alone gives the scale: 58 / 580 =
        // 0.1 here, 20 / 100 = 0.2 in the next row.
        QTest::newRow("width only") << encoded(QSize(580, 100), "PNG") << QSize(58, 0) << QSize(58, 10);
        QTest::newRow("height only") << encoded(QSize(580, 100), "PNG") << QSize(-1, 20) << QSize(116, 20);
        QTest::newRow("never enlarged") << encoded(QSize(20, 10), "PNG") << QSize(100, 100) << QSize(20, 10);
        // QSize() is -1 x -1, so neither side is set; 512 / 1000 = 0.512 turns 1000 x 500 into 512
        // x 256.
        QTest::newRow("no size: default box") << encoded(QSize(1000, 500), "JPG") << QSize() << QSize(512, 256);
    }
    void decodesAtTheRequestedSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, requested);
        PhotoLibrary library;
        PhotoImageProvider provider(library);
        const Answer answer = await(provider.requestImageResponse(idOf(library.urlFor(bytes)), requested));
        QCOMPARE(answer.error, QString());
        QTEST(answer.image.size(), "size");
        // JPEG does not keep exact colours, so the middle pixel only has to be clearly red. This
        // catches an image that has the right size but no content.
        const QColor middle = answer.image.pixelColor(answer.image.width() / 2, answer.image.height() / 2);
        QVERIFY2(middle.red() > 200 && middle.green() < 60, qPrintable(middle.name()));
    }

    // The count moves only for a new pair of bytes and size: 1 after the first 80 x 80 request,
    // still 1 after its repeat, 2 once 40 x 40 is asked for.
    void oneDecodePerBytesAndSize()
    {
        PhotoLibrary library;
        PhotoImageProvider provider(library);
        const QString id = idOf(library.urlFor(encoded(QSize(400, 300), "JPG")));
        QCOMPARE(await(provider.requestImageResponse(id, QSize(80, 80))).image.size(), QSize(80, 60));
        QCOMPARE(provider.decodeCount(), 1);
        QCOMPARE(await(provider.requestImageResponse(id, QSize(80, 80))).image.size(), QSize(80, 60));
        QCOMPARE(provider.decodeCount(), 1);
        QCOMPARE(await(provider.requestImageResponse(id, QSize(40, 40))).image.size(), QSize(40, 30));
        QCOMPARE(provider.decodeCount(), 2);
    }

    void concurrentRequestsStayConsistent()
    {
        PhotoLibrary library;
        PhotoImageProvider provider(library);
        const QString id = idOf(library.urlFor(encoded(QSize(640, 480), "JPG")));
        std::vector<Pending> responses;
        responses.reserve(8);
        // All eight are requested before the first is awaited, so that their decodes can overlap.
        for (int i = 0; i < 8; ++i)
            responses.emplace_back(provider.requestImageResponse(id, QSize(64, 64)));
        for (Pending& response : responses)
            QCOMPARE(response.answer().image.size(), QSize(64, 48));
        // Overlapping requests may each decode or share a result, so only the range is fixed. Once
        // they are done, a further request must find the result and leave the count alone.
        const int decodes = provider.decodeCount();
        QVERIFY(decodes >= 1 && decodes <= 8);
        QCOMPARE(await(provider.requestImageResponse(id, QSize(64, 64))).image.size(), QSize(64, 48));
        QCOMPARE(provider.decodeCount(), decodes);
    }

    void aDecodeOutlivesProviderAndLibrary()
    {
        auto library = std::make_unique<PhotoLibrary>();
        auto provider = std::make_unique<PhotoImageProvider>(*library);
        QQuickImageResponse* response =
            provider->requestImageResponse(idOf(library->urlFor(encoded(QSize(300, 300), "PNG"))), QSize(30, 30));
        // The provider goes first because it was built on a reference to the library. The
        // response, requested before, must finish from what it holds itself.
        provider.reset();
        library.reset();
        QCOMPARE(await(response).image.size(), QSize(30, 30));
    }

    void whatCannotBeShownIsAnError_data()
    {
        // Stored bytes are asked for by their id; without bytes, the id as given.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("id");
        QTest::newRow("garbage bytes") << QByteArray("garbage bytes that are no JPEG") << QString();
        QTest::newRow("truncated") << encoded(QSize(400, 300), "JPG").left(40) << QString();
        // As long as a SHA-1 in hex and made of valid digits, so the id is well formed but names
        // no stored bytes.
        QTest::newRow("unknown hash") << QByteArray() << QString(40, u'0');
        // toHex() writes lower-case digits, so no id made by the library looks like this.
        QTest::newRow("upper-case hash") << QByteArray() << QString(40, u'A');
        QTest::newRow("not a hash") << QByteArray() << QStringLiteral("../../etc/passwd");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void whatCannotBeShownIsAnError()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, id);
        PhotoLibrary library;
        if (!stored.isEmpty())
            id = idOf(library.urlFor(stored));
        PhotoImageProvider provider(library);
        const Answer answer = await(provider.requestImageResponse(id, QSize(50, 50)));
        QVERIFY(!answer.error.isEmpty());
        QVERIFY(answer.image.isNull());
        // Stored bytes reach the decoder, and a failed decode counts too; an id without bytes must
        // fail before that.
        QCOMPARE(provider.decodeCount(), stored.isEmpty() ? 0 : 1);
    }

    void aQmlImageShowsOrFails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The numbers are those of QML's Image.status: 1 is Ready, 3 is Error.
        QTest::addColumn<int>("status");
        QTest::addColumn<QSize>("size");
        // The scale is 48 / 400 = 0.12, whether the height is bounded too, as in direct, or left
        // open, as in fromQml.
        QTest::newRow("photo") << encoded(QSize(400, 200), "JPG") << 1 << QSize(48, 24);
        QTest::newRow("garbage") << QByteArray("no picture at all") << 3 << QSize(0, 0);
    }
    void aQmlImageShowsOrFails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QSize, size);
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        installPhotoProvider(*view.engine(), *new PhotoLibrary(view.engine()));
        PhotoLibrary* library = PhotoLibrary::of(view.engine());
        QVERIFY(library);
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\n"
                          "import Korvelin.Components.Core\n"
                          "Item {\n"
                          "    required property string url\n"
                          "    required property var bytes\n"
                          "    property alias direct: direct\n"
                          "    property alias fromQml: fromQml\n"
                          "    Image { id: direct; source: parent.url; sourceSize: Qt.size(48, 48) }\n"
                          "    Image { id: fromQml; source: PhotoUrls.urlFor(parent.bytes); sourceSize.width: 48 }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/photo-image.qml")));
        const QString url = library->urlFor(bytes);
        // Both properties are required in the QML, so they must be given at creation; setting them
        // afterwards would be too late.
        QObject* root = component.createWithInitialProperties(
            {{QStringLiteral("url"), url}, {QStringLiteral("bytes"), bytes}}, view.engine()->rootContext());
        QVERIFY2(root, qPrintable(component.errorString()));
        view.setContent(QUrl(), &component, root);
        view.show();
        for (const char* name : {"direct", "fromQml"}) {
            auto* image = root->property(name).value<QQuickItem*>();
            QVERIFY(image);
            // Both images must end at the same URL, although one gets it from C++ and the other
            // asks PhotoUrls in QML.
            QCOMPARE(image->property("source").toUrl(), QUrl(url));
            // The provider answers asynchronously, so the status is polled; the implicit size is
            // read only once the status has settled.
            QTRY_COMPARE(image->property("status").toInt(), status);
            QCOMPARE(QSize(qRound(image->implicitWidth()), qRound(image->implicitHeight())), size);
        }
    }

    // The rounded thumbnails decode through the engine's provider too: two of the same
    // bytes and size cost one decode, garbage shows nothing.
    void thumbnailsShareTheProvider()
    {
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        installPhotoProvider(*view.engine(), *new PhotoLibrary(view.engine()));
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\n"
                          "import Korvelin.Components.Core\n"
                          "Item {\n"
                          "    required property var bytes\n"
                          "    required property var garbage\n"
                          "    property alias first: first\n"
                          "    property alias second: second\n"
                          "    property alias broken: broken\n"
                          "    PhotoThumbnail { id: first; width: 58; height: 36; photo: parent.bytes }\n"
                          "    PhotoThumbnail { id: second; width: 58; height: 36; photo: parent.bytes }\n"
                          "    PhotoThumbnail { id: broken; width: 58; height: 36; photo: parent.garbage }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/photo-thumbnails.qml")));
        QObject* root =
            component.createWithInitialProperties({{QStringLiteral("bytes"), encoded(QSize(400, 200), "JPG")},
                                                   {QStringLiteral("garbage"), QByteArray("no picture at all")}},
                                                  view.engine()->rootContext());
        QVERIFY2(root, qPrintable(component.errorString()));
        view.setContent(QUrl(), &component, root);
        view.show();
        const auto thumbnail = [root](const char* name) { return root->property(name).value<QQuickItem*>(); };
        QTRY_VERIFY(thumbnail("first")->property("hasImage").toBool());
        QTRY_VERIFY(thumbnail("second")->property("hasImage").toBool());
        // Having no image is also the state before a decode ends, so the test waits for that end
        // before it checks hasImage.
        QTRY_VERIFY(!thumbnail("broken")->property("decoding").toBool());
        QVERIFY(!thumbnail("broken")->property("hasImage").toBool());
        auto* provider = dynamic_cast<PhotoImageProvider*>(view.engine()->imageProvider(PhotoImageProvider::name));
        QVERIFY(provider);
        QCOMPARE(provider->decodeCount(), 2); // the photo once, the garbage once
    }
};

QTEST_MAIN(PhotoProviderTest)
#include "tst_photo_provider.moc"
