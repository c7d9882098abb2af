#pragma once
// The service's records of the account's archive: results, personal track records,
// races driven in other hosts' rooms.

#include "core/sorell_json/json_fwd.h"

#include <QString>

#include <cstdint>

namespace korvelin {

// The best lap of the account on a track.
class PersonalTrackRecord {
public:
    std::int64_t millis = 0;
    QString carName; // the empty text when the service names none

    Json toJson() const; // builder writer
    static PersonalTrackRecord fromJson(const Json& json);
};

} // namespace korvelin
