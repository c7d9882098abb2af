/*
 * Checks the byte protocol spoken with a Carrera adapter: the request frames, the short
 * confirmations, the firmware reply, and the decoding of crossings and statuses. Expected frames
 * are partly literal bytes and partly built by inForm and longStatus, which add a check character
 * computed here independently of the code under test. Each table function fills rows that its
 * partner test then fetches one at a time. The last test feeds the decoders truncated and seeded
 * random replies, and checks ranges instead of exact values.
 */
#include "core/wire/carrera.h"

#include <QRandomGenerator>
#include <QTest>

#include <climits>
#include <initializer_list>

using namespace korvelin;

namespace korvelin {

// Readable failure messages for the tables below.
static QString describe(const std::optional<CarreraPacket>& packet)
{
    // The order of the tests matters: the status is dereferenced further down without a check,
    // which holds only because an empty optional and a crossing have already returned.
    if (!packet)
        return QStringLiteral("none");
    if (const auto* crossing = packet->crossing())
        return QStringLiteral("crossing(address %1, time %2, sensor %3)")
            .arg(crossing->address)
            .arg(crossing->time)
            .arg(crossing->sensor);
    const auto& status = *packet->status();
    QStringList fuel;
    if (status.fuel) {
        // A tank without a reading prints as "-", while a status with no fuel list at all prints
        // as "none", so the two cases stay distinct in a failure message.
        for (const auto& level : *status.fuel)
            fuel << (level ? QString::number(*level) : QStringLiteral("-"));
    }
    return QStringLiteral("status(fuel %1, light %2, pitMask %3, fuelMode %4)")
        .arg(status.fuel ? fuel.join(u',') : QStringLiteral("none"))
        .arg(status.light)
        .arg(status.pitMask ? QString::number(*status.pitMask) : QStringLiteral("none"))
        .arg(status.fuelMode);
}

// QCOMPARE finds this overload by argument-dependent lookup, through the namespace of
// CarreraPacket inside the optional, so it has to live in korvelin. The result must come from
// qstrdup, because Qt Test releases it with delete[].
char* toString(const std::optional<CarreraPacket>& packet)
{
    return qstrdup(describe(packet).toUtf8().constData());
}

// Prints the label only, so two unequal lights that share a label would look alike in a failure
// message.
char* toString(const CarreraLight& light)
{
    return qstrdup(light.label().toUtf8().constData());
}

} // namespace korvelin

