/*
 * Checks and takes apart the Control Unit's replies, builds the requests sent to it and turns the
 * raw light value of a status into a state with a label. A reply enters through
 * CarreraPacket::decode(), which brings both reply forms to one layout, so that the crossing and
 * status decoders can use fixed positions, and tells them where the checksum starts. The check
 * character is the low four bits of the byte sum, sent as a nibble byte. Nothing is kept between
 * calls; a malformed reply gives none, while a bad channel for fillTank() throws.
 */
#include "core/wire/carrera.h"

#include <QHashFunctions>

#include <cmath>
#include <stdexcept>
#include <string>

namespace korvelin {

namespace {

constexpr qsizetype kCrossingSize = 12;
constexpr qsizetype kStatusSize = 16;
constexpr qsizetype kLongStatusSize = 18;

bool isNibble(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x30 && value <= 0x3F;
}

int nibble(char byte)
{
    return static_cast<unsigned char>(byte) & 0x0F;
}

// Low four bits of the sum of bytes [from, to).
int sumNibble(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    // The high half of a byte drops out of the result: "T2", 0x54 and 0x32, gives 4 + 2 = 6.
    unsigned sum = 0;
    for (qsizetype i = from; i < to; ++i)
        sum += static_cast<unsigned char>(bytes.at(i));
    return static_cast<int>(sum & 0x0F);
}

// Whether the byte at `check` is a check character over bytes [from, check).
bool hasChecksum(const QByteArray& frame, qsizetype from, qsizetype check)
{
    return isNibble(frame.at(check)) && nibble(frame.at(check)) == sumNibble(frame, from, check);
}

bool allNibbles(const QByteArray& frame, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        if (!isNibble(frame.at(i)))
            return false;
    }
    return true;
}

// Expects twelve bytes: "?", address, eight time nibbles, sensor, check. "?1000021431;" sums to 27
// in its low halves, so the check is 11, which is ";" (0x3B); it gives address 1, time 0x1234 =
// 4660 and sensor 1.
std::optional<CarreraPacket> decodeCrossing(const QByteArray& frame, qsizetype start)
{
    if (!hasChecksum(frame, start, 11) || !allNibbles(frame, 1, 11))
        return std::nullopt;
    const int address = nibble(frame.at(1));
    const int sensor = nibble(frame.at(10));
    if (address < 1 || address > 8 || sensor < 1 || sensor > 3)
        return std::nullopt;
    // Four bytes, most significant first, each sent low nibble first.
    std::uint32_t time = 0;
    for (qsizetype i = 2; i < 10; i += 2) {
        const auto byte = static_cast<std::uint32_t>(nibble(frame.at(i)) | nibble(frame.at(i + 1)) << 4);
        time = time << 8 | byte;
    }
    return CarreraCrossing {address, time, sensor};
}

// Positions 2 to 9 hold the tank readings of channels 1 to 8, 10 the light, 11 the mode, 12 and 13
// the pit mask, low half first; 14 must be a nibble but is not used. In a sixteen-byte frame both
// checksum tests look at the same byte.
std::optional<CarreraPacket> decodeStatus(const QByteArray& frame, qsizetype start)
{
    // The long form carries a second check character at its end, used when the first fails.
    if (!hasChecksum(frame, start, 15) && !hasChecksum(frame, start, frame.size() - 1))
        return std::nullopt;
    if (!allNibbles(frame, 2, 15))
        return std::nullopt;
    const int mode = nibble(frame.at(11));
    const bool tankOn = (mode & 0b011) != 0;
    const bool adapter = (mode & 0b100) != 0;

    CarreraStatus status;
    status.light = nibble(frame.at(10));
    status.fuelMode = tankOn;
    if (adapter)
        status.pitMask = nibble(frame.at(12)) + 16 * nibble(frame.at(13));
    if (tankOn) {
        TankLevels levels;
        bool known = false;
        for (qsizetype i = 0; i < 8; ++i) {
            const int n = nibble(frame.at(2 + i));
            // Without the adapter an empty reading means no controller, not an empty tank.
            if (n == 0 && !adapter)
                continue;
            // Fourteen steps make a full tank: 7 gives 50, 5 gives 36 (35.7 rounded), and 14 and
            // 15 both give 100.
            levels[static_cast<std::size_t>(i)] = n >= 14 ? 100 : static_cast<int>(std::lround(n * 100.0 / 14.0));
            known = true;
        }
        // With no level read, fuel stays none instead of holding eight empty entries.
        if (known)
            status.fuel = levels;
    }
    return status;
}

} // namespace

size_t qHash(const CarreraCrossing& crossing, size_t seed) noexcept
{
    return qHashMulti(seed, crossing.address, crossing.time, crossing.sensor);
}

std::optional<int> CarreraStatus::fuelLevel(int channel) const
{
    if (!fuel || channel < 1 || channel > 8)
        return std::nullopt;
    return (*fuel)[static_cast<std::size_t>(channel - 1)];
}

std::optional<bool> CarreraStatus::inPit(int channel) const
{
    if (!pitMask || channel < 1 || channel > 8)
        return std::nullopt;
    // Mask 5 (binary 101) gives true for channels 1 and 3 and false for the others in 1..8.
    return (*pitMask >> (channel - 1) & 1) != 0;
}

