/*
 * Runs the platform-independent parts of the Windows layer against tables of fixed inputs and
 * results, with no window involved. For each test slot Qt Test first calls the slot of the same
 * name ending in _data, which fills the table, then calls the test once per row. The names and
 * types given to addColumn must therefore match those in QFETCH. Qt's meta-type system carries the
 * values between the two, which is why the layer's own types are declared to it.
 */
#include "runner/win32/win32_layer.h"

#include <QtTest>

#include <string>

using namespace korvelin::win32;

Q_DECLARE_METATYPE(std::u16string)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Point)
Q_DECLARE_METATYPE(Size)
Q_DECLARE_METATYPE(Rect)
Q_DECLARE_METATYPE(std::optional<std::uint32_t>)
Q_DECLARE_METATYPE(TitleBarTheme)

class TestWin32Layer : public QObject {
    Q_OBJECT

private slots:
    void conversion_data();
    void conversion();
    void scaledRect_data();
    void scaledRect();
    void titleBar_data();
    void titleBar();
    void revealHappensOnce_data();
    void revealHappensOnce();
};

void TestWin32Layer::conversion_data()
{
    QTest::addColumn<std::u16string>("text");
    QTest::addColumn<std::string>("expected");

    const std::u16string longest(kMaxConvertedUnits, u'a');
    QTest::newRow("empty") << std::u16string() << std::string();
    QTest::newRow("plain") << std::u16string(u"b c") << std::string("b c");
    // The expected literal is split before the "e" because a hex escape swallows every hex digit
    // after it, and "e" is one.
    QTest::newRow("two and three bytes") << std::u16string(u"Größe €")
                                         << std::string("Gr\xC3\xB6\xC3\x9F"
                                                        "e \xE2\x82\xAC");
    QTest::newRow("pair") << std::u16string(u"\U0001F3C1") << std::string("\xF0\x9F\x8F\x81");
    // One unpaired surrogate voids the whole result: the valid "a" before it is not kept either.
    QTest::newRow("lone high") << std::u16string(u"a\xD800") << std::string();
    QTest::newRow("lone low") << std::u16string(u"\xDC00z") << std::string();
    QTest::newRow("pair reversed") << std::u16string(u"\xDC00\xD800") << std::string();
    // The explicit length 3 keeps the NUL and the "b" in the input; without it the string would
    // already end at "a" and the row would prove nothing.
    QTest::newRow("ends at NUL") << std::u16string(u"a\0b", 3) << std::string("a");
    QTest::newRow("longest kept") << longest << std::string(kMaxConvertedUnits, 'a');
    QTest::newRow("longer cut") << longest + u"bc" << std::string(kMaxConvertedUnits, 'a');
    // The cut falls between the halves of a pair: what is left is unpaired.
    QTest::newRow("cut splits pair") << std::u16string(kMaxConvertedUnits - 1, u'a') + u"\U0001F3C1" << std::string();
    // The pair takes units max-1 and max, so the text is exactly at the limit and nothing is cut.
    QTest::newRow("pair before cut") << std::u16string(kMaxConvertedUnits - 2, u'a') + u"\U0001F3C1"
                                     << std::string(kMaxConvertedUnits - 2, 'a') + "\xF0\x9F\x8F\x81";
}

void TestWin32Layer::conversion()
{
    QFETCH(std::u16string, text);
    QFETCH(std::string, expected);
    QCOMPARE(utf16ToUtf8Strict(text), expected);
}

