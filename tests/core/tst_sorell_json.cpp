/*
 * Pins down the JSON helpers: dates as seconds counted from 2001-01-01, upper-case UUIDs, base64,
 * strict and lenient number reading, the writer's text forms and the lookup of members. Slots
 * ending in _data fill a table, and Qt Test then runs the slot of the same name once per row, with
 * QFETCH picking up the columns. The exception type is part of what is tested: JsonTypeError
 * stands for the wrong kind of JSON value, JsonFormatError for text with unusable content, and
 * dates add a range and an unsupported error. The slots share no state, so they can run alone or
 * in another order.
 */
#include "core/sorell_json/sorell_json.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <cmath>
#include <limits>

using namespace korvelin;
using namespace std::chrono;

// Lets Json serve as a column type in the data tables below.
Q_DECLARE_METATYPE(korvelin::Json)

namespace {
// sys_days counts from 1970, so the day is converted to microseconds since then before the extra
// part is added.
Instant at(sys_days day, microseconds extra = microseconds(0))
{
    return Instant(duration_cast<microseconds>(day.time_since_epoch()) + extra);
}
// The zero point of encoded dates: this day encodes to 0.0 and anything earlier to a negative
// number.
constexpr sys_days epoch2001 = sys_days(year(2001) / January / 1);

// Returns the message of the std::exception thrown by f, or a null string if f returns normally.
// An exception with an empty message would therefore look like success.
template <class F>
QString errorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}
} // namespace

class TestSorellJson : public QObject {
    Q_OBJECT

private slots:
    void encodeDateFixedPoints();
    void decodeDateRounding_data();
    void decodeDateRounding();
    void datesRoundTripEveryMicrosecond();
    void decodeDateRejects_data();
    void decodeDateRejects();

    void newIdFormat();
    void decodeId_data();
    void decodeId();

    void base64_data();
    void base64();

    void asInt_data();
    void asInt();
    void asDoubleAcceptsIntegers();
    void textsAndBoolsAreStrict();

    void putLeavesOutNull();
    void jsonEqualsComparesText();
    void writerForms_data();
    void writerForms();
    void writerRefusesNonFinite();
    void parserRejectsInvalidUtf8();

    void decodeListRules();
    void requiredMembersNameTheKey();
    void enumNames();
};

