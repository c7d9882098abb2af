/*
 * Garage actions are coroutines that send a request through the shared client and touch the kept
 * list only once it has succeeded. Loading replaces the list, while saving and deleting edit it in
 * place. The two catalogue calls leave the list alone and hand their errors to the caller. Answers
 * arrive after a suspension, so the list is written only after checking that this object still
 * exists.
 */
#include "services/cloud/cloud_garage.h"
#include "services/cloud/area_support.h"
#include "services/cloud/cloud.h"

#include <algorithm>
#include <utility>

namespace korvelin {

namespace {

Json articleBody(const QString& article)
{
    Json body = Json::object();
    body["article"] = toJson(article);
    return body;
}

} // namespace

CloudGarage::CloudGarage(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    whenSignedOut(cloud, this, &CloudGarage::signedOut);
}

void CloudGarage::signedOut()
{
    // With nothing kept there is nothing to withdraw, so a sign-out then emits no signal.
    if (m_garage.isEmpty() && m_garageMessage.isEmpty())
        return;
    m_garage.clear();
    m_garageMessage.clear();
    emit changed();
}

void CloudGarage::showGarageMessage(const QString& text)
{
    m_garageMessage = text;
    emit changed();
}

QCoro::Task<> CloudGarage::loadGarage()
{
    co_await loadGarage(CancelTokenPtr());
}

QCoro::Task<> CloudGarage::loadGarage(CancelTokenPtr cancel)
{
    const ObjectGuard alive(this);
    // Taken before the request, so that failureWanted gets the session the load began under, not
    // the one current when it fails.
    const std::shared_ptr<CloudSession> session = m_cloud.session();
    QList<GarageVehicle> vehicles;
    try {
        OnlineOptions options {.cancel = cancel};
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/garage"), std::move(options));
        vehicles = readAnswer([&] { return decodeList(answer, GarageVehicle::fromJson); });
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception&) {
        // The guard is asked first because m_cloud is a member, which must not be read once this
        // object is gone.
        if (alive.alive() && failureWanted(m_cloud, session, cancel))
            showGarageMessage(loadFailedText);
        co_return;
    }
    if (!alive.alive())
        co_return;
    m_garage = std::move(vehicles);
    m_garageMessage.clear();
    emit changed();
}

QCoro::Task<bool> CloudGarage::saveVehicle(Car car, std::optional<QString> owner)
{
    const ObjectGuard alive(this);
    GarageVehicle saved;
    try {
        // The id is read here because the car is moved into the request further down. Building the
        // path inside the try turns an exception from pathSegment into the same false as a refused
        // request.
        const QString carSegment = pathSegment(car.id);
        const QString path = owner ? QStringLiteral("v1/garage/shared/") + pathSegment(*owner) + u'/' + carSegment
                                   : QStringLiteral("v1/garage/") + carSegment;
        GarageVehicle vehicle;
        vehicle.car = std::move(car);
        vehicle.visible = true;
        OnlineOptions options {.data = vehicle.toJson(), .method = "PUT"};
        const Json answer = co_await m_cloud.online(path, std::move(options));
        saved = readAnswer([&] { return GarageVehicle::fromJson(answer); });
    } catch (const std::exception&) {
        co_return false; // the caller shows its own text
    }
    if (!alive.alive())
        co_return false;
    // The match uses the id in the answer, not the one sent. With entries A and B, an answer for B
    // overwrites the second place and an answer for C is appended, so the others keep their order.
    const auto same = std::find_if(m_garage.begin(), m_garage.end(),
                                   [&](const GarageVehicle& entry) { return entry.car.id == saved.car.id; });
    if (same != m_garage.end())
        *same = std::move(saved);
    else
        m_garage.append(std::move(saved));
    m_garageMessage.clear();
    emit changed();
    co_return true;
}

QCoro::Task<> CloudGarage::deleteVehicle(QString id)
{
    const ObjectGuard alive(this);
    const std::shared_ptr<CloudSession> session = m_cloud.session();
    try {
        OnlineOptions options {.method = "DELETE"};
        co_await m_cloud.online(QStringLiteral("v1/garage/") + pathSegment(id), std::move(options));
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception&) {
        if (alive.alive() && failureWanted(m_cloud, session, nullptr))
            showGarageMessage(deleteFailedText);
        co_return;
    }
    if (!alive.alive())
        co_return;
    // Reached only after the service accepted the deletion, so a failed one leaves the entry
    // listed.
    m_garage.removeIf([&](const GarageVehicle& entry) { return entry.car.id == id; });
    m_garageMessage.clear();
    emit changed();
}

// There is no try block here, so transport and decoding errors both reach the caller and
// garageMessage stays as it was.
QCoro::Task<Car> CloudGarage::lookupVehicle(QString article)
{
    OnlineOptions options {.data = articleBody(article), .method = "POST"};
    const Json answer = co_await m_cloud.online(QStringLiteral("v1/garage/catalog"), std::move(options));
    co_return readAnswer([&] { return Car::fromJson(answer); });
}

QCoro::Task<QList<VehicleSuggestion>> CloudGarage::suggestVehicles(QString article, CancelTokenPtr token)
{
    OnlineOptions options {.cancel = std::move(token), .data = articleBody(article), .method = "POST"};
    const Json answer = co_await m_cloud.online(QStringLiteral("v1/garage/catalog/search"), std::move(options));
    co_return readAnswer([&] { return decodeList(answer, VehicleSuggestion::fromJson); });
}

} // namespace korvelin
