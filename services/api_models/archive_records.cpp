/*
 * Converts the archive records between JSON and C++ objects. Constexpr field tables pair each JSON
 * member name with a codec and a data member, and a record's toJson and fromJson hand the same
 * table to writeFields and readFields, so an edit to a table changes both directions. Larger
 * records reach the smaller ones through the Nested, ListOf and RecordsById codecs. CloudResult
 * and Participation also check members they do not keep.
 */
#include "services/api_models/archive_records.h"
#include "core/sorell_json/record_fields.h"

namespace korvelin {

namespace {

// A list of ids, each held in upper case.
struct Ids {
    // Keeps the order and any duplicates of the input; an empty array gives an empty list.
    static QList<QString> read(const Json& value)
    {
        // Null is refused here as well, so an absent list has to be handled before this codec is
        // called.
        if (!value.is_array())
            throw JsonTypeError("Liste erwartet, " + jsonTypeName(value) + " gefunden");
        QList<QString> ids;
        ids.reserve(static_cast<qsizetype>(value.size()));
        for (const Json& id : value)
            ids.append(decodeId(id));
        return ids;
    }
    // The ids are already held as plain text, so decodeId needs no counterpart on the way out.
    static Json write(const QList<QString>& ids) { return codec::Texts::write(ids); }
};

// An object whose member names are ids (held in upper case), each with a record.
template <class Record>
struct RecordsById {
    // Member names that decodeId turns into the same id share one entry: QMap::insert replaces the
    // earlier record with the later one.
    static QMap<QString, Record> read(const Json& value)
    {
        requireObject(value, "Objekt");
        QMap<QString, Record> records;
        // decodeId takes a JSON value, so the member name is wrapped in one first.
        for (const auto& [key, record] : value.items())
            records.insert(decodeId(Json(key)), Record::fromJson(record));
        return records;
    }
    static Json write(const QMap<QString, Record>& records)
    {
        // Starting from an object makes an empty map come out as {} and not as null.
        Json json = Json::object();
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            json[it.key().toStdString()] = it.value().toJson();
        return json;
    }
};

constexpr auto cloudResultFields = std::tuple {
    field<codec::Id>("id", &CloudResult::id),
    field<codec::Int>("revision", &CloudResult::revision),
};

constexpr auto personalRecordFields = std::tuple {
    field<codec::Int>("millis", &PersonalTrackRecord::millis),
    field<codec::Text>("carName", &PersonalTrackRecord::carName, optional),
};

constexpr auto rankingFields = std::tuple {
    field<codec::Int>("position", &ParticipationRanking::position),
    field<codec::Text>("name", &ParticipationRanking::name, optional),
    field<codec::Int>("millis", &ParticipationRanking::millis),
};

// "channel" and "track" have no entry because Participation has no place for them; fromJson checks
// them separately and toJson leaves them out.
constexpr auto participationFields = std::tuple {
    field<codec::Id>("id", &Participation::id),
    field<codec::Id>("seatID", &Participation::seatID, optional),
    field<codec::Text>("name", &Participation::name, optional),
    field<codec::Nested<Car>>("car", &Participation::car),
    field<codec::ListOf<Lap>>("laps", &Participation::laps, optional),
    field<codec::ListOf<ParticipationRanking>>("leaders", &Participation::leaders, optional),
    field<codec::Nested<ParticipationRanking>>("personalResult", &Participation::personalResult, optional),
};

// RecordsById stands directly as the codec of "records", since that member is an object keyed by
// track id and not a list.
constexpr auto trackRecordsFields = std::tuple {
    field<codec::Nested<Track>>("lastTrack", &TrackRecordsAnswer::lastTrack, optional),
    field<codec::Nested<PersonalTrackRecord>>("lastRaceBest", &TrackRecordsAnswer::lastRaceBest, optional),
    field<RecordsById<PersonalTrackRecord>>("records", &TrackRecordsAnswer::records),
    field<codec::ListOf<Track>>("drivenTracks", &TrackRecordsAnswer::drivenTracks),
};

// Uses Ids and not codec::Texts, so that these ids match the upper-case ids of the other records.
constexpr auto historyFields = std::tuple {
    field<Ids>("races", &HistoryAnswer::races),
    field<Ids>("laps", &HistoryAnswer::laps),
};

} // namespace

// ---- CloudResult ----------------------------------------------------------------------

Json CloudResult::toJson() const
{
    return writeFields(*this, cloudResultFields);
}

CloudResult CloudResult::fromJson(const Json& json)
{
    auto result = readFields<CloudResult>(json, cloudResultFields, "Ergebnis");
    // The results of both checks are dropped; they are called only so that a value of the wrong
    // type is refused.
    checkOptional(json, "name", asText);
    checkOptional(json, "saved", asDouble);
    return result;
}

// ---- PersonalTrackRecord ------------------------------------------------------------

Json PersonalTrackRecord::toJson() const
{
    return writeFields(*this, personalRecordFields);
}

PersonalTrackRecord PersonalTrackRecord::fromJson(const Json& json)
{
    return readFields<PersonalTrackRecord>(json, personalRecordFields, "Streckenrekord");
}

// ---- ParticipationRanking -----------------------------------------------------------

Json ParticipationRanking::toJson() const
{
    return writeFields(*this, rankingFields);
}

ParticipationRanking ParticipationRanking::fromJson(const Json& json)
{
    return readFields<ParticipationRanking>(json, rankingFields, "Platzierung");
}

// ---- Participation ------------------------------------------------------------------

Json Participation::toJson() const
{
    return writeFields(*this, participationFields);
}

Participation Participation::fromJson(const Json& json)
{
    auto participation = readFields<Participation>(json, participationFields, "Teilnahme");
    // Called for its check alone: the number is read and discarded.
    readRequired(json, "channel", asDouble);
    checkOptional(json, "track", Track::fromJson);
    return participation;
}

// ---- answers ------------------------------------------------------------------------

Json TrackRecordsAnswer::toJson() const
{
    return writeFields(*this, trackRecordsFields);
}

TrackRecordsAnswer TrackRecordsAnswer::fromJson(const Json& json)
{
    return readFields<TrackRecordsAnswer>(json, trackRecordsFields, "Streckenrekorde");
}

Json HistoryAnswer::toJson() const
{
    return writeFields(*this, historyFields);
}

HistoryAnswer HistoryAnswer::fromJson(const Json& json)
{
    return readFields<HistoryAnswer>(json, historyFields, "Verlauf");
}

QList<CloudResult> readCloudResults(const Json& json)
{
    // Each element goes through the same reader as a single record, so the checks of "name" and
    // "saved" apply here too.
    return decodeList(json, CloudResult::fromJson);
}

QList<Participation> readParticipation(const Json& json)
{
    return decodeList(json, Participation::fromJson);
}

} // namespace korvelin
