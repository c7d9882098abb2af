#include "services/api_models/garage_records.h"
#include "core/sorell_json/record_fields.h"

#include <QtNumeric>

#include <chrono>
#include <cstdint>
#include <string>

namespace korvelin {

namespace {

// Unix seconds; a fraction is cut off.
struct UnixSeconds {
    static Instant read(const Json& value)
    {
        const std::int64_t seconds = asInt(value);
        std::int64_t micros = 0;
        if (qMulOverflow(seconds, std::int64_t {1'000'000}, &micros))
            throw JsonRangeError("Zeitpunkt außerhalb des gültigen Bereichs: " + std::to_string(seconds));
        return Instant(std::chrono::microseconds(micros));
    }
    static Json write(Instant instant)
    {
        return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
    }
};

// A picture address from the service: text, parsed leniently. Anything but an http or
// https address with a host (a file, a resource, inline data, a relative reference)
// reads as none, so a screen never loads a local file on the service's word.
std::optional<QUrl> webAddress(const Json& value)
{
    QUrl url(asText(value), QUrl::TolerantMode);
    const QString scheme = url.scheme(); // held in lower case
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// What a save sends; the reader takes the rest as well.
constexpr auto savedVehicleFields = std::tuple {
    field<codec::Nested<Car>>("car", &GarageVehicle::car),
    field<codec::Bool>("visible", &GarageVehicle::visible, optional),
};
constexpr auto vehicleFields =
    std::tuple_cat(savedVehicleFields,
                   std::tuple {
                       field<codec::Text>("sharedBy", &GarageVehicle::sharedBy, optional),
                       field<codec::Text>("ownerAlias", &GarageVehicle::ownerAlias, optional),
                   });

// The picture address is read on its own (webAddress).
constexpr auto suggestionFields = std::tuple {
    field<codec::Text>("article", &VehicleSuggestion::article),
    field<codec::Text>("designation", &VehicleSuggestion::designation, optional),
    field<codec::Text>("scale", &VehicleSuggestion::scale, optional),
};

constexpr auto recipientFields = std::tuple {
    field<codec::Id>("id", &ShareRecipient::id),
    field<codec::Text>("alias", &ShareRecipient::alias),
    field<codec::Text>("username", &ShareRecipient::username, optional),
    field<UnixSeconds>("expires", &ShareRecipient::expires, optional),
};

// The driver of the best lap travels inside "best".
constexpr auto trackSharingFields = std::tuple {
    field<codec::Nested<Track>>("track", &TrackSharing::track),
    field<codec::Id>("owner", &TrackSharing::owner),
    field<codec::Text>("alias", &TrackSharing::alias),
    field<codec::Nested<PersonalTrackRecord>>("best", &TrackSharing::best, optional),
};

} // namespace

// ---- GarageVehicle ----------------------------------------------------------------

Json GarageVehicle::toJson() const
{
    return writeFields(*this, savedVehicleFields);
}

GarageVehicle GarageVehicle::fromJson(const Json& json)
{
    return readFields<GarageVehicle>(json, vehicleFields, "Garagenauto");
}

// ---- VehicleSuggestion --------------------------------------------------------------

Json VehicleSuggestion::toJson() const
{
    Json json = writeFields(*this, suggestionFields);
    if (image)
        json["image"] = image->toString().toStdString();
    return json;
}

VehicleSuggestion VehicleSuggestion::fromJson(const Json& json)
{
    auto suggestion = readFields<VehicleSuggestion>(json, suggestionFields, "Katalogtreffer");
    suggestion.image = readOptional(json, "image", webAddress).value_or(std::nullopt);
    return suggestion;
}

// ---- ShareRecipient -----------------------------------------------------------------

Json ShareRecipient::toJson() const
{
    return writeFields(*this, recipientFields);
}

ShareRecipient ShareRecipient::fromJson(const Json& json)
{
    return readFields<ShareRecipient>(json, recipientFields, "Freigabe");
}

// ---- TrackSharing -------------------------------------------------------------------

Json TrackSharing::toJson() const
{
    Json json = writeFields(*this, trackSharingFields);
    if (best && driver)
        json["best"]["driver"] = korvelin::toJson(*driver);
    return json;
}

TrackSharing TrackSharing::fromJson(const Json& json)
{
    auto sharing = readFields<TrackSharing>(json, trackSharingFields, "Streckenfreigabe");
    sharing.driver = readOptional(member(json, "best"), "driver", asText);
    return sharing;
}

} // namespace korvelin
