/*
 * Checks that decodeThumbnail fits encoded pictures into a box without enlarging them, and that it
 * returns a null image, whose size is 0 x 0, for input it cannot or will not decode.
 */
#include "ui/components/photo_decode.h"

#include <QBuffer>
#include <QtTest>

using namespace korvelin;

namespace {
QByteArray encoded(QSize size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
} // namespace

class PhotoDecodeTest : public QObject {
    Q_OBJECT
private slots:
    void sizes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        // The tighter side decides the scale: 36 / 300 = 0.12 is less than 58 / 400 = 0.145, so
        // 400 x 300 becomes 48 x 36.
        QTest::newRow("scaled down to fit") << encoded(QSize(400, 300), "JPG") << QSize(48, 36);
        QTest::newRow("wide") << encoded(QSize(580, 100), "PNG") << QSize(58, 10);
        QTest::newRow("never enlarged") << encoded(QSize(20, 10), "PNG") << QSize(20, 10);
        QTest::newRow("empty") << QByteArray() << QSize(0, 0);
        QTest::newRow("not a picture") << QByteArray("garbage bytes that are no JPEG") << QSize(0, 0);
        QTest::newRow("truncated") << encoded(QSize(400, 300), "JPG").left(40) << QSize(0, 0);
        QTest::newRow("beyond the pixel limit") << encoded(QSize(9000, 2), "PNG") << QSize(0, 0);
    }
    void sizes()
    {
        QFETCH(QByteArray, bytes);
        const QImage image = decodeThumbnail(bytes, QSize(58, 36));
        QTEST(image.size(), "size");
    }

    void oversizedInputIsRejectedUnread()
    {
        QByteArray bytes = encoded(QSize(10, 10), "PNG");
        // The bytes still begin with a complete PNG, so a null result comes from the size check
        // and not from a failed decode.
        bytes.append(QByteArray(maxPhotoBytes, '\0'));
        QVERIFY(decodeThumbnail(bytes, QSize(58, 36)).isNull());
    }
};

QTEST_GUILESS_MAIN(PhotoDecodeTest)
#include "tst_photo_decode.moc"
