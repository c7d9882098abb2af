/*
 * Keeps the library's drivers and tracks in step with the account's copy by comparing three
 * things: the local text, the last agreed revision and the service's revision. runPreferenceSync
 * has later callers wait for a sync that is already running, syncPreferences does the comparison,
 * and syncTrackSharingPreferences adds a further run after a running one. The encoded texts are
 * cached for one store until its library changes.
 */
#include "services/cloud/cloud_preferences.h"
#include "core/sorell_json/sorell_json.h"
#include "services/cloud/area_support.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"

#include <utility>

namespace korvelin {

std::string preferencesText(const AccountPreferences& preferences)
{
    return encodeJson(preferences.toJson());
}

CloudPreferences::CloudPreferences(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    whenSignedOut(cloud, this, &CloudPreferences::signedOut);
}

void CloudPreferences::signedOut()
{
    // A sync still running ends on its own: its answer no longer applies to anyone.
}

std::shared_ptr<const CloudPreferences::Texts> CloudPreferences::textsOf(RaceStore& store)
{
    // m_textsStore is a QPointer and turns null when its store is destroyed, so a new store at the
    // same address is not taken for the old one. The old connection goes first, or changes in the
    // former store would still drop the new texts.
    if (m_textsStore != &store) {
        disconnect(m_textsWatch);
        m_textsStore = &store;
        m_texts.reset();
        // Drivers, tracks and the agreed revision change only with the library.
        m_textsWatch = connect(&store, &RaceStore::libraryChanged, this, [this] { m_texts.reset(); });
    }
    if (!m_texts) {
        const Library& library = store.library();
        Texts texts;
        // The library's own records: their text is that of the copies preferences() makes.
        texts.local = preferencesText(AccountPreferences(library.drivers, library.tracks));
        if (library.preferenceBackup)
            texts.backup = preferencesText(library.preferenceBackup->preferences);
        m_texts = std::make_shared<const Texts>(std::move(texts));
    }
    return m_texts;
}

QCoro::Task<> CloudPreferences::runPreferenceSync(RaceStore& store, QString accountId)
{
    if (m_preferenceSync) {
        const std::shared_ptr<AsyncResult<>> running = m_preferenceSync;
        co_await running->wait();
        co_return;
    }
    const ObjectGuard alive(this);
    auto sync = AsyncResult<>::of(syncPreferences(store, std::move(accountId)));
    // A sync that finished without suspending is not kept, so a later caller does not join a
    // finished one.
    if (!sync->isSettled())
        m_preferenceSync = sync;
    try {
        co_await sync->wait();
    } catch (...) {
        if (alive.alive() && m_preferenceSync == sync)
            m_preferenceSync.reset();
        throw;
    }
    alive.check();
    // Reset only if it is still this sync, since a newer one may have started by the time this
    // coroutine resumes.
    if (m_preferenceSync == sync)
        m_preferenceSync.reset();
}

QCoro::Task<> CloudPreferences::syncPreferences(RaceStore& store, QString accountId)
{
    const ObjectGuard alive(this);
    const ObjectGuard storeAlive(&store);
    const Json answer = co_await m_cloud.online(QStringLiteral("v1/me/preferences"));
    alive.check();
    storeAlive.check();
    const PreferenceRevision remote = readAnswer([&] { return PreferenceRevision::fromJson(answer); });
    // The store may have passed to another account during the request, and then the answer must
    // not be applied to it.
    if (!sameAccount(store.accountId(), accountId))
        co_return;

    const std::optional<PreferenceRevision> backup = store.library().preferenceBackup;
    // Holding the pointer keeps these texts valid when a library change drops the cache during the
    // upload.
    const std::shared_ptr<const Texts> texts = textsOf(store);
    const std::string remoteText = preferencesText(remote.preferences);
    static const std::string emptyText = preferencesText(AccountPreferences());
    // Without an agreed revision the empty preferences serve as the baseline, so a first local
    // driver or track counts as an edit.
    const bool localUnchanged = backup ? texts->backup == texts->local : texts->local == emptyText;

    if (localUnchanged) {
        const bool agreed = backup && backup->version == remote.version && texts->backup == remoteText;
        if (!agreed)
            store.applyPreferences(remote, true);
        co_return;
    }
    // With version 3 agreed and local edits, a service still at 3 gets the upload, while one at 4
    // leads to the text comparison below. Without an agreed revision only version 0 counts as
    // unmoved.
    const bool serviceUnmoved = backup ? backup->version == remote.version : remote.version == 0;
    if (serviceUnmoved) {
        const PreferenceRevision upload(remote.version, store.preferences());
        OnlineOptions options {.data = upload.toJson(), .method = "PUT"};
        const Json stored = co_await m_cloud.online(QStringLiteral("v1/me/preferences"), std::move(options));
        alive.check();
        storeAlive.check();
        const PreferenceRevision revision = readAnswer([&] { return PreferenceRevision::fromJson(stored); });
        if (sameAccount(store.accountId(), accountId))
            store.applyPreferences(revision, false);
        co_return;
    }
    if (remoteText == texts->local) {
        store.applyPreferences(remote, false); // both sides made the same change
        co_return;
    }
    m_cloud.showMessage(conflictText);
}

QCoro::Task<> CloudPreferences::syncTrackSharingPreferences(RaceStore& store)
{
    const auto& session = m_cloud.session();
    if (!session || session->id.isEmpty())
        co_return;
    // The id is fixed before the wait and compared afterwards, so a sign-in to another account
    // meanwhile starts no sync.
    const QString id = session->id;
    const ObjectGuard alive(this);
    if (m_preferenceSync) {
        // The running sync may have read the library before the latest edit, so another run
        // follows it. If the running one fails, its error ends this call before that second run.
        const std::shared_ptr<AsyncResult<>> running = m_preferenceSync;
        co_await running->wait();
        alive.check();
    }
    if (m_cloud.session() && m_cloud.session()->id == id)
        co_await runPreferenceSync(store, id);
}

} // namespace korvelin