void TestSorellJson::encodeDateFixedPoints()
{
    QCOMPARE(encodeDate(at(epoch2001)), 0.0);
    // Zero is accepted both as an integer and as a floating-point number.
    QCOMPARE(decodeDate(Json(0)), at(epoch2001));
    QCOMPARE(decodeDate(Json(0.0)), at(epoch2001));
    // A date before 2001 with an odd microsecond part checks that negative values keep their sign
    // and their fraction.
    const Instant before = at(sys_days(year(1999) / March / 4), microseconds(123'456));
    QVERIFY(encodeDate(before) < 0);
    QCOMPARE(decodeDate(Json(encodeDate(before))), before);
    // The unit is the second: 1 s plus 500'000 µs gives 1.5.
    QCOMPARE(encodeDate(at(epoch2001, seconds(1) + microseconds(500'000))), 1.5);
}

void TestSorellJson::decodeDateRounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("micros"); // after 2001-01-01

    QTest::newRow("exact") << 1.25 << qint64(1'250'000);
    // Values are rounded to whole microseconds: 0.0000014 s is 1.4 µs and becomes 1, while
    // 0.0000016 s is 1.6 µs and becomes 2.
    QTest::newRow("seven decimals down") << 0.0000014 << qint64(1);
    QTest::newRow("seven decimals up") << 0.0000016 << qint64(2);
    // Half a microsecond goes to 1 and, in the next row, minus half goes to -1. Rounding half to
    // even would give 0 for both.
    QTest::newRow("half away from zero") << 0.0000005 << qint64(1);
    QTest::newRow("negative half away from zero") << -0.0000005 << qint64(-1);
    QTest::newRow("negative") << -2.25 << qint64(-2'250'000);
}

void TestSorellJson::decodeDateRounding()
{
    QFETCH(double, value);
    QFETCH(qint64, micros);
    QCOMPARE(decodeDate(Json(value)), at(epoch2001, microseconds(micros)));
}

// The generator has a fixed seed, so each run tests the same 200'000 instants and a failure can be
// repeated.
void TestSorellJson::datesRoundTripEveryMicrosecond()
{
    // Instants from 1970 to 2100, including far dates where a naive double sum loses
    // the last microsecond.
    QRandomGenerator random(20261217);
    const qint64 from = at(sys_days(year(1970) / January / 1)).time_since_epoch().count();
    const qint64 to = at(sys_days(year(2100) / January / 1)).time_since_epoch().count();
    for (int i = 0; i < 200'000; ++i) {
        // The upper bound is exclusive, so the samples stop one microsecond short of 2100.
        const Instant instant {microseconds(random.bounded(from, to))};
        const Instant back = decodeDate(Json(encodeDate(instant)));
        // The message carries the microsecond count, which is enough to rebuild the failing
        // instant.
        if (back != instant)
            QFAIL(qPrintable(QStringLiteral("lost precision at %1 µs").arg(instant.time_since_epoch().count())));
    }
    // And through the JSON text, as the library file stores them.
    const Instant late = at(sys_days(year(2099) / December / 31), hours(23) + microseconds(999'999));
    QCOMPARE(decodeDate(parseJson(encodeJson(Json(encodeDate(late))))), late);
}

void TestSorellJson::decodeDateRejects_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QString>("kind");
    // Text is not converted, even when it looks like a number.
    QTest::newRow("text") << Json("0") << "type";
    QTest::newRow("null") << Json() << "type";
    QTest::newRow("nan") << Json(std::nan("")) << "unsupported";
    QTest::newRow("infinity") << Json(std::numeric_limits<double>::infinity()) << "unsupported";
    // 1e13 seconds are 1e19 µs, more than the roughly 9.22e18 that a signed 64-bit count can hold.
    // The negative row does the same at the lower end.
    QTest::newRow("far future") << Json(1e13) << "range";
    QTest::newRow("far past") << Json(-1e13) << "range";
    // An integer is a valid kind of value for a date, so this one fails on its size and not on its
    // type.
    QTest::newRow("huge integer") << Json(std::numeric_limits<std::uint64_t>::max()) << "range";
}

void TestSorellJson::decodeDateRejects()
{
    QFETCH(Json, value);
    QFETCH(QString, kind);
    try {
        decodeDate(value);
        QFAIL("no error");
    } catch (const JsonTypeError&) {
        QCOMPARE(kind, QStringLiteral("type"));
    } catch (const JsonUnsupportedError&) {
        QCOMPARE(kind, QStringLiteral("unsupported"));
    } catch (const JsonRangeError& e) {
        QCOMPARE(kind, QStringLiteral("range"));
        // Range errors must also say which quantity went out of bounds.
        QVERIFY(QString::fromUtf8(e.what()).contains("microsecondsSinceEpoch"));
    }
}

void TestSorellJson::newIdFormat()
{
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = newId();
        // 32 hex digits and 4 hyphens.
        QCOMPARE(id.size(), 36);
        QVERIFY(isUuid(id));
        QCOMPARE(id, id.toUpper());
        const QStringList groups = id.split('-');
        QCOMPARE(groups.size(), 5);
        // The third group starts with the UUID version, 4 for random ids. The fourth starts with
        // the variant, whose two fixed top bits allow only 8, 9, A or B.
        QCOMPARE(groups[2].at(0), QChar('4'));
        QVERIFY(QStringLiteral("89AB").contains(groups[3].at(0)));
        QVERIFY(!seen.contains(id));
        seen.insert(id);
    }
}

void TestSorellJson::decodeId_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QString>("expected"); // empty: format error
    QTest::addColumn<bool>("typeError");

    // Either case is accepted on input, and the result is in upper case.
    QTest::newRow("lower case") << Json("0f8fad5b-d9cb-469f-a165-70867728950e")
                                << "0F8FAD5B-D9CB-469F-A165-70867728950E" << false;
    QTest::newRow("upper case") << Json("0F8FAD5B-D9CB-469F-A165-70867728950E")
                                << "0F8FAD5B-D9CB-469F-A165-70867728950E" << false;
    // Surrounding blanks are not trimmed, and the braces in the next row are not stripped.
    QTest::newRow("blanks") << Json(" 0f8fad5b-d9cb-469f-a165-70867728950e ") << QString() << false;
    QTest::newRow("braces") << Json("{0f8fad5b-d9cb-469f-a165-70867728950e}") << QString() << false;
    QTest::newRow("missing group") << Json("0f8fad5b-d9cb-469f-70867728950e") << QString() << false;
    QTest::newRow("not hex") << Json("0f8fad5b-d9cb-469f-a165-70867728950g") << QString() << false;
    QTest::newRow("trailing newline") << Json("0f8fad5b-d9cb-469f-a165-70867728950e\n") << QString() << false;
    // The second to last character is a digit in Unicode but not in ASCII, so a check based on
    // general digit classes would let it through.
    QTest::newRow("non-ascii digit") << Json("0f8fad5b-d9cb-469f-a165-7086772895٠e") << QString() << false;
    // A value that is not text fails on its type before its format matters.
    QTest::newRow("number") << Json(42) << QString() << true;
}

void TestSorellJson::decodeId()
{
    QFETCH(Json, value);
    QFETCH(QString, expected);
    QFETCH(bool, typeError);
    if (!expected.isEmpty()) {
        // The namespace is spelled out because inside this class the plain name decodeId finds the
        // test slot.
        QCOMPARE(korvelin::decodeId(value), expected);
        return;
    }
    try {
        korvelin::decodeId(value);
        QFAIL("no error");
    } catch (const JsonTypeError&) {
        QVERIFY(typeError);
    } catch (const JsonFormatError& e) {
        QVERIFY(!typeError);
        // The value is quoted unchanged, not upper-cased.
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Ungültige UUID: ") + QString::fromStdString(value.get<std::string>()));
    }
}

void TestSorellJson::base64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // null: format error

    QTest::newRow("padded") << "aGFsbG8=" << QByteArray("hallo");
    QTest::newRow("two pad") << "aGk=" << QByteArray("hi");
    // Empty text is valid and gives empty bytes. QByteArray("") is empty but not null, which keeps
    // this row apart from the error rows that use QByteArray().
    QTest::newRow("empty") << "" << QByteArray("");
    // The length is given explicitly because the data begins with a zero byte, where a plain C
    // string would end.
    QTest::newRow("binary") << "AP/+" << QByteArray("\x00\xff\xfe", 3);
    QTest::newRow("bad character") << "aGF*bG8=" << QByteArray();
    QTest::newRow("line break") << "aGFs\nbG8=" << QByteArray();
    QTest::newRow("blank") << "aGFs bG8=" << QByteArray();
    // The URL-safe variant with _ and - is refused; only + and / are accepted.
    QTest::newRow("url alphabet") << "AP_-" << QByteArray();
    QTest::newRow("padding inside") << "aG=sbG8=" << QByteArray();
}

void TestSorellJson::base64()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Must test for null and not for empty, or the valid empty row would be taken for an error
    // row.
    if (bytes.isNull()) {
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, decodeData(toJson(text)));
        return;
    }
    QCOMPARE(*decodeData(toJson(text)), bytes);
    // All the accepted rows meet this condition, so each of them is also encoded again and must
    // give the same text.
    if (text.contains('=') || text.isEmpty() || text.size() % 4 == 0)
        QCOMPARE(*encodeData(bytes), text);
}

void TestSorellJson::asInt_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("fails");

    // Fractions are cut off towards zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would
    // give -3.
    QTest::newRow("2.9") << Json(2.9) << qint64(2) << false;
    QTest::newRow("-2.9") << Json(-2.9) << qint64(-2) << false;
    QTest::newRow("7") << Json(7) << qint64(7) << false;
    QTest::newRow("3.0") << Json(3.0) << qint64(3) << false;
    QTest::newRow("int64 max") << Json(std::numeric_limits<std::int64_t>::max()) << std::numeric_limits<qint64>::max()
                               << false;
    QTest::newRow("int64 min") << Json(std::numeric_limits<std::int64_t>::min()) << std::numeric_limits<qint64>::min()
                               << false;
    // The largest value that fits. The row "unsigned past int64" is one higher and must throw
    // instead of wrapping to a negative number.
    QTest::newRow("parsed large unsigned")
        << parseJson("9223372036854775807") << std::numeric_limits<qint64>::max() << false;
    QTest::newRow("text") << Json("7") << qint64(0) << true;
    QTest::newRow("bool") << Json(true) << qint64(0) << true;
    QTest::newRow("null") << Json() << qint64(0) << true;
    QTest::newRow("unsigned past int64") << parseJson("9223372036854775808") << qint64(0) << true;
    QTest::newRow("1e30") << Json(1e30) << qint64(0) << true;
    QTest::newRow("-1e30") << Json(-1e30) << qint64(0) << true;
    // 2^63 is one above the int64 maximum. That maximum itself rounds up to 2^63 as a double, so a
    // range check done in doubles has to exclude the bound.
    QTest::newRow("2^63 as double") << Json(9223372036854775808.0) << qint64(0) << true;
    QTest::newRow("nan") << Json(std::nan("")) << qint64(0) << true;
}