void TestWin32Layer::scaledRect_data()
{
    QTest::addColumn<Point>("origin");
    QTest::addColumn<Size>("size");
    QTest::addColumn<unsigned>("dpi");
    QTest::addColumn<Rect>("expected");

    // 96 dpi is scale 1, so this row also pins the unscaled origin (10, 10) and size 1280 x 720
    // that the other rows start from.
    QTest::newRow("96") << kWindowOrigin << kWindowSize << 96U << Rect {10, 10, 1280, 720};
    QTest::newRow("120") << kWindowOrigin << kWindowSize << 120U << Rect {12, 12, 1600, 900};
    QTest::newRow("144") << kWindowOrigin << kWindowSize << 144U << Rect {15, 15, 1920, 1080};
    // 168 / 96 = 1.75, so the origin 10 becomes 17.5 and is cut to 17, not rounded to 18.
    QTest::newRow("168 truncates") << kWindowOrigin << kWindowSize << 168U << Rect {17, 17, 2240, 1260};
    QTest::newRow("72 truncates") << kWindowOrigin << kWindowSize << 72U << Rect {7, 7, 960, 540};
    // 1281 * 1.25 = 1601.25 and 721 * 1.25 = 901.25; both lose their fraction.
    QTest::newRow("size truncates") << kWindowOrigin << Size {1281, 721} << 120U << Rect {12, 12, 1601, 901};
    // Left of the primary monitor: toward zero, not down.
    QTest::newRow("negative origin") << Point {-10, -3} << kWindowSize << 120U << Rect {-12, -3, 1600, 900};
    // A scale whose decimal form is inexact still lands on the exact integer.
    QTest::newRow("inexact scale") << Point {96, 960} << Size {9600, 480} << 100U << Rect {100, 1000, 10000, 500};
}

void TestWin32Layer::scaledRect()
{
    QFETCH(Point, origin);
    QFETCH(Size, size);
    QFETCH(unsigned, dpi);
    QFETCH(Rect, expected);
    // The qualification is needed: inside this slot the plain name finds the slot itself, not the
    // layer's function.
    const Rect rect = korvelin::win32::scaledRect(origin, size, dpi);
    QCOMPARE(QRect(rect.x, rect.y, rect.width, rect.height),
             QRect(expected.x, expected.y, expected.width, expected.height));
}

void TestWin32Layer::titleBar_data()
{
    QTest::addColumn<std::optional<std::uint32_t>>("value");
    QTest::addColumn<TitleBarTheme>("expected");

    QTest::newRow("missing") << std::optional<std::uint32_t>() << TitleBarTheme::Unchanged;
    QTest::newRow("0") << std::optional<std::uint32_t>(0) << TitleBarTheme::Dark;
    QTest::newRow("1") << std::optional<std::uint32_t>(1) << TitleBarTheme::Light;
    // Any value other than 0 means light, so a comparison with 1 alone would fail this row and the
    // next.
    QTest::newRow("2") << std::optional<std::uint32_t>(2) << TitleBarTheme::Light;
    QTest::newRow("all bits") << std::optional<std::uint32_t>(0xFFFFFFFFU) << TitleBarTheme::Light;
}

void TestWin32Layer::titleBar()
{
    QFETCH(std::optional<std::uint32_t>, value);
    QFETCH(TitleBarTheme, expected);
    QCOMPARE(titleBarTheme(value), expected);
}

void TestWin32Layer::revealHappensOnce_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("reveals");
    QTest::addColumn<bool>("byFallback");

    // Each letter is one event in order: "f" is a drawn frame, "t" is the fallback time running
    // out.
    QTest::newRow("no frame yet") << QString() << 0 << false;
    QTest::newRow("frame") << QStringLiteral("f") << 1 << false;
    QTest::newRow("frames then fallback") << QStringLiteral("fft") << 1 << false;
    QTest::newRow("never drawn") << QStringLiteral("t") << 1 << true;
    // The first event decides for good: the late frame neither reveals again nor changes the
    // recorded cause.
    QTest::newRow("frame after fallback") << QStringLiteral("tf") << 1 << true;
}

void TestWin32Layer::revealHappensOnce()
{
    QFETCH(QString, events);
    QFETCH(int, reveals);
    QFETCH(bool, byFallback);

    int count = 0;
    // The callback holds a reference to count, so count has to be declared before reveal and
    // outlive it.
    FirstFrameReveal reveal([&count] { ++count; });
    for (const QChar event : events) {
        if (event == u'f')
            reveal.frameDrawn();
        else
            reveal.fallbackElapsed();
    }
    QCOMPARE(count, reveals);
    QCOMPARE(reveal.revealed(), reveals > 0);
    QCOMPARE(reveal.revealedByFallback(), byFallback);
}

// The guiless main creates no GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestWin32Layer)
#include "tst_win32_layer.moc"
