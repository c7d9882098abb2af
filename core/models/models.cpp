/*
 * Turns the records into JSON and back, and fills in what a new record lacks: an id, a first setup
 * for a car, the measures of a track piece. The readers pass the stored values through the same
 * constructors that make new records, then set the remaining fields. Setup, Car, TrackPiece,
 * TrackPlan and Track copy themselves by writing JSON and reading it back, so a field missing from
 * either direction is lost in their copies. Setup is also compared and hashed by its written form,
 * which makes its toJson the definition of equality.
 */
#include "core/models/models.h"
#include "core/sorell_json/sorell_json.h"

#include <QHash>

#include <cmath>
#include <utility>

namespace korvelin {

namespace {

// The eleven texts of a setup, in writing order.
constexpr std::array<std::pair<std::string_view, QString Setup::*>, 11> setupTexts {{
    {"motor", &Setup::motor},
    {"gearing", &Setup::gearing},
    {"frontTires", &Setup::frontTires},
    {"rearTires", &Setup::rearTires},
    {"bearings", &Setup::bearings},
    {"chassis", &Setup::chassis},
    {"magnets", &Setup::magnets},
    {"ballast", &Setup::ballast},
    {"decoder", &Setup::decoder},
    {"guide", &Setup::guide},
    {"notes", &Setup::notes},
}};

// The decoder itself yields an optional, so the read gives two layers; value_or folds an absent
// member and an empty decoder result into the same nullopt.
std::optional<QByteArray> optionalData(const Json& json, std::string_view key)
{
    return readOptional(json, key, decodeData).value_or(std::nullopt);
}

// Lap lengths feed speeds, so anything that is not a positive finite number counts as
// unknown (0); -0.0 becomes +0.0 too, so the written text is always "0.0".
double clampMeters(double meters)
{
    return std::isfinite(meters) && meters > 0 ? meters : 0.0;
}

struct PieceDefaults {
    double size;
    std::int64_t degrees;
};

// The degrees matter only for a curve: 0.3 m radius over 60 degrees makes TrackPiece::length()
// return 0.3 * 60 * pi / 180, about 0.314 m.
PieceDefaults defaultsOf(TrackPieceKind kind)
{
    // There is no default label; a new kind without its own case would fall through to 0.345 m and
    // 0 degrees.
    switch (kind) {
    case TrackPieceKind::shortStraight:
        return {0.115, 0};
    case TrackPieceKind::curve:
        return {0.3, 60};
    case TrackPieceKind::crossover:
        return {0.69, 0};
    case TrackPieceKind::straight:
    case TrackPieceKind::controlUnit:
    case TrackPieceKind::overpass:
        break;
    }
    return {0.345, 0};
}

QList<TrackPoint> readContour(const Json& value)
{
    return decodeList(value, TrackPoint::fromJson);
}

QList<QList<TrackPoint>> readContours(const Json& value)
{
    // Without this test the loop below would also walk the members of a JSON object and take their
    // values for contours. An empty array is fine and gives an empty list.
    if (!value.is_array())
        throw JsonTypeError("Liste erwartet, " + jsonTypeName(value) + " gefunden");
    QList<QList<TrackPoint>> contours;
    contours.reserve(static_cast<qsizetype>(value.size()));
    for (const Json& contour : value)
        contours.push_back(readContour(contour));
    return contours;
}

} // namespace

// ---- Driver -------------------------------------------------------------------

Driver::Driver(QString id, QString name, std::int64_t color)
    : id(std::move(id))
    , name(std::move(name))
    , color(color)
{ }

Json Driver::toJson() const
{
    Json json = Json::object();
    // The qualified name is needed: inside the class, plain toJson finds the member function,
    // which hides the free one.
    json["id"] = korvelin::toJson(id);
    json["name"] = korvelin::toJson(name);
    json["color"] = color;
    return json;
}

// All three members are required; color is taken as stored, whatever the size of the palette.
Driver Driver::fromJson(const Json& json)
{
    return Driver(readRequired(json, "id", decodeId), readRequired(json, "name", asText),
                  readRequired(json, "color", asInt));
}

// ---- Setup --------------------------------------------------------------------

Setup::Setup(Instant createdAt)
    : Setup(newId(), createdAt)
{ }

// Fresh setups arrive here with a new id, read ones with the stored id; either way the eleven
// texts start out empty.
Setup::Setup(QString id, Instant createdAt)
    : id(std::move(id))
    , createdAt(createdAt)
{ }

Json Setup::toJson() const
{
    Json json = Json::object();
    json["id"] = korvelin::toJson(id);
    json["createdAt"] = encodeDate(createdAt);
    // Writer and reader share setupTexts, so a text listed there takes part in JSON, copies,
    // equality and hash at once.
    for (const auto& [key, text] : setupTexts)
        json[std::string(key)] = korvelin::toJson(this->*text);
    return json;
}

Setup Setup::fromJson(const Json& json)
{
    Setup setup(readRequired(json, "id", decodeId), readRequired(json, "createdAt", decodeDate));
    for (const auto& [key, text] : setupTexts)
        setup.*text = optionalText(json, key);
    return setup;
}

// The id travels along: the result stands for the same setup, not for a fresh one.
Setup Setup::copy() const
{
    return fromJson(toJson());
}

// Id and creation time count as much as the texts, so two setups with identical texts but their
// own ids differ.
bool operator==(const Setup& a, const Setup& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

size_t qHash(const Setup& setup, size_t seed) noexcept
{
    // The same text jsonEquals compares, so equal setups hash alike.
    return qHash(QByteArray::fromStdString(encodeJson(setup.toJson())), seed);
}

// ---- Car ----------------------------------------------------------------------

Car::Car(QString designation, QString article, QString scale, std::optional<QString> id,
         std::optional<QByteArray> photo, std::optional<QList<Setup>> setups)
    : id(id ? std::move(*id) : newId())
    , designation(std::move(designation))
    , article(std::move(article))
    , scale(std::move(scale))
    , photo(std::move(photo))
    , setups(setups ? std::move(*setups) : QList<Setup> {Setup(utcNow())})
{ }

Json Car::toJson() const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("designation", korvelin::toJson(designation));
    json.put("article", korvelin::toJson(article));
    json.put("scale", korvelin::toJson(scale));
    json.put("photo", korvelin::toJson(encodeData(photo)));
    json.put("setups", toJsonList(setups));
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // map, photo text included, would be copied.
    return std::move(json.map);
}

// A record without the setups member passes nullopt on, so the constructor adds one fresh setup,
// with another id at each reading. A stored empty list stays empty.
Car Car::fromJson(const Json& json)
{
    // Read ahead of the constructor call because the order in which arguments are evaluated is
    // unspecified; this way the id is checked first, then the designation.
    QString id = readRequired(json, "id", decodeId);
    QString designation = readRequired(json, "designation", asText);
    return Car(std::move(designation), optionalText(json, "article"), optionalText(json, "scale"), std::move(id),
               optionalData(json, "photo"),
               readOptional(json, "setups", [](const Json& value) { return decodeList(value, Setup::fromJson); }));
}

Car Car::copy() const
{
    return fromJson(toJson());
}

// Returns by value, so edits to the result do not reach setups. On an empty list each call makes
// another setup with its own id.
Setup Car::setup() const
{
    return setups.isEmpty() ? Setup(utcNow()) : setups.last();
}

// Separators have to go before the prefix rules, which test exact lengths: "200-30371" is filtered
// to the eight characters 20030371 and cut to 30371. "4007486303713" has thirteen, and the five
// from index 7 are 30371 as well, so both texts share one key.
QString Car::articleKey(const QString& text)
{
    // Full Unicode upper-casing ("ß" becomes "SS") before the filter.
    const QString upper = text.toUpper();
    QString key;
    key.reserve(upper.size());
    // Only ASCII digits and letters pass; other letters are dropped, not transcribed, so "Ä 12"
    // becomes "12".
    for (const QChar c : upper) {
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'))
            key.append(c);
    }
    // Catalogue numbers with the "200" prefix name the same article as without it.
    if (key.size() == 8 && key.startsWith(u"200"))
        key.remove(0, 3);
    // An EAN-13 of the maker: the five digits after its company prefix, without the check digit.
    if (key.size() == 13 && key.startsWith(u"4007486"))
        key = key.mid(7, 5);
    return key;
}

// ---- TrackPoint ---------------------------------------------------------------

Json TrackPoint::toJson() const
{
    Json json = Json::object();
    json["x"] = x;
    json["y"] = y;
    return json;
}

TrackPoint TrackPoint::fromJson(const Json& json)
{
    // Braces evaluate from left to right, so x is checked before y.
    return TrackPoint {readRequired(json, "x", asDouble), readRequired(json, "y", asDouble)};
}

// ---- TrackPiece ---------------------------------------------------------------

std::string_view nameOf(TrackPieceKind kind)
{
    // at() throws std::out_of_range for a value that has no name, instead of reading past the
    // array.
    return trackPieceKindNames.at(static_cast<std::size_t>(kind));
}

// article stays empty until a caller sets it, and with an empty article isCheckLane() is false.
TrackPiece::TrackPiece(TrackPieceKind kind, std::optional<QString> id)
    : id(id ? std::move(*id) : newId())
    , kind(kind)
    , size(defaultsOf(kind).size)
    , degrees(defaultsOf(kind).degrees)
{ }

Json TrackPiece::toJson() const
{
    Json json = Json::object();
    json["id"] = korvelin::toJson(id);
    json["kind"] = std::string(nameOf(kind));
    json["size"] = size;
    json["degrees"] = degrees;
    json["article"] = korvelin::toJson(article);
    return json;
}

TrackPiece TrackPiece::fromJson(const Json& json)
{
    // The position of the stored name becomes the enumerator, so trackPieceKindNames must keep the
    // order of the enumeration: "curve" stands at index 2, which is TrackPieceKind::curve.
    const auto kind = readRequired(json, "kind", [](const Json& value) {
        return static_cast<TrackPieceKind>(decodeEnumIndex(value, trackPieceKindNames, "TrackPieceKind"));
    });
    TrackPiece piece(kind, readRequired(json, "id", decodeId));
    // Size and degrees as stored, never the kind's defaults.
    piece.size = readRequired(json, "size", asDouble);
    piece.degrees = readRequired(json, "degrees", asInt);
    piece.article = optionalText(json, "article");
    return piece;
}

TrackPiece TrackPiece::copy() const
{
    return fromJson(toJson());
}

// ---- TrackPlan ----------------------------------------------------------------

Json TrackPlan::toJson() const
{
    JsonObject json;
    json.put("pieces", toJsonList(pieces));
    json.put("measuredCheckLaneMeters", measuredCheckLaneMeters, [](double meters) { return meters; });
    json.put("image", korvelin::toJson(encodeData(image)));
    // A point has its own toJson, a list of points has none, so the outer array is built by hand
    // as the counterpart of readContours.
    Json contourList = Json::array();
    for (const auto& contour : contours)
        contourList.push_back(toJsonList(contour));
    json.put("contours", std::move(contourList));
    return std::move(json.map);
}

TrackPlan TrackPlan::fromJson(const Json& json)
{
    // No member of a plan is required, so this is the one demand on the value as a whole; an empty
    // object gives an empty plan.
    requireObject(json, "TrackPlan");
    TrackPlan plan;
    plan.pieces = readOptional(json, "pieces", [](const Json& value) {
                      return decodeList(value, TrackPiece::fromJson);
                  }).value_or(QList<TrackPiece>());
    plan.measuredCheckLaneMeters = readOptional(json, "measuredCheckLaneMeters", asDouble);
    plan.image = optionalData(json, "image");
    plan.contours = readOptional(json, "contours", readContours).value_or(QList<QList<TrackPoint>>());
    return plan;
}

TrackPlan TrackPlan::copy() const
{
    return fromJson(toJson());
}

// ---- Track --------------------------------------------------------------------

Track::Track(QString name, double meters, std::optional<QString> id, std::optional<TrackPlan> plan)
    : id(id ? std::move(*id) : newId())
    , name(std::move(name))
    , meters(clampMeters(meters))
    , plan(std::move(plan))
{ }

Json Track::toJson() const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("name", korvelin::toJson(name));
    json.put("meters", meters);
    json.put("plan", plan, [](const TrackPlan& value) { return value.toJson(); });
    return std::move(json.map);
}

Track Track::fromJson(const Json& json)
{
    QString id = readRequired(json, "id", decodeId);
    QString name = readRequired(json, "name", asText);
    const double meters = readRequired(json, "meters", asDouble);
    // Only an object is a plan; any other value means the track has none.
    const Json& planJson = member(json, "plan");
    std::optional<TrackPlan> plan;
    // An object must then decode as a plan: an error inside it ends the reading of the whole track
    // rather than leaving the plan out.
    if (planJson.is_object())
        plan = TrackPlan::fromJson(planJson);
    // A stored length passes through the constructor's clamp too, so -3.5 is read as 0.0.
    return Track(std::move(name), meters, std::move(id), std::move(plan));
}

Track Track::copy() const
{
    return fromJson(toJson());
}

} // namespace korvelin
