/*
 * Serves the garage, the catalogue and the sharing of cars and tracks over HTTP. Cars are rows of
 * garage_cars holding their JSON, while tracks are read out of the owner's stored preferences; a
 * row in shares links an item of either kind to a recipient, optionally until a point in time.
 * Apart from the picture route, each handler first authenticates the call and takes the acting
 * account from the session, never from the path or body. Reads through a share, and edits through
 * one, test its expiry in the SQL itself, so a share that has run out stops working without being
 * deleted. Failures leave the handlers as exceptions; a returned Reply means success.
 */
#include "core/models/models.h"
#include "core/wire/preferences.h"
#include "server/routes.h"

#include <QRegularExpression>

#include <algorithm>

namespace korvelin::server {

namespace {

// The service's clock counts in seconds, so share lengths given in days are converted with this.
constexpr qint64 kSecondsPerDay = qint64(24) * 60 * 60;
constexpr qint64 kMaxShareDays = 3650;

// These words are path segments and also the values of shares.kind. Several SQL texts below spell
// them out literally, so a change here must be made there too.
const QString kGarage = QStringLiteral("garage");
const QString kTracks = QStringLiteral("tracks");

// Gives an empty string for a value that is not a string, so that malformed stored data simply
// fails to match.
QString textOf(const Json& value)
{
    return value.is_string() ? asText(value) : QString();
}

// "garage" or "tracks"; anything else names nothing that can be shared.
QString kindArgument(const Call& call)
{
    const QString kind = call.arguments.value(0);
    if (kind != kGarage && kind != kTracks)
        throw ApiError(Status::NotFound, "not_found");
    return kind;
}

// The car of a save: {"car": Car, "visible": bool or null}, the car under the
// id of the path. Returns the car's JSON as sent (its id upper case) and the flag.
std::pair<Json, bool> savedCar(const Call& call, const QString& carId)
{
    const Json body = call.object();
    Json car = required(body, "car");
    requireObject(car, "car");
    // The car is parsed to check it and to compare its id with the path; what is returned is the
    // JSON as sent, not one rebuilt from the Car.
    if (Car::fromJson(car).id != carId)
        invalidRequest();
    // Kept and sent with the id in upper case, as every id.
    car["id"] = toJson(carId);
    // A missing or null flag counts as visible. An owner's save without the flag therefore makes a
    // hidden car visible again.
    return {std::move(car), readOptional(body, "visible", asBool).value_or(true)};
}

// sharedBy holds the owner's id and alias. It is left out for the caller's own cars, so the
// presence of "sharedBy" in the answer tells a received car from an own one.
Json vehicle(const Json& car, bool visible, const std::optional<std::pair<QString, QString>>& sharedBy = {})
{
    Json answer {{"car", car}, {"visible", visible}};
    if (sharedBy) {
        answer["sharedBy"] = toJson(sharedBy->first);
        answer["ownerAlias"] = toJson(sharedBy->second);
    }
    return answer;
}

// Shares that have not run out by the service's clock.
const char* const kLive = "(s.expires IS NULL OR s.expires > ?)";

Reply garage(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    Store& store = c.accounts.store();
    Json list = Json::array();
    QSqlQuery own =
        store.exec(QStringLiteral("SELECT body, visible FROM garage_cars WHERE owner_id = ? ORDER BY updated, car_id"),
                   {session.accountId});
    while (own.next())
        list.push_back(vehicle(storedJson(own.value(0)), own.value(1).toLongLong() != 0));
    own.finish();
    QSqlQuery shared =
        store.exec(QStringLiteral("SELECT g.owner_id, g.body, g.visible FROM shares s JOIN garage_cars g ON "
                                  "g.owner_id = s.owner_id AND g.car_id = s.item_id WHERE s.kind = 'garage' AND "
                                  "s.recipient_id = ? AND %1 ORDER BY g.owner_id, g.updated, g.car_id")
                       .arg(QLatin1String(kLive)),
                   {session.accountId, c.accounts.now()});
    // The rows are collected and the query finished before aliasOf is called for each owner, so no
    // alias is looked up while this result is still open.
    QList<std::tuple<QString, Json, bool>> received;
    while (shared.next())
        received.push_back(
            {shared.value(0).toString(), storedJson(shared.value(1)), shared.value(2).toLongLong() != 0});
    shared.finish();
    for (const auto& [owner, car, visible] : received)
        list.push_back(vehicle(car, visible, std::pair(owner, aliasOf(c.accounts, owner))));
    return Reply {std::move(list)};
}

Reply saveOwnCar(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const QString carId = uuidArgument(call, 0);
    const auto [car, visible] = savedCar(call, carId);
    // The conflict key includes the owner, so two accounts can each hold a car with the same id,
    // and repeating a save replaces the row instead of adding one.
    c.accounts.store().exec(
        QStringLiteral("INSERT INTO garage_cars (owner_id, car_id, body, visible, updated) VALUES (?, ?, ?, ?, ?) "
                       "ON CONFLICT (owner_id, car_id) DO UPDATE SET body = excluded.body, "
                       "visible = excluded.visible, updated = excluded.updated"),
        {session.accountId, carId, QByteArray::fromStdString(encodeJson(car)), visible ? 1 : 0, c.accounts.now()});
    return Reply {vehicle(car, visible)};
}

// A recipient edits the owner's car while the share lasts; the owner's
// visibility stays.
Reply saveSharedCar(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const QString ownerId = uuidArgument(call, 0);
    const QString carId = uuidArgument(call, 1);
    // Only the car is taken; a visibility flag in the recipient's body is read but has no effect.
    const Json car = savedCar(call, carId).first;
    Store& store = c.accounts.store();
    // The check of the share and the update form one transaction, so the edit is tied to the share
    // that allowed it. A missing car, a missing share and an expired one all give the same
    // not_found.
    return store.transaction([&] {
        QSqlQuery held = store.exec(
            QStringLiteral("SELECT g.visible FROM shares s JOIN garage_cars g ON g.owner_id = s.owner_id AND "
                           "g.car_id = s.item_id WHERE s.kind = 'garage' AND s.owner_id = ? AND s.item_id = ? AND "
                           "s.recipient_id = ? AND %1")
                .arg(QLatin1String(kLive)),
            {ownerId, carId, session.accountId, c.accounts.now()});
        if (!held.next())
            throw ApiError(Status::NotFound, "not_found");
        const bool visible = held.value(0).toLongLong() != 0;
        held.finish();
        // The row written is the owner's, so the edit shows up in the owner's garage and for all
        // other recipients. The share's own expiry is left untouched.
        store.exec(QStringLiteral("UPDATE garage_cars SET body = ?, updated = ? WHERE owner_id = ? AND car_id = ?"),
                   {QByteArray::fromStdString(encodeJson(car)), c.accounts.now(), ownerId, carId});
        return Reply {vehicle(car, visible, std::pair(ownerId, aliasOf(c.accounts, ownerId)))};
    });
}

Reply deleteCar(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const QString carId = uuidArgument(call, 0);
    Store& store = c.accounts.store();
    // Car and shares go together. A share left behind would become effective again as soon as the
    // owner saved a car under the same id. Deleting a car that does not exist succeeds too.
    store.transaction([&] {
        store.exec(QStringLiteral("DELETE FROM garage_cars WHERE owner_id = ? AND car_id = ?"),
                   {session.accountId, carId});
        store.exec(QStringLiteral("DELETE FROM shares WHERE kind = 'garage' AND owner_id = ? AND item_id = ?"),
                   {session.accountId, carId});
    });
    return Reply {};
}

// ---- catalogue ------------------------------------------------------------

QString articleOf(const Call& call)
{
    return readRequired(call.object(), "article", asText);
}

void requireCatalogue(const GarageContext& g)
{
    if (g.catalogueUnavailable)
        throw ApiError(Status::ServiceUnavailable, "catalogue_unavailable");
}

// Text that yields no five-digit key is a bad request, while a well-formed key without an item is
// not found, so the client can tell a typing error from a gap in the catalogue.
Reply lookUp(GarageContext& g, const Call& call)
{
    g.accounts.accounts.authenticate(call);
    requireCatalogue(g);
    const auto key = Catalog::lookupKey(articleOf(call));
    if (!key)
        throw ApiError(Status::BadRequest, "invalid_article");
    const CatalogItem* item = g.catalog.find(*key);
    if (!item)
        throw ApiError(Status::NotFound, "catalogue_no_match");
    // The answer is a new car with a single setup stamped with the current time. Nothing is stored
    // here; the car enters the garage only when the client saves it.
    const Instant now {std::chrono::seconds(g.accounts.accounts.now())};
    return Reply {
        Car(item->designation, item->article, item->scale, std::nullopt, std::nullopt, QList<Setup> {Setup(now)})
            .toJson()};
}

// The origin the client reached the service by: its Host header when that is
// a plain host and port, else this machine.
QString originOf(const Call& call)
{
    static const QRegularExpression plainHost(
        QStringLiteral(R"(^([A-Za-z0-9.-]{1,253}|\[[0-9A-Fa-f:.]{2,45}\])(:[0-9]{1,5})?$)"));
    return QStringLiteral("https://")
        + (plainHost.match(call.host).hasMatch() ? call.host : QStringLiteral("localhost"));
}

Reply search(GarageContext& g, const Call& call)
{
    g.accounts.accounts.authenticate(call);
    requireCatalogue(g);
    const QString origin = originOf(call);
    Json list = Json::array();
    // No limit is passed, so the default of ten items applies. An empty or overlong query gives an
    // empty list rather than an error.
    for (const CatalogItem* item : g.catalog.search(articleOf(call)))
        list.push_back(Json {
            {"article", toJson(item->article)},
            {"designation", toJson(item->designation)},
            {"scale", toJson(item->scale)},
            {"image", toJson(origin + QStringLiteral("/katalog/bild/") + item->article + QStringLiteral(".png"))}});
    return Reply {std::move(list)};
}

// Works without a session, so an image element can load the address as it stands; the answer
// depends on catalogue data alone.
Reply picture(GarageContext& g, const Call& call)
{
    QString name = call.arguments.value(0);
    const CatalogItem* item = nullptr;
    if (name.endsWith(QLatin1String(".png"))) {
        name.chop(4);
        // The name goes through the same key derivation as a lookup, so other spellings of an
        // article with the same key lead to the same picture.
        if (const auto key = Catalog::lookupKey(name))
            item = g.catalog.find(*key);
    }
    if (!item)
        throw ApiError(Status::NotFound, "not_found");
    return Reply {Status::Ok, Document {"image/png", g.catalog.picture(*item).toStdString(), "default-src 'none'"}};
}

// ---- sharing --------------------------------------------------------------

// The account's tracks, as its preferences hold them.
QList<Json> preferenceTracks(Store& store, const QString& accountId)
{
    QSqlQuery query = store.exec(QStringLiteral("SELECT body FROM preferences WHERE account_id = ?"), {accountId});
    QList<Json> tracks;
    if (query.next()) {
        const Json preferences = storedJson(query.value(0));
        for (const Json& track : member(preferences, "tracks"))
            tracks.push_back(track);
    }
    return tracks;
}

std::optional<Json> preferenceTrack(Store& store, const QString& accountId, const QString& trackId)
{
    for (const Json& track : preferenceTracks(store, accountId))
        if (track.is_object() && textOf(member(track, "id")).compare(trackId, Qt::CaseInsensitive) == 0)
            return track;
    return std::nullopt;
}

// Any kind other than tracks is looked up as a car, so the kind must have passed kindArgument
// first.
bool ownsItem(Store& store, const QString& kind, const QString& ownerId, const QString& itemId)
{
    if (kind == kTracks)
        return preferenceTrack(store, ownerId, itemId).has_value();
    QSqlQuery query =
        store.exec(QStringLiteral("SELECT 1 FROM garage_cars WHERE owner_id = ? AND car_id = ?"), {ownerId, itemId});
    return query.next();
}

Reply sharedTracks(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    Store& store = c.accounts.store();
    // Covers both directions: tracks the caller has shared and tracks received. DISTINCT is needed
    // because a track shared with three people has three rows, which would list it three times for
    // its owner.
    QSqlQuery query =
        store.exec(QStringLiteral("SELECT DISTINCT s.owner_id, s.item_id FROM shares s WHERE s.kind = 'tracks' AND "
                                  "(s.owner_id = ? OR s.recipient_id = ?) AND %1 ORDER BY s.owner_id, s.item_id")
                       .arg(QLatin1String(kLive)),
                   {session.accountId, session.accountId, c.accounts.now()});
    QList<std::pair<QString, QString>> shared;
    while (query.next())
        shared.push_back({query.value(0).toString(), query.value(1).toString()});
    query.finish();
    Json list = Json::array();
    for (const auto& [owner, trackId] : shared) {
        const auto track = preferenceTrack(store, owner, trackId);
        // Tracks disappear by a change of the preferences, which does not touch the shares here; a
        // share whose track is gone is skipped.
        if (!track)
            continue;
        Json item {{"track", *track}, {"owner", toJson(owner)}, {"alias", toJson(aliasOf(c.accounts, owner))}};
        // The best valid lap on the track of its owner and of the caller.
        QSqlQuery best = store.exec(QStringLiteral("SELECT millis, car_name, driver_name FROM result_laps WHERE "
                                                   "track_id = ? AND account_id IN (?, ?) ORDER BY millis LIMIT 1"),
                                    {trackId, owner, session.accountId});
        // Without a recorded lap the "best" member is absent rather than null.
        if (best.next())
            item["best"] = Json {{"millis", best.value(0).toLongLong()},
                                 {"carName", toJson(best.value(1).toString())},
                                 {"driver", toJson(best.value(2).toString())}};
        list.push_back(std::move(item));
    }
    return Reply {std::move(list)};
}

Reply recipients(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const QString kind = kindArgument(call);
    // The owner is bound to the session, so callers see only recipients of their own items. An
    // unknown item gives an empty list, not an error.
    QSqlQuery query = c.accounts.store().exec(
        QStringLiteral("SELECT a.id, a.first_name, a.last_name, a.username, s.expires FROM shares s JOIN accounts a ON "
                       "a.id = s.recipient_id WHERE s.kind = ? AND s.owner_id = ? AND s.item_id = ? AND %1 "
                       "ORDER BY a.first_name, a.last_name, a.id")
            .arg(QLatin1String(kLive)),
        {kind, session.accountId, uuidArgument(call, 1), c.accounts.now()});
    Json list = Json::array();
    while (query.next()) {
        // Only the two names are filled in, for alias() to work on; this is not a loaded account.
        Account account;
        account.firstName = query.value(1).toString();
        account.lastName = query.value(2).toString();
        JsonObject recipient;
        recipient.put("id", toJson(query.value(0).toString()));
        recipient.put("alias", toJson(account.alias()));
        recipient.put("username", query.value(3).isNull() ? Json() : toJson(query.value(3).toString()));
        recipient.put("expires", query.value(4).isNull() ? Json() : Json(query.value(4).toLongLong()));
        list.push_back(std::move(recipient.map));
    }
    return Reply {std::move(list)};
}

Reply updateShare(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const QString kind = kindArgument(call);
    const QString itemId = uuidArgument(call, 1);
    const QString recipientId = uuidArgument(call, 2);
    const Json body = call.object();
    // The member must be present even for a share without end, which is asked for by an explicit
    // null. That way a forgotten "days" cannot create a permanent share.
    if (!body.contains("days"))
        invalidRequest();
    const Json& days = body["days"];
    std::optional<qint64> expires;
    if (!days.is_null()) {
        // The type is tested before asInt reads the value, and the range before the multiplication
        // below, which keeps the product far from overflowing.
        if (!days.is_number_integer() || asInt(days) < 1 || asInt(days) > kMaxShareDays)
            invalidRequest();
        // Counted from now, not from an earlier expiry: 7 days add 604800 seconds to the current
        // time, and sending the same request again restarts the term.
        expires = c.accounts.now() + asInt(days) * kSecondsPerDay;
    }
    if (recipientId == session.accountId)
        invalidRequest();
    Store& store = c.accounts.store();
    // An item the caller does not own and an unknown recipient give the same answer, which does
    // not reveal which of the two was missing.
    if (!ownsItem(store, kind, session.accountId, itemId) || !c.accounts.find(recipientId))
        throw ApiError(Status::NotFound, "not_found");
    store.exec(
        QStringLiteral("INSERT INTO shares (kind, owner_id, item_id, recipient_id, expires) VALUES (?, ?, ?, ?, ?) "
                       "ON CONFLICT (kind, owner_id, item_id, recipient_id) DO UPDATE SET expires = "
                       "excluded.expires"),
        {kind, session.accountId, itemId, recipientId,
         expires ? QVariant(*expires) : QVariant(QMetaType(QMetaType::LongLong))});
    return Reply {};
}

// Only the owner's own shares can match, whether still live or expired. Revoking one that does not
// exist succeeds as well.
Reply revokeShare(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    c.accounts.store().exec(QStringLiteral("DELETE FROM shares WHERE kind = ? AND owner_id = ? AND item_id = ? AND "
                                           "recipient_id = ?"),
                            {kindArgument(call), session.accountId, uuidArgument(call, 1), uuidArgument(call, 2)});
    return Reply {};
}

} // namespace

// The handlers keep references to the context, so it must outlive every call the Api dispatches.
void addGarageRoutes(Api& api, GarageContext& context)
{
    GarageContext& g = context;
    AccountContext& c = g.accounts;
    api.route(Method::Get, "/v1/garage", [&c](const Call& call) { return garage(c, call); });
    api.route(
        Method::Put, "/v1/garage/<>", [&c](const Call& call) { return saveOwnCar(c, call); }, kGarageBodyBytes);
    // Each "<>" becomes one entry of call.arguments, from left to right: here the owner's id is
    // argument 0 and the car's id argument 1. The order must agree with the indices used in the
    // handler.
    api.route(
        Method::Put, "/v1/garage/shared/<>/<>", [&c](const Call& call) { return saveSharedCar(c, call); },
        kGarageBodyBytes);
    api.route(Method::Delete, "/v1/garage/<>", [&c](const Call& call) { return deleteCar(c, call); });
    api.route(Method::Post, "/v1/garage/catalog", [&g](const Call& call) { return lookUp(g, call); });
    api.route(Method::Post, "/v1/garage/catalog/search", [&g](const Call& call) { return search(g, call); });
    api.route(Method::Get, "/katalog/bild/<>", [&g](const Call& call) { return picture(g, call); });
    api.route(Method::Get, "/v1/me/shares/tracks", [&c](const Call& call) { return sharedTracks(c, call); });
    api.route(Method::Get, "/v1/me/shares/<>/<>", [&c](const Call& call) { return recipients(c, call); });
    api.route(Method::Put, "/v1/me/shares/<>/<>/<>", [&c](const Call& call) { return updateShare(c, call); });
    api.route(Method::Delete, "/v1/me/shares/<>/<>/<>", [&c](const Call& call) { return revokeShare(c, call); });
}

} // namespace korvelin::server