namespace {

// Query replies start with "?", and Dollar replies end with "$". The difference also changes the
// check character, since "?" is counted in it and "$" is not.
enum class Form { Query, Dollar };

// Adds up the bytes and keeps the low four bits as a character from '0' to '?'. For "05337" the
// sum is 258, or 0x102, which gives '2' and so the firmware reply "053372".
char checkCharacter(const QByteArray& covered)
{
    unsigned sum = 0;
    for (char byte : covered)
        sum += static_cast<unsigned char>(byte);
    return static_cast<char>('0' + (sum & 0x0F));
}

// A reply carrying `data` (everything between the leading "?" and the check
// character) in one of the two forms the adapter sends.
QByteArray inForm(const QByteArray& data, Form form)
{
    // Both forms are two bytes longer than the data. The "?" adds 0x3F to the sum, which lowers
    // the check by one modulo 16: the crossing "1214365871" ends in '5' in the "?" form and in '6'
    // before the "$".
    if (form == Form::Query) {
        const QByteArray frame = '?' + data;
        return frame + checkCharacter(frame);
    }
    return data + checkCharacter(data) + '$';
}

// A long status: a wrong or right check at index 15, one further byte, and a
// check over everything before it at the end.
QByteArray longStatus(const QByteArray& data, Form form, bool firstCheckValid, bool lastCheckValid)
{
    QByteArray frame = inForm(data, form);
    // The "$" must go first so that the check becomes the last byte, and it is put back at the
    // end. With 14 data bytes the first check then sits at index 14, against index 15 in the "?"
    // form.
    if (form == Form::Dollar)
        frame.chop(1);
    // Adding 1 modulo 16 gives a check that is certainly wrong yet still a character from '0' to
    // '?', so only its value can cause a rejection.
    if (!firstCheckValid)
        frame.back() = static_cast<char>('0' + ((frame.back() - '0' + 1) & 0x0F));
    frame += '7';
    // Computed after the first check has been altered, so the last check covers the altered byte
    // and can be right while the first is wrong. Both forms end up 18 bytes long for 14 data
    // bytes.
    const char check = checkCharacter(frame);
    frame += lastCheckValid ? check : static_cast<char>('0' + ((check - '0' + 3) & 0x0F));
    if (form == Form::Dollar)
        frame += '$';
    return frame;
}

// Values must be 0 to 15 to give the characters '0' to '?'; 10, for example, becomes ':'.
QByteArray nibbles(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes += static_cast<char>('0' + value);
    return bytes;
}

// Returns the optional and not the bare crossing, because rows must carry exactly the type
// declared for the "expected" column.
std::optional<CarreraPacket> crossing(int address, std::uint32_t time, int sensor)
{
    return CarreraCrossing {address, time, sensor};
}

// An empty fuel list or pit mask means no reading, which is different from a list of zero levels
// or a mask of 0.
std::optional<CarreraPacket> status(std::optional<TankLevels> fuel, int light, std::optional<int> pitMask,
                                    bool fuelMode)
{
    return CarreraStatus {fuel, light, pitMask, fuelMode};
}

TankLevels levels(std::initializer_list<std::optional<int>> values)
{
    TankLevels result;
    // The copy doesn't check the target size, so callers must not pass more values than TankLevels
    // holds. The lists in use here have eight.
    std::copy(values.begin(), values.end(), result.begin());
    return result;
}

const TankLevels kFull = levels({100, 100, 100, 100, 100, 100, 100, 100});

const char* formName(Form form)
{
    return form == Form::Query ? "?" : "$";
}

} // namespace

// Qt Test runs the private slots and calls a slot named with the suffix _data first, to fill the
// rows for the slot of the same name. Renaming one of a pair therefore means renaming both.
class TestCarrera : public QObject {
    Q_OBJECT

private slots:
    void requestFrames_data();
    void requestFrames();
    void fillTankRefusesChannelOutsideRange_data();
    void fillTankRefusesChannelOutsideRange();
    void confirmations_data();
    void confirmations();
    void startButtonConfirmations_data();
    void startButtonConfirmations();
    void programmingFrames_data();
    void programmingFrames();
    void firmwareVersion_data();
    void firmwareVersion();
    void decode_data();
    void decode();
    void statusReadingPerChannel_data();
    void statusReadingPerChannel();
    void light_data();
    void light();
    void lightEquality();
    void decodeSurvivesArbitraryBytes();
};

void TestCarrera::requestFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("status") << CarreraCommand::status() << QByteArray::fromHex("3F");
    QTest::newRow("startButton") << CarreraCommand::startButton() << QByteArray::fromHex("543236");
    QTest::newRow("resetTimer") << CarreraCommand::resetTimer() << QByteArray::fromHex("3D31303E");
    QTest::newRow("firmware") << CarreraCommand::firmware() << QByteArray::fromHex("30");
    // The third byte is '0' plus twice the zero-based channel: '0' for channel 1, '2' for channel
    // 2, up to ':' (10) for channel 6. The last byte is the check; for channel 1 the sum is 285,
    // or 0x11D, which gives '='.
    const char* tanks[] = {"J20?2=", "J22?2?", "J24?21", "J26?23", "J28?25", "J2:?27"};
    for (int channel = 1; channel <= 6; ++channel) {
        QTest::addRow("fillTank %d", channel) << CarreraCommand::fillTank(channel) << QByteArray(tanks[channel - 1]);
    }
}

void TestCarrera::requestFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Comparing hex text keeps unprintable bytes readable when a row fails.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    if (frame.startsWith('J')) {
        // The fill-tank check character covers the five bytes before it.
        QCOMPARE(frame.size(), 6);
        QCOMPARE(frame.back(), checkCharacter(frame.first(5)));
    }
}

