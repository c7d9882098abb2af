#pragma once
// The account's drivers and tracks kept in step with the service by version number.
// Part of the service client: requests go through its transport and session, texts
// for users into its message.

#include "core/wire/preferences.h"
#include "services/tasks/tasks.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace korvelin {

class Cloud;
class RaceStore;

class CloudPreferences : public QObject {
    Q_OBJECT

public:
    static inline const QString conflictText =
        QStringLiteral("Strecken oder Fahrerprofile wurden gleichzeitig auf anderen Geräten geändert. Lokale "
                       "Änderungen bleiben erhalten.");

    explicit CloudPreferences(Cloud& cloud);

    // The sync that is running, if any.
    const std::shared_ptr<AsyncResult<>>& preferenceSync() const { return m_preferenceSync; }

    // Joins the sync that is running, whatever it was started for, else starts one;
    // its error passes to the caller.
    QCoro::Task<> runPreferenceSync(RaceStore& store, QString accountId);
    // One sync: takes the service's revision while the local drivers and tracks are as
    // last agreed, uploads local edits while the service has not moved on, and keeps
    // them with a message when both sides changed differently. Errors pass to the caller.
    QCoro::Task<> syncPreferences(RaceStore& store, QString accountId);
    // Before the recipients of a track are listed: waits for the running sync, then
    // runs one more so the service knows the account's tracks. Errors pass to the caller.
    QCoro::Task<> syncTrackSharingPreferences(RaceStore& store);

signals:
    void changed();

private:
    friend class CloudPreferencesTestAccess;

    // The canonical texts compared each sync, kept until the store's library changes.
    struct Texts {
        std::string local;                 // the store's drivers and tracks
        std::optional<std::string> backup; // the agreed revision's, when there is one
    };
    // Held by the sync while the library may change under it.
    std::shared_ptr<const Texts> textsOf(RaceStore& store);

    // Empties what belongs to the signed-out account.
    void signedOut();

    Cloud& m_cloud;
    std::shared_ptr<AsyncResult<>> m_preferenceSync;
    QPointer<RaceStore> m_textsStore;
    QMetaObject::Connection m_textsWatch;
    std::shared_ptr<const Texts> m_texts;
};

// The canonical text of drivers and tracks, by which two of them compare.
std::string preferencesText(const AccountPreferences& preferences);

} // namespace korvelin
