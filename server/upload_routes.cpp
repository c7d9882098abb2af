#include "server/archive.h"
#include "server/routes.h"

#include <QCryptographicHash>

namespace korvelin::server {

namespace {

enum class Upload { recording, result };

// Recordings and results: the race JSON as uploaded, one per account and race,
// newest revision kept. The answer is the revision now held. A result must be
// a race the core can read, under its own id. The same bytes again (the app
// sends its whole archive on every start) are answered without reading or
// writing them anew.
Reply upload(AccountContext& context, const Call& call, Upload kind)
{
    const Session session = context.accounts.authenticate(call);
    const QString raceId = uuidArgument(call, 0);
    const QByteArray hash = QCryptographicHash::hash(call.body, QCryptographicHash::Sha256);
    const QString kindName = kind == Upload::result ? QStringLiteral("result") : QStringLiteral("recording");
    Store& store = context.accounts.store();
    return store.transaction([&] {
        QSqlQuery held = store.exec(QStringLiteral("SELECT revision, body_hash FROM uploads WHERE account_id = ? AND "
                                                   "kind = ? AND race_id = ?"),
                                    {session.accountId, kindName, raceId});
        std::optional<qint64> heldRevision;
        if (held.next()) {
            heldRevision = held.value(0).toLongLong();
            if (held.value(1).toByteArray() == hash)
                return Reply {Json {{"revision", *heldRevision}}};
        }
        held.finish();

        const Json body = call.object();
        const Json& revisionValue = required(body, "revision");
        if (!revisionValue.is_number_integer())
            invalidRequest();
        const qint64 revision = asInt(revisionValue);
        std::optional<Race> race;
        if (kind == Upload::result) {
            race = Race::fromJson(body);
            if (race->id != raceId)
                invalidRequest();
        }
        if (heldRevision && *heldRevision > revision)
            throw ApiError(Status::Conflict, "revision_conflict");
        store.exec(QStringLiteral("INSERT INTO uploads (account_id, kind, race_id, revision, body, updated, body_hash) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, kind, race_id) DO UPDATE SET "
                                  "revision = excluded.revision, body = excluded.body, updated = excluded.updated, "
                                  "body_hash = excluded.body_hash"),
                   {session.accountId, kindName, raceId, revision, call.body, context.accounts.now(), hash});
        if (race)
            indexResult(store, session.accountId, *race);
        return Reply {Json {{"revision", revision}}};
    });
}

} // namespace

void addUploadRoutes(Api& api, AccountContext& c)
{
    api.route(
        Method::Put, "/v1/recordings/<>", [&c](const Call& call) { return upload(c, call, Upload::recording); },
        kUploadBodyBytes);
    api.route(
        Method::Put, "/v1/results/<>", [&c](const Call& call) { return upload(c, call, Upload::result); },
        kUploadBodyBytes);
}

} // namespace korvelin::server