void TestCarrera::fillTankRefusesChannelOutsideRange_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("0") << 0;
    // Channel 7 can appear as a crossing address, but it has no fill command: only 1 to 6 are
    // accepted. The extreme integers catch arithmetic done before the range check.
    QTest::newRow("7 (ghost)") << 7;
    QTest::newRow("8") << 8;
    QTest::newRow("-1") << -1;
    QTest::newRow("INT_MIN") << INT_MIN;
    QTest::newRow("INT_MAX") << INT_MAX;
}

void TestCarrera::fillTankRefusesChannelOutsideRange()
{
    QFETCH(int, channel);
    try {
        CarreraCommand::fillTank(channel);
        // Reached only if fillTank returned normally. The handler then also wants the refused
        // channel number in the exception text.
        QFAIL("no exception");
    } catch (const std::out_of_range& error) {
        QVERIFY2(QByteArray(error.what()).contains(QByteArray::number(channel)), error.what());
    }
}

void TestCarrera::confirmations_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("timerReset");
    QTest::addColumn<bool>("programming");

    QTest::newRow("=") << QByteArray("=") << true << false;
    QTest::newRow("J") << QByteArray("J") << false << true;
    QTest::newRow("empty") << QByteArray() << false << false;
    // A confirmation is exactly one byte, so doubled bytes, a trailing "$" and the lower-case
    // letter all fail.
    QTest::newRow("==") << QByteArray("==") << false << false;
    QTest::newRow("JJ") << QByteArray("JJ") << false << false;
    QTest::newRow("=$") << QByteArray("=$") << false << false;
    QTest::newRow("J$") << QByteArray("J$") << false << false;
    QTest::newRow("j") << QByteArray("j") << false << false;
    QTest::newRow("?") << QByteArray("?") << false << false;
}

void TestCarrera::confirmations()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, timerReset);
    QFETCH(bool, programming);
    QCOMPARE(CarreraCommand::confirmsTimerReset(reply), timerReset);
    QCOMPARE(CarreraCommand::confirmsProgramming(reply), programming);
}

void TestCarrera::startButtonConfirmations_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("confirms");

    QTest::newRow("echo") << QByteArray("T26") << true;
    // The rows show two ways to confirm: a reply that starts with an upper-case 'T', or one that
    // ends in "$" and is at most seven bytes long. The length limit keeps the "$" forms of
    // statuses and crossings from counting as a confirmation.
    QTest::newRow("bare T") << QByteArray("T") << true;
    QTest::newRow("short $ form") << QByteArray("T$") << true;
    QTest::newRow("7 bytes $") << QByteArray("123456$") << true;
    QTest::newRow("8 bytes $: a status or crossing") << QByteArray("1234567$") << false;
    QTest::newRow("only $") << QByteArray("$") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("lower t") << QByteArray("t26") << false;
    QTest::newRow("status ?") << QByteArray("?:0123456789") << false;
    QTest::newRow("J") << QByteArray("J") << false;
}

void TestCarrera::startButtonConfirmations()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, confirms);
    QCOMPARE(CarreraCommand::confirmsStartButton(reply), confirms);
}

void TestCarrera::programmingFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("programming");

    // Only the fill-tank frames count as programming. The start button and the timer reset also
    // act on the unit, but must give false.
    QTest::newRow("fill tank 1") << CarreraCommand::fillTank(1) << true;
    QTest::newRow("fill tank 6") << CarreraCommand::fillTank(6) << true;
    QTest::newRow("start button") << CarreraCommand::startButton() << false;
    QTest::newRow("timer reset") << CarreraCommand::resetTimer() << false;
    QTest::newRow("status") << CarreraCommand::status() << false;
    QTest::newRow("firmware") << CarreraCommand::firmware() << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestCarrera::programmingFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, programming);
    QCOMPARE(CarreraCommand::isProgramming(frame), programming);
}

