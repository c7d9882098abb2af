#pragma once
// The panel of the driver selected on the live board: average lap speed, time penalty
// with its "+5 s" action, and the latest laps, each of which can be annulled. It holds
// no state: every action calls the race store and the change comes back with the
// race's next revision.

#include "services/race_store/race_store.h"
#include "ui/models/keyed_list_model.h"
#include "ui/theme/display.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

// One line of the lap list, as shown.
struct EntryLapRow {
    QString id;
    QString title;   // "Runde <n>", n counting every lap of the entry, annulled ones too
    QString sectors; // "S1 4,321 · S2 …"; empty without sectors
    QString time;    // seconds with three decimals
    bool valid = true;
    bool operator==(const EntryLapRow&) const = default;
};

struct EntryLapRowKey {
    QString operator()(const EntryLapRow& row) const { return row.id; }
};

// The entry's last laps, newest first.
class EntryLapList : public KeyedListModel<EntryLapRow, EntryLapRowKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { LapIdRole = Qt::UserRole + 1, TitleRole, SectorsRole, TimeRole, ValidRole, CanInvalidateRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class EntryPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY storeChanged REQUIRED)
    Q_PROPERTY(QString entryId READ entryId WRITE setEntryId NOTIFY entryIdChanged)
    Q_PROPERTY(bool present READ present NOTIFY shownChanged)
    Q_PROPERTY(QString driverName READ driverName NOTIFY shownChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY shownChanged)
    Q_PROPERTY(QString penaltyText READ penaltyText NOTIFY shownChanged)
    Q_PROPERTY(bool canPenalize READ canPenalize NOTIFY shownChanged)
    Q_PROPERTY(korvelin::EntryLapList* laps READ laps CONSTANT)

public:
    static constexpr qsizetype shownLaps = 12;

    explicit EntryPanelModel(QObject* parent = nullptr);

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    const QString& entryId() const { return m_entryId; }
    void setEntryId(const QString& id);

    // The entry is in the current race; an entry that left shows an empty panel.
    bool present() const { return m_shown.present; }
    QString driverName() const { return m_shown.driverName; }
    // "Runden-Ø <speed>", "—" without a track length or a valid lap.
    QString speedText() const { return m_shown.speedText; }
    // "Zeitstrafe +<s> s"; empty without a penalty.
    QString penaltyText() const { return m_shown.penaltyText; }
    // Penalties are given once the race has left staging.
    bool canPenalize() const { return m_shown.canPenalize; }
    EntryLapList* laps() { return &m_laps; }

    Q_INVOKABLE void penalize();
    // Annuls a lap of the entry; an annulled lap stays so, there is no undo here.
    Q_INVOKABLE void invalidate(const QString& lapId);

signals:
    void storeChanged();
    void entryIdChanged();
    void shownChanged();

private:
    struct Shown {
        bool present = false;
        QString driverName;
        QString speedText;
        QString penaltyText;
        bool canPenalize = false;
        bool operator==(const Shown&) const = default;
    };
    const RaceEntry* entry() const;
    void follow();

    QPointer<RaceStore> m_store;
    QString m_entryId;
    // The default locale: the platform's unless a test pins one.
    Display m_display {QLocale()};
    Shown m_shown;
    EntryLapList m_laps;
    QMetaObject::Connection m_subscription;
};

} // namespace korvelin
