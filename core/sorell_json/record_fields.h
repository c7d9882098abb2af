#pragma once
// Records described once. A record lists its members in a table of fields, each with
// its JSON key, the member and how its value is read and written; the table drives
// writing, reading and equality, so the three cannot drift apart.
//
//     constexpr auto sessionFields = std::tuple {
//         field<codec::Text>("token", &CloudSession::token),
//         field<codec::Text>("username", &CloudSession::username, optional),
//     };
//     Json CloudSession::toJson() const { return writeFields(*this, sessionFields); }
//     CloudSession CloudSession::fromJson(const Json& json)
//     { return readFields<CloudSession>(json, sessionFields, "Sitzung"); }
//
// Reading ignores members the table does not name, fails on a missing or null required
// field and on a value of the wrong type, and leaves an absent optional field at its
// default (none for std::optional members). Writing goes in table order; an empty
// std::optional member is left out, or written as null where the field says so.

#include "core/sorell_json/sorell_json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace korvelin {

// How a field is present in JSON.
enum class Presence {
    required, // missing or null fails the reader
    optional, // missing or null gives the member's default
};
inline constexpr Presence optional = Presence::optional;

// How an absent std::optional member is written.
enum class WhenNone {
    omit, // leave the key out (the builder writers)
    null, // write null (the literal writers)
};

template <class Record, class Member, class Codec>
struct Field {
    std::string_view key;
    Member Record::*member;
    Presence presence = Presence::required;
    WhenNone whenNone = WhenNone::omit;
};

template <class Codec, class Record, class Member>
constexpr Field<Record, Member, Codec> field(std::string_view key, Member Record::*member,
                                             Presence presence = Presence::required, WhenNone whenNone = WhenNone::omit)
{
    return {key, member, presence, whenNone};
}

// Codecs: how one value is read from and written to JSON.
namespace codec {

struct Text {
    static QString read(const Json& value) { return asText(value); }
    static Json write(const QString& text) { return toJson(text); }
};
struct Int {
    static std::int64_t read(const Json& value) { return asInt(value); }
    static Json write(std::int64_t number) { return number; }
};
struct Double {
    static double read(const Json& value) { return asDouble(value); }
    static Json write(double number) { return number; }
};
// A JSON boolean; any other type fails.
struct Bool {
    static bool read(const Json& value) { return asBool(value); }
    static Json write(bool flag) { return flag; }
};
// True only for a JSON true: any other value, of any type, reads as false.
struct ExactlyTrue {
    static bool read(const Json& value) { return value.is_boolean() && value.get<bool>(); }
    static Json write(bool flag) { return flag; }
};
struct Date {
    static Instant read(const Json& value) { return decodeDate(value); }
    static Json write(Instant date) { return encodeDate(date); }
};
// A UUID, held in upper case.
struct Id {
    static QString read(const Json& value) { return decodeId(value); }
    static Json write(const QString& id) { return toJson(id); }
};
// An absolute address; text that is no valid URL fails.
struct Url {
    static QUrl read(const Json& value)
    {
        const QUrl url(asText(value), QUrl::StrictMode);
        if (!url.isValid())
            throw JsonFormatError("Ungültige Adresse: " + value.get_ref<const std::string&>());
        return url;
    }
    static Json write(const QUrl& url) { return url.toString().toStdString(); }
};
// A nested record with its own toJson and fromJson.
template <class Record>
struct Nested {
    static Record read(const Json& value) { return Record::fromJson(value); }
    static Json write(const Record& record) { return record.toJson(); }
};
// A list of records; every element must be an object.
template <class Record>
struct ListOf {
    static QList<Record> read(const Json& value) { return decodeList(value, Record::fromJson); }
    static Json write(const QList<Record>& records) { return toJsonList(records); }
};
// A list of texts.
struct Texts {
    static QList<QString> read(const Json& value)
    {
        if (!value.is_array())
            throw JsonTypeError("Liste erwartet, " + jsonTypeName(value) + " gefunden");
        QList<QString> texts;
        texts.reserve(static_cast<qsizetype>(value.size()));
        for (const Json& text : value)
            texts.append(asText(text));
        return texts;
    }
    static Json write(const QList<QString>& texts)
    {
        Json list = Json::array();
        for (const QString& text : texts)
            list.push_back(toJson(text));
        return list;
    }
};

} // namespace codec

namespace detail {

template <class T>
struct IsOptional : std::false_type { };
template <class T>
struct IsOptional<std::optional<T>> : std::true_type { };

template <class Record, class Member, class Codec>
void writeField(Json& json, const Record& record, const Field<Record, Member, Codec>& field)
{
    const Member& value = record.*field.member;
    if constexpr (IsOptional<Member>::value) {
        if (value)
            json[std::string(field.key)] = Codec::write(*value);
        else if (field.whenNone == WhenNone::null)
            json[std::string(field.key)] = nullptr;
    } else {
        json[std::string(field.key)] = Codec::write(value);
    }
}

template <class Record, class Member, class Codec>
void readField(const Json& json, Record& record, const Field<Record, Member, Codec>& field)
{
    const auto read = [](const Json& value) { return Codec::read(value); };
    Member& target = record.*field.member;
    if (field.presence == Presence::required) {
        target = readRequired(json, field.key, read);
        return;
    }
    auto value = readOptional(json, field.key, read);
    if constexpr (IsOptional<Member>::value)
        target = std::move(value);
    else if (value)
        target = std::move(*value);
}

} // namespace detail

// The record as a JSON object, its fields in table order.
template <class Record, class Table>
Json writeFields(const Record& record, const Table& table)
{
    Json json = Json::object();
    std::apply([&](const auto&... field) { (detail::writeField(json, record, field), ...); }, table);
    return json;
}

// A record read from a JSON object; `what` names it in the error for a non-object.
template <class Record, class Table>
Record readFields(const Json& json, const Table& table, std::string_view what)
{
    requireObject(json, what);
    Record record {};
    std::apply([&](const auto&... field) { (detail::readField(json, record, field), ...); }, table);
    return record;
}

// Member-wise equality over the table's fields.
template <class Record, class Table>
bool equalFields(const Record& a, const Record& b, const Table& table)
{
    return std::apply([&](const auto&... field) { return ((a.*field.member == b.*field.member) && ...); }, table);
}

} // namespace korvelin