size_t qHash(const CarreraStatus& status, size_t seed) noexcept
{
    // The tank levels take no part: statuses that differ just there share a hash, and equality
    // tells them apart. has_value() separates a missing mask from a mask of 0.
    return qHashMulti(seed, status.light, status.pitMask.has_value(), status.pitMask.value_or(0), status.fuelMode);
}

std::optional<CarreraPacket> CarreraPacket::decode(const QByteArray& reply)
{
    // The "$" form lacks the leading "?", and its check does not count one.
    QByteArray frame = reply;
    qsizetype start = 0;
    if (!reply.isEmpty() && reply.back() == '$') {
        // Trading the trailing "$" for a leading "?" keeps the length and puts the fields where
        // the other form has them. The start of 1 leaves the added "?" out of the sum, where it
        // would count 15.
        frame = QByteArray(1, '?') + reply.chopped(1);
        start = 1;
    }
    const qsizetype size = frame.size();
    // The size is tested first, so that the fixed positions read here and in the two decoders lie
    // within the frame.
    if ((size != kCrossingSize && size != kStatusSize && size != kLongStatusSize) || frame.at(0) != '?')
        return std::nullopt;
    if (frame.at(1) == ':')
        return size == kCrossingSize ? std::nullopt : decodeStatus(frame, start);
    return size == kCrossingSize ? decodeCrossing(frame, start) : std::nullopt;
}

QByteArray CarreraCommand::status()
{
    return QByteArrayLiteral("?");
}

QByteArray CarreraCommand::startButton()
{
    // The last character is the check over "T2", so it has to change with the text.
    return QByteArrayLiteral("T26");
}

QByteArray CarreraCommand::resetTimer()
{
    // "=" counts 13, "1" one and "0" nothing: 14, hence the closing ">" (0x3E).
    return QByteArrayLiteral("=10>");
}

QByteArray CarreraCommand::firmware()
{
    return QByteArrayLiteral("0");
}

QByteArray CarreraCommand::fillTank(int channel)
{
    if (channel < 1 || channel > 6)
        throw std::out_of_range("fillTank: channel " + std::to_string(channel) + " is outside 1..6");
    QByteArray frame = QByteArrayLiteral("J2");
    // Channels 1..6 become "0", "2", "4", "6", "8" and ":". The check covers all that stands
    // before it: for channel 1 that is 10 + 2 + 0 + 15 + 2 = 29, low four bits 13, which gives
    // "J20?2=".
    frame += static_cast<char>('0' + 2 * (channel - 1));
    frame += "?2";
    frame += static_cast<char>('0' + sumNibble(frame, 0, frame.size()));
    return frame;
}

bool CarreraCommand::isProgramming(const QByteArray& frame)
{
    return frame.startsWith('J');
}

bool CarreraCommand::confirmsStartButton(const QByteArray& reply)
{
    // Longer "$" replies are statuses and crossings.
    static constexpr qsizetype longestShortReply = 7;
    return reply.startsWith('T') || (reply.endsWith('$') && reply.size() <= longestShortReply);
}

bool CarreraCommand::confirmsTimerReset(const QByteArray& reply)
{
    return reply == "=";
}

bool CarreraCommand::confirmsProgramming(const QByteArray& reply)
{
    return reply == "J";
}

std::optional<int> CarreraCommand::firmwareVersion(const QByteArray& reply)
{
    // The "$" form drops the echoed "0"; the "0" adds nothing to the check.
    QByteArray frame = reply;
    if (reply.size() == 6 && reply.back() == '$')
        frame = QByteArray(1, '0') + reply.first(5);
    if (frame.size() != 6 || frame.at(0) != '0')
        return std::nullopt;
    int version = 0;
    for (qsizetype i = 1; i <= 4; ++i) {
        const char digit = frame.at(i);
        if (digit < '0' || digit > '9')
            return std::nullopt;
        version = version * 10 + (digit - '0');
    }
    // "05330;" and "5330;$" both give 5330: the digits sum to 11, and ";" is 0x3B.
    if (sumNibble(frame, 0, 5) != nibble(frame.at(5)))
        return std::nullopt;
    return version;
}

CarreraLight CarreraLight::raw(int value)
{
    switch (value) {
    case 0:
        return LightReady {};
    case 1:
        return LightStopped {};
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        // Raw 2 is one lit lamp, raw 6 all five.
        return LightCountdown {value - 1};
    case 7:
        return LightRunning {};
    case 8:
    case 9:
        return LightFalseStart {};
    default:
        return LightUnknown {};
    }
}

QString CarreraLight::label() const
{
    struct Labels {
        QString operator()(const LightReady&) const { return QStringLiteral("Bereit"); }
        QString operator()(const LightStopped&) const { return QStringLiteral("Angehalten"); }
        QString operator()(const LightCountdown& countdown) const
        {
            return QStringLiteral("Startampel %1/5").arg(countdown.lamps);
        }
        QString operator()(const LightRunning&) const { return QStringLiteral("Freigegeben"); }
        QString operator()(const LightFalseStart&) const { return QStringLiteral("Frühstart gemeldet"); }
        QString operator()(const LightUnknown&) const { return QStringLiteral("Unbekannt"); }
    };
    // Each state needs its overload in Labels: one added to the variant does not compile until it
    // has a label.
    return std::visit(Labels {}, m_state);
}

size_t qHash(const CarreraLight& light, size_t seed) noexcept
{
    // The leading :: is needed, since the qHash overloads of this namespace hide the global one
    // for a plain integer.
    return ::qHash(light.state().index(), seed);
}

} // namespace korvelin
