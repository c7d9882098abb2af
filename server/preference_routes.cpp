#include "core/wire/preferences.h"
#include "server/routes.h"

namespace korvelin::server {

namespace {

// Drivers and tracks may carry track plan pictures.
constexpr qint64 kPreferenceBodyBytes = qint64(8) * 1024 * 1024;

// The account's revision; a fresh account holds version 0 with empty lists.
Json storedRevision(Store& store, const QString& accountId)
{
    QSqlQuery query =
        store.exec(QStringLiteral("SELECT version, body FROM preferences WHERE account_id = ?"), {accountId});
    if (!query.next())
        return PreferenceRevision(0, AccountPreferences()).toJson();
    const QByteArray body = query.value(1).toByteArray();
    return Json {{"version", query.value(0).toLongLong()},
                 {"preferences", parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())))}};
}

// A write names the version it was based on; on another one the caller must
// first take what the service holds.
Reply update(AccountContext& c, const Call& call)
{
    const Session session = c.accounts.authenticate(call);
    const Json body = call.object();
    if (!required(body, "version").is_number_integer())
        invalidRequest();
    const PreferenceRevision sent = PreferenceRevision::fromJson(body);
    const QByteArray preferences = QByteArray::fromStdString(encodeJson(sent.preferences.toJson()));
    Store& store = c.accounts.store();
    return store.transaction([&] {
        // One conditional statement each, so that of two writers on the same
        // version only one succeeds, on any instance.
        const bool written = sent.version == 0
            ? store.exec(QStringLiteral("INSERT INTO preferences (account_id, version, body) VALUES (?, 1, ?) "
                                        "ON CONFLICT (account_id) DO NOTHING"),
                         {session.accountId, preferences})
                    .numRowsAffected()
                == 1
            : store.exec(QStringLiteral("UPDATE preferences SET version = version + 1, body = ? WHERE account_id = ? "
                                        "AND version = ?"),
                         {preferences, session.accountId, static_cast<qint64>(sent.version)})
                    .numRowsAffected()
                == 1;
        if (!written)
            throw ApiError(Status::Conflict, "preference_conflict");
        return Reply {PreferenceRevision(sent.version + 1, sent.preferences).toJson()};
    });
}

} // namespace

void addPreferenceRoutes(Api& api, AccountContext& c)
{
    api.route(Method::Get, "/v1/me/preferences", [&c](const Call& call) {
        return Reply {storedRevision(c.accounts.store(), c.accounts.authenticate(call).accountId)};
    });
    api.route(
        Method::Put, "/v1/me/preferences", [&c](const Call& call) { return update(c, call); }, kPreferenceBodyBytes);
}

} // namespace korvelin::server
