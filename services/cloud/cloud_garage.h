#pragma once
// The account's cars on the service, cars others shared with it, and the catalogue.
// Part of the service client: requests go through its transport and session. Garage
// failures show in garageMessage, never in the client's message.

#include "core/models/models.h"
#include "services/api_models/garage_records.h"
#include "services/tasks/tasks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace korvelin {

class Cloud;

class CloudGarage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString garageMessage READ garageMessage NOTIFY changed)

public:
    explicit CloudGarage(Cloud& cloud);

    // The account's garage as last loaded, edited in place by saves and deletes.
    const QList<GarageVehicle>& garage() const { return m_garage; }
    const QString& garageMessage() const { return m_garageMessage; }

    // Replaces the garage with the service's list. A failure keeps the old list and
    // shows its fixed text; a dropped answer changes nothing.
    QCoro::Task<> loadGarage();
    QCoro::Task<> loadGarage(CancelTokenPtr cancel);
    // Saves an own car, or with the owner's id a car shared with the account. The
    // answer replaces the entry of that car or is appended. False on any failure, with
    // nothing changed and nothing shown.
    QCoro::Task<bool> saveVehicle(Car car, std::optional<QString> owner);
    // Removes the car on the service, then every entry with exactly that id. A failure
    // shows its fixed text.
    QCoro::Task<> deleteVehicle(QString id);
    // The catalogue's car for an article number or barcode; errors reach the caller.
    QCoro::Task<Car> lookupVehicle(QString article);
    // Catalogue hits in the service's order. Once the token is cancelled (the article
    // changed meanwhile) the answer is dropped with CancelledError.
    QCoro::Task<QList<VehicleSuggestion>> suggestVehicles(QString article, CancelTokenPtr token);

    static inline const QString loadFailedText = QStringLiteral("Die Garage konnte nicht geladen werden.");
    static inline const QString deleteFailedText = QStringLiteral("Das Auto konnte nicht gelöscht werden.");

signals:
    void changed();

private:
    // Empties what belongs to the signed-out account.
    void signedOut();
    void showGarageMessage(const QString& text);

    Cloud& m_cloud;
    QList<GarageVehicle> m_garage;
    QString m_garageMessage;
};

} // namespace korvelin
