/*
 * Converts between JSON and the program's values, refusing a wrong JSON type with a typed
 * exception and a German message instead of guessing. On the way in, parseJson builds the tree,
 * member or required picks a value, and the decoders check its type before they convert it. The
 * OrNull variants pass null through as an empty optional and otherwise defer to the strict
 * decoder. On the way out, values are encoded one by one and encodeJson turns the finished tree
 * into text. Apart from one constant null that member hands out, nothing is kept between calls.
 */
#include "core/sorell_json/sorell_json.h"

#include <QRandomGenerator>

#include <cmath>
#include <limits>

namespace korvelin {

namespace {

// Seconds from 1970 to the start of 2001: 31 years with 8 leap days are 11,323 days of 86,400
// seconds. Dates are stored in JSON relative to 2001, while Instant counts from 1970.
constexpr std::int64_t kEpoch2001Seconds = 978'307'200;
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kEpoch2001Micros = kEpoch2001Seconds * kMicrosPerSecond;
// The widest instant a date may name, in microseconds either side of the Unix epoch.
constexpr double kMaxMicros = 8'640'000'000'000'000'000.0;

// 2^63 as a double: the first value that no longer fits in int64.
constexpr double kInt64Bound = 9'223'372'036'854'775'808.0;

std::string describe(const Json& value)
{
    // Invalid UTF-8 is replaced here, because a throwing dump would hide the error that this text
    // is meant to describe.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Longer text is cut to 37 bytes plus three dots, so the result never exceeds 40 bytes.
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

// Never returns, so callers can go straight on with the conversion after their type check.
[[noreturn]] void typeError(const char* expected, const Json& value)
{
    throw JsonTypeError(std::string(expected) + " erwartet, " + jsonTypeName(value) + " gefunden");
}

// Throws on the first NaN or infinity; null in their place could not be read back.
void checkFinite(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            throw JsonEncodeError("JSON kann keine ungültige Zahl (NaN oder unendlich) speichern");
        break;
    case Json::value_t::array:
    case Json::value_t::object:
        // Iterating an object yields its member values, so nested lists and objects are both
        // checked to full depth.
        for (const Json& element : value)
            checkFinite(element);
        break;
    default:
        break;
    }
}

} // namespace

std::string jsonTypeName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "Wahrheitswert";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "Zahl";
    case Json::value_t::string:
        return "Text";
    case Json::value_t::array:
        return "Liste";
    case Json::value_t::object:
        return "Objekt";
    default:
        return "unbekannter Wert";
    }
}

// ---- dates ----------------------------------------------------------------

double encodeDate(Instant date)
{
    // Subtract in integers first: the one division then rounds correctly, so every
    // microsecond instant comes back unchanged through decodeDate.
    const std::int64_t micros = date.time_since_epoch().count() - kEpoch2001Micros;
    return static_cast<double>(micros) / static_cast<double>(kMicrosPerSecond);
}

Instant decodeDate(const Json& value)
{
    if (!value.is_number())
        typeError("Datum (Zahl)", value);
    // JSON integers are accepted too and become doubles here.
    const double seconds = value.get<double>();
    if (!std::isfinite(seconds))
        throw JsonUnsupportedError("Datum ist keine endliche Zahl");
    // Range check in double before any integer conversion.
    const double approxMicros = (seconds + static_cast<double>(kEpoch2001Seconds)) * 1e6;
    // A huge finite input can overflow to infinity in the product and is caught here as well. The
    // limit lies below the int64 maximum of about 9.22e18, so the integer arithmetic below cannot
    // overflow.
    if (!(std::fabs(approxMicros) <= kMaxMicros))
        throw JsonRangeError("Datum außerhalb des gültigen Bereichs: microsecondsSinceEpoch " + describe(value));
    // Whole seconds and the fraction are each exact in a double, so rounding the
    // fraction alone finds the nearest microsecond; halves go away from zero.
    const double whole = std::trunc(seconds);
    // The fraction keeps the sign of the input: -1.25 splits into -1 and -0.25, giving -1,000,000
    // - 250,000 microseconds before the 2001 offset is added.
    const double fraction = seconds - whole;
    const std::int64_t micros =
        static_cast<std::int64_t>(whole) * kMicrosPerSecond + std::llround(fraction * 1e6) + kEpoch2001Micros;
    return Instant(std::chrono::microseconds(micros));
}