void TestSorellJson::asInt()
{
    QFETCH(Json, value);
    QFETCH(qint64, expected);
    QFETCH(bool, fails);
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, korvelin::asInt(value));
        // asIntOrNull accepts null, so the null row is swapped for a text, which both functions
        // refuse.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, asIntOrNull(value.is_null() ? Json("x") : value));
    } else {
        QCOMPARE(korvelin::asInt(value), expected);
    }
}

void TestSorellJson::asDoubleAcceptsIntegers()
{
    QCOMPARE(asDouble(Json(12)), 12.0);
    QCOMPARE(asDouble(parseJson("12")), 12.0);
    QCOMPARE(asDouble(Json(-0.5)), -0.5);
    // Null gives an empty optional from the OrNull readers, while text is still an error for
    // asDouble.
    QVERIFY(!asDoubleOrNull(Json()).has_value());
    QVERIFY(!asIntOrNull(Json()).has_value());
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, asDouble(Json("1")));
}

void TestSorellJson::textsAndBoolsAreStrict()
{
    QCOMPARE(asText(Json("Läuft")), QStringLiteral("Läuft"));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, asText(Json(1)));
    QCOMPARE(asBool(Json(true)), true);
    // Neither the number 1 nor the text "true" counts as a boolean.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, asBool(Json(1)));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, asBool(Json("true")));
}

