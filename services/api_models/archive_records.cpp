#include "services/api_models/archive_records.h"
#include "core/sorell_json/record_fields.h"

namespace korvelin {

namespace {

constexpr auto personalRecordFields = std::tuple {
    field<codec::Int>("millis", &PersonalTrackRecord::millis),
    field<codec::Text>("carName", &PersonalTrackRecord::carName, optional),
};

} // namespace

// ---- PersonalTrackRecord ------------------------------------------------------------

Json PersonalTrackRecord::toJson() const
{
    return writeFields(*this, personalRecordFields);
}

PersonalTrackRecord PersonalTrackRecord::fromJson(const Json& json)
{
    return readFields<PersonalTrackRecord>(json, personalRecordFields, "Streckenrekord");
}

} // namespace korvelin