void TestCarrera::firmwareVersion_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The column type is the optional itself. Qt Test compares the type of each streamed value
    // with it, so rows spell out std::optional<int> and failures use the typed variable none.
    QTest::addColumn<std::optional<int>>("version");

    // Both accepted forms are six bytes: "0", four digits and a check over those five, or four
    // digits, a check and "$". The check is '2' in both, because the leading '0' (0x30) leaves the
    // low four bits unchanged.
    QTest::newRow("echo form") << QByteArray("053372") << std::optional<int>(5337);
    QTest::newRow("$ form") << QByteArray("53372$") << std::optional<int>(5337);
    QTest::newRow("5330") << QByteArray("05330") + checkCharacter("05330") << std::optional<int>(5330);
    // Version 0 is a valid result and must not be mixed up with a reply that can't be read.
    QTest::newRow("0000") << QByteArray("00000") + checkCharacter("00000") << std::optional<int>(0);
    QTest::newRow("9999 $ form") << QByteArray("9999") + checkCharacter("9999") + '$' << std::optional<int>(9999);

    const std::optional<int> none;
    QTest::newRow("wrong check") << QByteArray("053373") << none;
    QTest::newRow("wrong check $ form") << QByteArray("53373$") << none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("0") << QByteArray("0") << none;
    QTest::newRow("$") << QByteArray("$") << none;
    QTest::newRow("five bytes") << QByteArray("05337") << none;
    QTest::newRow("seven bytes") << QByteArray("0533720") << none;
    QTest::newRow("echo form with $") << QByteArray("053372$") << none;
    // These frames carry a matching check, so the rejection must come from the content: a first
    // byte other than '0', or the characters ':' and '/' that lie just above '9' and just below
    // '0'.
    QTest::newRow("first byte not 0") << QByteArray("15337") + checkCharacter("15337") << none;
    QTest::newRow("letter in version") << QByteArray("05:37") + checkCharacter("05:37") << none;
    QTest::newRow("byte below digits") << QByteArray("05/37") + checkCharacter("05/37") << none;
}

void TestCarrera::firmwareVersion()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<int>, version);
    QCOMPARE(CarreraCommand::firmwareVersion(reply), version);
}

