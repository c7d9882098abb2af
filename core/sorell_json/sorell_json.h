#pragma once
// The JSON conventions every record reader and writer shares: dates, ids, byte
// blocks, lenient numbers, lists, the null-skipping builder and equality by text.

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/instant.h"
#include "core/sorell_json/json_fwd.h"

#include <nlohmann/json.hpp>

namespace korvelin {

// Base of every error a reader raises; what() is a readable text.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A value of the wrong JSON type, a missing required member, or a number that
// does not fit the integer it is read into.
class JsonTypeError : public JsonError {
public:
    using JsonError::JsonError;
};
// Text that does not have the required form: an id, base64, an enumeration name.
class JsonFormatError : public JsonError {
public:
    using JsonError::JsonError;
};
// A date outside the representable range.
class JsonRangeError : public JsonError {
public:
    using JsonError::JsonError;
};
// A non-finite double where a date is expected.
class JsonUnsupportedError : public JsonError {
public:
    using JsonError::JsonError;
};
// Raised by the writer for values JSON cannot carry (NaN, infinity).
class JsonEncodeError : public JsonError {
public:
    using JsonError::JsonError;
};

// ---- dates ----------------------------------------------------------------
double encodeDate(Instant date);
Instant decodeDate(const Json& value);
std::optional<Instant> decodeDateOrNull(const Json& value);

// ---- ids ------------------------------------------------------------------
QString newId();
bool isUuid(const QString& text);
// Ids (of accounts, records, rooms) are the same ignoring case: the service and older
// files may write them in either.
bool sameId(const QString& a, const QString& b);
// An id that may be missing against one that is there.
inline bool sameAccount(const std::optional<QString>& a, const QString& b)
{
    return a && sameId(*a, b);
}
bool isUuid(std::string_view text);
QString decodeId(const Json& value);
std::optional<QString> decodeIdOrNull(const Json& value);

// ---- byte blocks ----------------------------------------------------------
std::optional<QString> encodeData(const std::optional<QByteArray>& bytes);
std::optional<QByteArray> decodeData(const Json& value);

// ---- numbers --------------------------------------------------------------
std::int64_t asInt(const Json& value);
std::optional<std::int64_t> asIntOrNull(const Json& value);
double asDouble(const Json& value);
std::optional<double> asDoubleOrNull(const Json& value);

// Plain casts for texts and booleans (a number where a text is expected fails).
QString asText(const Json& value);
bool asBool(const Json& value);

// ---- enumerations ---------------------------------------------------------
// The index of the text value among the names; an unknown name or a non-text
// raises an error naming the enumeration.
std::size_t decodeEnumIndex(const Json& value, std::span<const std::string_view> names, std::string_view enumName);

// ---- lists ----------------------------------------------------------------
template <class Reader>
auto decodeList(const Json& value, Reader&& read) -> QList<decltype(read(value))>;
template <class Reader>
auto decodeListOrNull(const Json& value, Reader&& read) -> std::optional<QList<decltype(read(value))>>;

// ---- equality and text ----------------------------------------------------
bool jsonEquals(const Json& a, const Json& b);

// Compact JSON text. Throws JsonEncodeError on NaN or infinity anywhere in the
// value, since null in their place could not be read back.
std::string encodeJson(const Json& value);
// Parses JSON text. Invalid JSON or invalid UTF-8 throws JsonFormatError.
Json parseJson(std::string_view text);

// ---- the builder ----------------------------------------------------------
// Fills an object member by member; a null value leaves the member absent.
class JsonObject {
public:
    Json map = Json::object();

    void put(std::string_view key, Json value);
    template <class T, class Conv>
    void put(std::string_view key, const std::optional<T>& value, Conv&& convert)
    {
        if (value)
            put(key, Json(convert(*value)));
    }
};

// ---- conversions between our value types and JSON --------------------------
inline Json toJson(const QString& text)
{
    return Json(text.toStdString());
}
template <class T>
Json toJson(const std::optional<T>& value)
{
    return value ? toJson(*value) : Json();
}
// Writes a list of records through their toJson().
template <class List>
Json toJsonList(const List& items)
{
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    return list;
}

// ---- reading members --------------------------------------------------------
// A member's value, or a null value when the member is missing.
const Json& member(const Json& object, std::string_view key);
// A required member: missing or null raises JsonTypeError naming the key.
const Json& required(const Json& object, std::string_view key);
// Checks that the value is an object (raises JsonTypeError naming what was expected).
void requireObject(const Json& value, std::string_view what);

// Runs a reader on a required member and names the member in type errors.
template <class Reader>
auto readRequired(const Json& object, std::string_view key, Reader&& read) -> decltype(read(object))
{
    const Json& value = required(object, key);
    try {
        return read(value);
    } catch (const JsonTypeError& e) {
        throw JsonTypeError(std::string(key) + ": " + e.what());
    }
}
// Runs a reader on an optional member: missing or null gives none.
template <class Reader>
auto readOptional(const Json& object, std::string_view key, Reader&& read) -> std::optional<decltype(read(object))>
{
    const Json& value = member(object, key);
    if (value.is_null())
        return std::nullopt;
    try {
        return read(value);
    } catch (const JsonTypeError& e) {
        throw JsonTypeError(std::string(key) + ": " + e.what());
    }
}

// A member the record does not keep: missing and null pass, anything else must read.
template <class Reader>
void checkOptional(const Json& json, std::string_view key, Reader&& read)
{
    static_cast<void>(readOptional(json, key, std::forward<Reader>(read)));
}

// A member the record does not keep but that must be there and read.
template <class Reader>
void checkRequired(const Json& json, std::string_view key, Reader&& read)
{
    static_cast<void>(readRequired(json, key, std::forward<Reader>(read)));
}

// A readable name of a value's JSON type, for error texts.
std::string jsonTypeName(const Json& value);

// A string member that may be missing or null: empty then.
inline QString optionalText(const Json& json, std::string_view key)
{
    return readOptional(json, key, asText).value_or(QString());
}

// The writer of an enum member: its case name.
inline Json enumJson(std::string_view name)
{
    return Json(std::string(name));
}

// A reader or writer that takes the value as it is.
constexpr auto asIs = [](auto value) { return value; };

template <class Reader>
auto decodeList(const Json& value, Reader&& read) -> QList<decltype(read(value))>
{
    if (!value.is_array())
        throw JsonTypeError("Liste erwartet, " + jsonTypeName(value) + " gefunden");
    QList<decltype(read(value))> result;
    result.reserve(static_cast<qsizetype>(value.size()));
    for (const Json& element : value) {
        if (!element.is_object())
            throw JsonTypeError("Listenelement: Objekt erwartet, " + jsonTypeName(element) + " gefunden");
        result.push_back(read(element));
    }
    return result;
}

template <class Reader>
auto decodeListOrNull(const Json& value, Reader&& read) -> std::optional<QList<decltype(read(value))>>
{
    if (value.is_null())
        return std::nullopt;
    return decodeList(value, std::forward<Reader>(read));
}

} // namespace korvelin