void TestSorellJson::putLeavesOutNull()
{
    JsonObject object;
    object.put("a", Json());
    // Only null drops a key; an empty text is a value and stays.
    object.put("b", Json(""));
    // An empty optional drops the key too. When there is a value, as for d, the function turns it
    // into what is stored.
    object.put("c", std::optional<QString>(), [](const QString& s) { return toJson(s); });
    object.put("d", std::optional<int>(3), [](int v) { return v; });
    QCOMPARE(QString::fromStdString(encodeJson(object.map)), QStringLiteral(R"({"b":"","d":3})"));
}

void TestSorellJson::jsonEqualsComparesText()
{
    Json ab = Json::object();
    ab["a"] = 1;
    ab["b"] = 2;
    Json ba = Json::object();
    ba["b"] = 2;
    ba["a"] = 1;
    // The same members in another order are not equal, because the order shows in the text.
    QVERIFY(!jsonEquals(ab, ba));
    QVERIFY(jsonEquals(ab, parseJson(R"({"a":1,"b":2})")));
    // Equal as numbers, but written as 1 and 1.0. The next line does the same with 0.0 and -0.0.
    QVERIFY(!jsonEquals(Json(1), Json(1.0)));
    QVERIFY(!jsonEquals(Json(0.0), Json(-0.0)));
}

void TestSorellJson::writerForms_data()
{
    QTest::addColumn<Json>("value");
    QTest::addColumn<QString>("text");
    // The trailing .0 keeps a floating-point number recognisable, so it does not come back as an
    // integer.
    QTest::newRow("integral double") << Json(12.0) << "12.0";
    QTest::newRow("negative zero") << Json(-0.0) << "-0.0";
    QTest::newRow("integer") << Json(12) << "12";
    QTest::newRow("fraction") << Json(0.1) << "0.1";
    // Sixteen digits are enough here for the parser to get back exactly the same double.
    QTest::newRow("shortest round trip") << Json(1.0 / 3.0) << "0.3333333333333333";
    QTest::newRow("umlauts stay UTF-8") << toJson(QStringLiteral("Läuft „gut“")) << QStringLiteral("\"Läuft „gut“\"");
    QTest::newRow("control characters escaped") << Json("a\"b\\c\n\x01") << QStringLiteral(R"("a\"b\\c\n\u0001")");
    QTest::newRow("compact") << parseJson("{ \"a\" : [ 1 , 2.5 , null , true ] }")
                             << QStringLiteral(R"({"a":[1,2.5,null,true]})");
}

