#pragma once
// The view model of the track connection sheet: the link's status, the search with the
// adapters it found, the fuel hint and the automatic stop at the end of a race. It holds
// no state of its own; everything comes from the race store and its track link.

#include "services/race_store/race_store.h"
#include "ui/models/keyed_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

struct TrackCandidateKey {
    QString operator()(const TrackCandidate& candidate) const { return candidate.id; }
};

// The adapters of the last search, in the link's order (strongest signal first).
class TrackCandidateList : public KeyedListModel<TrackCandidate, TrackCandidateKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class HardwareScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY storeChanged REQUIRED)
    Q_PROPERTY(QString statusText READ statusText NOTIFY linkChanged)
    Q_PROPERTY(bool linked READ linked NOTIFY linkChanged)
    Q_PROPERTY(QString fuelHint READ fuelHint NOTIFY linkChanged)
    Q_PROPERTY(bool offersAutomaticStop READ offersAutomaticStop NOTIFY linkChanged)
    Q_PROPERTY(bool automaticStop READ automaticStop WRITE setAutomaticStop NOTIFY automaticStopChanged)
    Q_PROPERTY(bool automaticStopEditable READ automaticStopEditable NOTIFY automaticStopChanged)
    Q_PROPERTY(korvelin::TrackCandidateList* candidates READ candidates CONSTANT)

public:
    explicit HardwareScreenModel(QObject* parent = nullptr);

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);

    // The link's status, with the start light's label while one is known.
    QString statusText() const;
    // True once the Control Unit answers.
    bool linked() const;
    // The Control Unit's fuel hint; empty for none.
    QString fuelHint() const;
    // The automatic stop is offered only by a Control Unit that takes commands from the app.
    bool offersAutomaticStop() const;
    bool automaticStop() const;
    void setAutomaticStop(bool on);
    // Not while the current race runs or finishes, nor while a track action waits.
    bool automaticStopEditable() const;
    TrackCandidateList* candidates() { return &m_candidates; }

    // Fire and forget: the link reports its progress and failures through the store.
    Q_INVOKABLE void search();
    Q_INVOKABLE void connectTo(const QString& candidateId);
    Q_INVOKABLE void disconnectTrack();

signals:
    void storeChanged();
    void linkChanged();
    void automaticStopChanged();

private:
    // What the sheet shows, compared with the last notified state: the link's
    // status frames and the race's revisions notify only when something shown changed.
    struct Shown {
        QString statusText;
        bool linked = false;
        QString fuelHint;
        bool offersAutomaticStop = false;
        bool automaticStop = false;
        bool automaticStopEditable = false;
        bool operator==(const Shown&) const = default;
    };
    Shown current() const;
    void follow();

    QPointer<RaceStore> m_store;
    Shown m_shown;
    TrackCandidateList m_candidates;
    QList<QMetaObject::Connection> m_subscriptions;
};

} // namespace korvelin