std::optional<Instant> decodeDateOrNull(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return decodeDate(value);
}

// ---- ids ------------------------------------------------------------------

QString newId()
{
    // 128 random bits from the system generator, spread over 16 bytes below, lowest byte of each
    // word first.
    std::array<quint32, 4> words {};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    std::array<unsigned char, 16> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
    // Sets the UUID version to 4 (random) in the upper half of byte 6, then the standard variant
    // in the top two bits of byte 8. For example 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

    static constexpr char digits[] = "0123456789ABCDEF";
    QString id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all. The
        // digits are upper case, the same form that decodeId returns.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id.append(QLatin1Char('-'));
        id.append(QLatin1Char(digits[bytes[i] >> 4]));
        id.append(QLatin1Char(digits[bytes[i] & 0x0F]));
    }
    return id;
}

namespace {
// Shared by the UTF-16 and the byte overload of isUuid; checks the layout and hex digits in either
// case, but not version or variant.
template <class Char>
bool isUuidChars(const Char* data, std::size_t size)
{
    if (size != 36)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        // Widened rather than narrowed, so a UTF-16 unit such as 0x0141 cannot pass as the letter
        // A (0x41).
        const auto c = static_cast<char32_t>(data[i]);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != U'-')
                return false;
        } else if (!((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'))) {
            return false;
        }
    }
    return true;
}
} // namespace

bool sameId(const QString& a, const QString& b)
{
    // Ignores case, so an id that did not go through decodeId still matches its upper-case form.
    // Neither text is checked for being a UUID.
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isUuid(const QString& text)
{
    return isUuidChars(text.utf16(), static_cast<std::size_t>(text.size()));
}

bool isUuid(std::string_view text)
{
    return isUuidChars(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

QString decodeId(const Json& value)
{
    if (!value.is_string())
        typeError("UUID-Text", value);
    const auto& text = value.get_ref<const std::string&>();
    // Checked before the conversion, so toUpper only ever sees ASCII and the length stays 36.
    if (!isUuid(std::string_view(text)))
        throw JsonFormatError("Ungültige UUID: " + text);
    return QString::fromStdString(text).toUpper();
}

std::optional<QString> decodeIdOrNull(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return decodeId(value);
}

// ---- byte blocks ----------------------------------------------------------

std::optional<QString> encodeData(const std::optional<QByteArray>& bytes)
{
    // Only absent bytes give no text; a present but empty block still gives a text, an empty one.
    if (!bytes)
        return std::nullopt;
    return QString::fromLatin1(bytes->toBase64());
}

std::optional<QByteArray> decodeData(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        typeError("Base64-Text", value);
    const auto& text = value.get_ref<const std::string&>();
    // Strict: any character outside the alphabet (line breaks included) is an error,
    // never silently skipped.
    auto result =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        throw JsonFormatError("Ungültige Base64-Daten");
    return std::move(result.decoded);
}

// ---- numbers --------------------------------------------------------------

std::int64_t asInt(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        // The parser stores non-negative integers as unsigned, so ordinary positive numbers arrive
        // here. Values above the int64 maximum are refused instead of wrapping to negative.
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw JsonTypeError("Ganzzahl außerhalb des gültigen Bereichs: " + describe(value));
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
        // The fraction is dropped toward zero: 3.9 gives 3 and -3.9 gives -3.
        const double d = std::trunc(value.get<double>());
        // The bounds are uneven because -2^63 fits in int64 and 2^63 does not. NaN needs the
        // isfinite test, since both comparisons are false for it.
        if (!std::isfinite(d) || d >= kInt64Bound || d < -kInt64Bound)
            throw JsonTypeError("Ganzzahl außerhalb des gültigen Bereichs: " + describe(value));
        return static_cast<std::int64_t>(d);
    }
    default:
        typeError("Zahl", value);
    }
}

std::optional<std::int64_t> asIntOrNull(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return asInt(value);
}

double asDouble(const Json& value)
{
    // Integers pass as well, but beyond 2^53 they may be rounded to the nearest double.
    if (!value.is_number())
        typeError("Zahl", value);
    return value.get<double>();
}

std::optional<double> asDoubleOrNull(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return asDouble(value);
}

QString asText(const Json& value)
{
    if (!value.is_string())
        typeError("Text", value);
    return QString::fromStdString(value.get_ref<const std::string&>());
}

bool asBool(const Json& value)
{
    // Numbers and texts such as 1 or "true" are refused, not converted.
    if (!value.is_boolean())
        typeError("Wahrheitswert", value);
    return value.get<bool>();
}

// ---- enumerations ---------------------------------------------------------

std::size_t decodeEnumIndex(const Json& value, std::span<const std::string_view> names, std::string_view enumName)
{
    if (!value.is_string())
        typeError("Text", value);
    const auto& text = value.get_ref<const std::string&>();
    // The match is exact, including case, and the result is the position in the list, so the order
    // of names must follow the enum the caller maps it to.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text)
            return i;
    }
    throw JsonFormatError("Unbekannter Wert für " + std::string(enumName) + ": " + text);
}