void TestSorellJson::writerForms()
{
    QFETCH(Json, value);
    QFETCH(QString, text);
    const std::string written = encodeJson(value);
    QCOMPARE(QString::fromStdString(written), text);
    // jsonEquals is sensitive to member order and number form, so this also proves that parsing
    // loses neither.
    QVERIFY(jsonEquals(parseJson(written), value));
}

void TestSorellJson::writerRefusesNonFinite()
{
    Json nested = parseJson(R"({"track":{"plan":{"pieces":[{"size":1.0}]}}})");
    // NaN has no JSON spelling and cannot come from parsed text, so it is planted afterwards. It
    // sits deep in the tree to show that the writer refuses it at depth and not just at the top.
    nested["track"]["plan"]["pieces"][0]["size"] = std::nan("");
    QVERIFY_THROWS_EXCEPTION(JsonEncodeError, encodeJson(nested));
    QVERIFY_THROWS_EXCEPTION(JsonEncodeError, encodeJson(Json(std::numeric_limits<double>::infinity())));
    QVERIFY_THROWS_EXCEPTION(JsonEncodeError, encodeJson(Json(-std::numeric_limits<double>::infinity())));
    QVERIFY(!errorOf([&] { encodeJson(nested); }).isEmpty());
}

void TestSorellJson::parserRejectsInvalidUtf8()
{
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, parseJson("{\"name\":\"M\xfcller\"}"));
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, parseJson("{\"name\":\"\xc3\"}"));
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, parseJson("{\"a\":1"));
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, parseJson(""));
    // 1e400 is beyond the largest double, about 1.8e308, and is refused rather than read as
    // infinity.
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, parseJson("{\"x\":1e400}"));
    QCOMPARE(asText(member(parseJson("{\"name\":\"M\xc3\xbcller\"}"), "name")), QStringLiteral("Müller"));
}

void TestSorellJson::decodeListRules()
{
    // Applied to each element; asInt cuts fractions off, which is why 2.7 turns into 2 further
    // down.
    auto readA = [](const Json& element) { return korvelin::asInt(required(element, "a")); };
    // Null means no list at all, while an empty array gives a list without elements.
    QVERIFY(!decodeListOrNull(Json(), readA).has_value());
    const QList<std::int64_t> empty = decodeList(Json::array(), readA);
    QVERIFY(empty.isEmpty());
    QCOMPARE(decodeList(parseJson(R"([{"a":1},{"a":2.7}])"), readA), (QList<std::int64_t> {1, 2}));
    // One bad element fails the whole list; the good one before it is not returned.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, decodeList(parseJson(R"([{"a":1},2])"), readA));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, decodeList(parseJson(R"({"a":1})"), readA));
}

void TestSorellJson::requiredMembersNameTheKey()
{
    const Json object = parseJson(R"({"name":5,"gone":null})");
    const QString missing = errorOf([&] { required(object, "id"); });
    QVERIFY(missing.contains("id"));
    // For a required member, null is as bad as a missing key.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, required(object, "gone"));
    const QString mistyped = errorOf([&] { readRequired(object, "name", asText); });
    // The error from asText knows nothing of the key, so readRequired has to put it in front.
    QVERIFY(mistyped.startsWith("name"));
    QVERIFY(!readOptional(object, "gone", asText).has_value());
    QVERIFY(!readOptional(object, "absent", asText).has_value());
    // Optional members may be null or absent, but a present value of the wrong type still throws.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, readOptional(object, "name", asText));
}

void TestSorellJson::enumNames()
{
    static constexpr std::array<std::string_view, 3> names {"laps", "timed", "practice"};
    QCOMPARE(decodeEnumIndex(Json("timed"), names, "RaceMode"), std::size_t(1));
    // Names are matched with regard to case.
    QVERIFY_THROWS_EXCEPTION(JsonFormatError, decodeEnumIndex(Json("Timed"), names, "RaceMode"));
    // The number 1 would be a valid index, yet only names are accepted.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, decodeEnumIndex(Json(1), names, "RaceMode"));
}

QTEST_GUILESS_MAIN(TestSorellJson)
#include "tst_sorell_json.moc"
