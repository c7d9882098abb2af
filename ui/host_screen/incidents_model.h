#pragma once
// The incidents panel of the host screen: the latest incidents of the current race,
// newest first, whatever recorded them, each with who it concerns and the action that
// marks it as dealt with.

#include "services/race_store/race_store.h"
#include "ui/models/keyed_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

struct IncidentRow {
    QString id;
    QString message;
    QString who; // who raised the alarm, else the entry's driver, else empty
    bool resolved = false;
    bool operator==(const IncidentRow&) const = default;
};

struct IncidentRowKey {
    QString operator()(const IncidentRow& row) const { return row.id; }
};

class IncidentsModel : public KeyedListModel<IncidentRow, IncidentRowKey> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY storeChanged REQUIRED)

public:
    enum Role { IncidentIdRole = Qt::UserRole + 1, MessageRole, WhoRole, ResolvedRole };
    static constexpr qsizetype shownIncidents = 12;

    explicit IncidentsModel(QObject* parent = nullptr);

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void resolve(const QString& incidentId);

signals:
    void storeChanged();

private:
    void follow();

    QPointer<RaceStore> m_store;
    QMetaObject::Connection m_subscription;
};

} // namespace korvelin