// ---- equality and text ----------------------------------------------------

bool jsonEquals(const Json& a, const Json& b)
{
    // Compared as text, so member order and integer/double both count.
    return a.dump(-1, ' ', false, Json::error_handler_t::replace)
        == b.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodeJson(const Json& value)
{
    // Must come before the dump, which would write NaN and infinity as null without any error.
    checkFinite(value);
    try {
        // The default dump is strict and throws on invalid UTF-8; that is passed on as
        // JsonEncodeError, so callers need not know the library's exceptions.
        return value.dump();
    } catch (const Json::exception& e) {
        throw JsonEncodeError(e.what());
    }
}

Json parseJson(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Syntax errors, invalid UTF-8 and numbers too large for a double alike.
        throw JsonFormatError(std::string("Ungültiges JSON: ") + e.what());
    }
}

// ---- members ----------------------------------------------------------------

const Json& member(const Json& object, std::string_view key)
{
    // Static, so the returned reference stays valid after the call. A missing key, an explicit
    // null and a non-object all look the same to the caller.
    static const Json null;
    if (!object.is_object())
        return null;
    // A found member is returned by reference into the object, so it must not be used after the
    // object is changed or destroyed.
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

const Json& required(const Json& object, std::string_view key)
{
    // Tested first because member returns null for a non-object, which would then be reported as a
    // missing field instead of a wrong type.
    if (!object.is_object())
        typeError("Objekt", object);
    const Json& value = member(object, key);
    if (value.is_null())
        throw JsonTypeError("Pflichtfeld „" + std::string(key) + "“ fehlt");
    return value;
}

void requireObject(const Json& value, std::string_view what)
{
    // An empty object passes; missing fields only show up when they are read.
    if (!value.is_object())
        throw JsonTypeError(std::string(what) + ": Objekt erwartet, " + jsonTypeName(value) + " gefunden");
}

// ---- builder ------------------------------------------------------------------

void JsonObject::put(std::string_view key, Json value)
{
    // Null leaves the key out of the object. It does not remove a value put under the same key
    // earlier.
    if (value.is_null())
        return;
    // A second value for the same key replaces the first.
    map[std::string(key)] = std::move(value);
}

} // namespace korvelin