void TestCarrera::decode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<std::optional<CarreraPacket>>("expected");

    const std::optional<CarreraPacket> none;
    // The time is sent high byte first, but with the low nibble of each byte ahead of the high
    // one: "21 43 65 87" reads as 0x12, 0x34, 0x56, 0x78.
    const auto expectedCrossing = crossing(1, 0x12345678, 1);
    const auto expectedFull = status(kFull, 0, 0, true);

    // Replies as the adapter sends them.
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("?") << QByteArray("?") << none;
    QTest::newRow("$") << QByteArray("$") << none;
    QTest::newRow("crossing, $ form") << QByteArray("12143658716$") << expectedCrossing;
    QTest::newRow("crossing, ? form") << QByteArray("?12143658715") << expectedCrossing;
    // The check belongs to its form: the right character for one form must fail in the other.
    QTest::newRow("crossing, $ form with the ? check") << QByteArray("12143658715$") << none;
    QTest::newRow("crossing, ? form with the $ check") << QByteArray("?12143658716") << none;
    QTest::newRow("crossing, ? and $") << QByteArray("?12143658716$") << none;
    QTest::newRow("crossing, ? and $, twelve bytes") << QByteArray("?1214365871$") << none;
    QTest::newRow("crossing, eleven bytes") << QByteArray("?1214365871") << none;
    QTest::newRow("crossing, thirteen bytes") << QByteArray("?121436587151") << none;
    // 'E' (0x45) and '%' (0x25) share their low four bits with the correct check '5', so a
    // comparison of the low bits alone would wrongly accept them.
    QTest::newRow("crossing, check above nibbles") << QByteArray("?1214365871E") << none;
    QTest::newRow("crossing, check below nibbles") << QByteArray("?1214365871%") << none;
    QTest::newRow("status, ? form") << QByteArray("?:????????050006") << expectedFull;
    QTest::newRow("status, $ form") << QByteArray(":????????050007$") << expectedFull;
    QTest::newRow("status, $ form with the ? check") << QByteArray(":????????050006$") << none;
    QTest::newRow("status, check above nibbles") << QByteArray("?:????????05000F") << none;

    // Frames built with a valid check character in both forms.
    const auto both = [](const char* name, const QByteArray& data, const std::optional<CarreraPacket>& expected) {
        for (Form form : {Form::Query, Form::Dollar})
            QTest::addRow("%s, %s form", name, formName(form)) << inForm(data, form) << expected;
    };
    const auto time = [](std::initializer_list<int> values) { return nibbles(values); };

    // A single nibble is set in each of these rows to fix its place: the first is worth
    // 0x01000000, or 16777216, the seventh 1 and the eighth 16.
    both("time byte 3 low nibble", "1" + time({1, 0, 0, 0, 0, 0, 0, 0}) + "1", crossing(1, 16'777'216, 1));
    both("time byte 0 low nibble", "1" + time({0, 0, 0, 0, 0, 0, 1, 0}) + "1", crossing(1, 1, 1));
    both("time byte 0 high nibble", "1" + time({0, 0, 0, 0, 0, 0, 0, 1}) + "1", crossing(1, 16, 1));
    both("time zero", "1" + time({0, 0, 0, 0, 0, 0, 0, 0}) + "1", crossing(1, 0, 1));
    both("time max", "1????????1", crossing(1, 0xFFFF'FFFF, 1));
    // Addresses 1 to 8 and sensors 1 to 3 are valid. The rows below step just outside both ranges.
    both("ghost car on check lane 2", "7000000002", crossing(7, 0, 2));
    both("address 8 on check lane 3", "8000000003", crossing(8, 0, 3));
    both("address 0", "0000000001", none);
    both("address 9", "9000000001", none);
    both("address 15", "?000000001", none);
    both("sensor 0", "1000000000", none);
    both("sensor 4", "1000000004", none);
    both("time byte above nibbles", "10000A0001", none);
    both("time byte below nibbles", "10000/0001", none);
    both("sensor byte above nibbles", "100000000A", none);
    // As a crossing this would have address 10, since ':' is 0x3A. The marker doesn't turn a reply
    // of crossing length into a status.
    both("twelve bytes with a status marker", ":000000001", none);
    both("crossing data of a status length",
         "1000000001"
         "00000",
         none);

    // Status data: ":", eight tanks, light, mode, two pit nibbles, one further nibble.
    both("status, tanks full with adapter",
         ":????????"
         "0"
         "5"
         "000",
         expectedFull);
    // The mode nibble is read as bits. Its low two bits switch the tank function on, and bit 2
    // tells that the adapter is present and with it the pit mask. Mode 1 has no adapter, so eight
    // zero tanks mean no fuel reading at all, whereas mode 5 in the next case gives eight levels
    // of 0.
    both("status, empty tanks without adapter",
         ":00000000"
         "1"
         "1"
         "000",
         status(std::nullopt, 1, std::nullopt, true));
    both("status, empty tanks with adapter",
         ":00000000"
         "0"
         "5"
         "000",
         status(levels({0, 0, 0, 0, 0, 0, 0, 0}), 0, 0, true));
    // The expected levels fit value * 100 / 14, rounded and capped at 100: 4 gives 28.57 and so
    // 29, while 14 and 15 both give 100.
    both("status, scale 0..7",
         ":01234567"
         "0"
         "5"
         "000",
         status(levels({0, 7, 14, 21, 29, 36, 43, 50}), 0, 0, true));
    both("status, scale 8..15",
         ":89:;<=>?"
         "0"
         "5"
         "000",
         status(levels({57, 64, 71, 79, 86, 93, 100, 100}), 0, 0, true));
    // Without the adapter a zero tank is unknown, not empty, as soon as another tank has a
    // reading. '=' is 13 and gives 93.
    both("status, some tanks without adapter",
         ":0?0=0000"
         "0"
         "1"
         "000",
         status(levels({std::nullopt, 100, std::nullopt, 93, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
                0, std::nullopt, true));
    // With the low two mode bits clear, the fuel is dropped even though the tank nibbles are full.
    both("status, tank function off",
         ":????????"
         "0"
         "0"
         "000",
         status(std::nullopt, 0, std::nullopt, false));
    // Mode 4 still gives a pit mask while the fuel is dropped. The low nibble comes first: 5 + 10
    // * 16 = 165.
    both("status, tank function off with adapter",
         ":????????"
         "0"
         "4"
         "5:0",
         status(std::nullopt, 0, 165, false));
    both("status, tank mode 2",
         ":????????"
         "0"
         "2"
         "000",
         status(kFull, 0, std::nullopt, true));
    // ';' is 11, or binary 1011: tank mode 3 with bit 3 set. Bit 3 changes nothing in the result,
    // and on its own in the next case it doesn't switch the tank function on.
    both("status, tank mode 3 and bit 3",
         ":????????"
         "0"
         ";"
         "000",
         status(kFull, 0, std::nullopt, true));
    both("status, bit 3 only",
         ":????????"
         "0"
         "8"
         "000",
         status(std::nullopt, 0, std::nullopt, false));
    // The last nibble is 15 here and leaves no trace in the result, yet a later case shows that it
    // must still lie in the nibble range.
    both("status, light 15 and pit mask",
         ":????????"
         "?"
         "6"
         "5:?",
         status(kFull, 15, 165, true));
    both("status, tank byte above nibbles",
         ":???@????"
         "0"
         "5"
         "000",
         none);
    both("status, light byte below nibbles",
         ":????????"
         "/"
         "5"
         "000",
         none);
    both("status, further nibble out of range",
         ":????????"
         "0"
         "5"
         "00@",
         none);
    both("status, twelve bytes", ":????????0", none);
    // Fifteen data bytes make a 17-byte reply, which is refused even though the 16-byte and
    // 18-byte statuses are accepted.
    both("status, seventeen bytes",
         ":????????"
         "0"
         "5"
         "0000",
         none);

    for (Form form : {Form::Query, Form::Dollar}) {
        const QByteArray data = ":????????"
                                "0"
                                "5"
                                "000";
        // A long status needs only one of its two checks to match; it is refused when both are
        // wrong.
        QTest::addRow("long status, second check only, %s form", formName(form))
            << longStatus(data, form, false, true) << expectedFull;
        QTest::addRow("long status, first check only, %s form", formName(form))
            << longStatus(data, form, true, false) << expectedFull;
        QTest::addRow("long status, no check, %s form", formName(form)) << longStatus(data, form, false, false) << none;
        QByteArray badCheck = inForm(data, form);
        // Picks the check byte, at index 15 with a leading "?" and at 14 without one. Flipping the
        // lowest bit keeps it between '0' and '?', so the reply fails on the value of the check
        // alone.
        badCheck[15 - (form == Form::Dollar ? 1 : 0)] ^= 0x01;
        QTest::addRow("status, bad check, %s form", formName(form)) << badCheck << none;
    }
}

void TestCarrera::decode()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<CarreraPacket>, expected);
    QCOMPARE(CarreraPacket::decode(reply), expected);
}

void TestCarrera::statusReadingPerChannel_data()
{
    QTest::addColumn<CarreraStatus>("status");
    QTest::addColumn<int>("channel");
    QTest::addColumn<std::optional<int>>("level");
    QTest::addColumn<std::optional<bool>>("inPit");

    // Bit 0 of the mask is channel 1, so 0b1010'0101 puts channels 1, 3, 6 and 8 in the pit.
    // Channel 3 has no level but still a pit state, which shows that the two readings are
    // independent.
    const CarreraStatus known {levels({0, 7, std::nullopt, 21, 29, 36, 43, 50}), 0, 0b1010'0101, true};
    QTest::newRow("channel 1") << known << 1 << std::optional<int>(0) << std::optional<bool>(true);
    QTest::newRow("channel 2") << known << 2 << std::optional<int>(7) << std::optional<bool>(false);
    QTest::newRow("channel 3 without level") << known << 3 << std::optional<int>() << std::optional<bool>(true);
    QTest::newRow("channel 8") << known << 8 << std::optional<int>(50) << std::optional<bool>(true);
    // Outside 1 to 8 both readings are empty. INT_MIN would overflow in a plain channel - 1, and
    // INT_MAX would give a huge index or shift if it were not refused first.
    for (int channel : {0, 9, -1, INT_MIN, INT_MAX})
        QTest::addRow("channel %d", channel) << known << channel << std::optional<int>() << std::optional<bool>();
    const CarreraStatus unknown {std::nullopt, 0, std::nullopt, false};
    QTest::newRow("no readings") << unknown << 1 << std::optional<int>() << std::optional<bool>();
}

void TestCarrera::statusReadingPerChannel()
{
    QFETCH(CarreraStatus, status);
    QFETCH(int, channel);
    QFETCH(std::optional<int>, level);
    QFETCH(std::optional<bool>, inPit);
    QCOMPARE(status.fuelLevel(channel), level);
    QCOMPARE(status.inPit(channel), inPit);
}

void TestCarrera::light_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<CarreraLight>("expected");
    QTest::addColumn<QString>("label");

    QTest::newRow("0") << 0 << CarreraLight(LightReady {}) << QStringLiteral("Bereit");
    QTest::newRow("1") << 1 << CarreraLight(LightStopped {}) << QStringLiteral("Angehalten");
    // Raw values 2 to 6 stand for one to five lamps, so raw 4 gives "Startampel 3/5".
    for (int raw = 2; raw <= 6; ++raw) {
        QTest::addRow("%d", raw) << raw << CarreraLight(LightCountdown {raw - 1})
                                 << QStringLiteral("Startampel %1/5").arg(raw - 1);
    }
    QTest::newRow("7") << 7 << CarreraLight(LightRunning {}) << QStringLiteral("Freigegeben");
    // 8 and 9 give the same state, so the raw value can't be recovered from the light.
    QTest::newRow("8") << 8 << CarreraLight(LightFalseStart {}) << QStringLiteral("Frühstart gemeldet");
    QTest::newRow("9") << 9 << CarreraLight(LightFalseStart {}) << QStringLiteral("Frühstart gemeldet");
    // Values outside 0 to 9 become unknown instead of raising an error.
    for (int raw : {10, 15, -1, INT_MIN, INT_MAX})
        QTest::addRow("%d", raw) << raw << CarreraLight(LightUnknown {}) << QStringLiteral("Unbekannt");
}

void TestCarrera::light()
{
    QFETCH(int, raw);
    QFETCH(CarreraLight, expected);
    QFETCH(QString, label);
    const CarreraLight light = CarreraLight::raw(raw);
    QCOMPARE(light, expected);
    QCOMPARE(light.label(), label);
}

void TestCarrera::lightEquality()
{
    QCOMPARE(CarreraLight::raw(4).label(), QStringLiteral("Startampel 3/5"));
    QVERIFY(CarreraLight::raw(4).is<LightCountdown>());
    QCOMPARE(std::get<LightCountdown>(CarreraLight::raw(4).state()).lamps, 3);
    QVERIFY(CarreraLight::raw(4) != CarreraLight::raw(5));
    // Lights with 3 and 4 lamps are unequal but must share a hash. That is allowed, since only
    // equal values need equal hashes, as 8 and 9 do below.
    QCOMPARE(qHash(CarreraLight::raw(4)), qHash(CarreraLight::raw(5)));
    QCOMPARE(CarreraLight::raw(8), CarreraLight::raw(9));
    QCOMPARE(qHash(CarreraLight::raw(8)), qHash(CarreraLight::raw(9)));
    QCOMPARE(CarreraLight::raw(10), CarreraLight::raw(15));
    QVERIFY(CarreraLight::raw(0) != CarreraLight::raw(1));
    QVERIFY(CarreraLight::raw(7) != CarreraLight::raw(10));
}

// Truncated, mangled and random replies never crash the decoders, and whatever
// decodes stays within its ranges.
void TestCarrera::decodeSurvivesArbitraryBytes()
{
    QList<QByteArray> replies;
    const QList<QByteArray> frames = {
        "?12143658715",
        "12143658716$",
        "?:????????050006",
        ":????????050007$",
        longStatus(":????????0"
                   "5000",
                   Form::Query, false, true),
        longStatus(":????????0"
                   "5000",
                   Form::Dollar, false, true),
        "053372",
        "53372$",
        "T26",
        "=",
        "J",
    };
    for (const QByteArray& frame : frames) {
        // Takes each prefix and each suffix, from the empty reply to the whole frame. The longest
        // frames have 18 bytes, so the cap of 20 cuts nothing off here.
        for (qsizetype length = 0; length <= std::min<qsizetype>(frame.size(), 20); ++length) {
            replies << frame.first(length);
            replies << frame.sliced(frame.size() - length);
        }
    }

    // The fixed seed makes each run produce the same replies, so a failure can be repeated.
    QRandomGenerator random(20240517);
    const QByteArray special = "?$:0J=T";
    const auto randomByte = [&](int nibblePercent) {
        const int pick = random.bounded(100);
        if (pick < nibblePercent)
            return static_cast<char>(0x30 + random.bounded(16));
        // Two thirds of the remaining share go to bytes with a meaning in the protocol. With 70
        // percent nibbles, picks 70 to 89 are special and 90 to 99 give any byte; with 97 percent,
        // 97 and 98 are special and only 99 gives any byte.
        if (pick < nibblePercent + (100 - nibblePercent) * 2 / 3)
            return special.at(random.bounded(special.size()));
        return static_cast<char>(random.bounded(256));
    };
    for (int i = 0; i < 4000; ++i) {
        QByteArray bytes;
        const int length = random.bounded(21);
        for (int k = 0; k < length; ++k)
            bytes += randomByte(70);
        replies << bytes;
        // Well-formed lengths with a matching check, so the range rules are reached.
        QByteArray data;
        // With the two bytes added by inForm these become replies of 12, 16 and 17 bytes: a
        // crossing, a status, and a length that decode refuses.
        const int dataLength = QList<int> {10, 14, 15}.at(random.bounded(3));
        for (int k = 0; k < dataLength; ++k)
            data += randomByte(97);
        replies << inForm(data, random.bounded(2) == 0 ? Form::Query : Form::Dollar);
    }

    int crossings = 0;
    int statuses = 0;
    for (const QByteArray& reply : std::as_const(replies)) {
        const auto packet = CarreraPacket::decode(reply);
        // An empty packet gives a null pointer in both branches, so a refused reply skips the
        // range checks but still goes through the command readers below.
        if (const auto* crossing = packet ? packet->crossing() : nullptr) {
            ++crossings;
            QVERIFY2(crossing->address >= 1 && crossing->address <= 8, reply.toHex(' '));
            QVERIFY2(crossing->sensor >= 1 && crossing->sensor <= 3, reply.toHex(' '));
        } else if (const auto* status = packet ? packet->status() : nullptr) {
            ++statuses;
            QVERIFY2(status->light >= 0 && status->light <= 15, reply.toHex(' '));
            QVERIFY2(!status->pitMask || (*status->pitMask >= 0 && *status->pitMask <= 255), reply.toHex(' '));
            if (status->fuel) {
                for (const auto& level : *status->fuel)
                    QVERIFY2(!level || (*level >= 0 && *level <= 100), reply.toHex(' '));
            }
        }
        const auto version = CarreraCommand::firmwareVersion(reply);
        QVERIFY2(!version || (*version >= 0 && *version <= 9999), reply.toHex(' '));
        // The results are ignored on purpose: a random reply may or may not confirm, and only a
        // normal return matters here.
        CarreraCommand::confirmsTimerReset(reply);
        CarreraCommand::confirmsProgramming(reply);
    }
    // The generated frames reach both decoders, not only the early length checks.
    QVERIFY2(crossings > 20, qPrintable(QString::number(crossings)));
    QVERIFY2(statuses > 20, qPrintable(QString::number(statuses)));
}

// Starts the test without a GUI application. The moc output is included afterwards because the
// Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCarrera)
#include "tst_carrera.moc"
