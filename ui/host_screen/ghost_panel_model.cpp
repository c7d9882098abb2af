/*
 * Builds one tile per ghost car and picks its picture from the car, the online garage or the
 * catalogue, in that order. Everything meets in follow(): race and garage changes, the setters and
 * finished lookups call it, and it builds the tiles anew each time. The hash of lookups is the
 * memory between those runs. follow() starts and drops its entries, and the coroutine lookUp()
 * writes its answer there and calls follow() again to bring it into the tile.
 */
#include "ui/host_screen/ghost_panel_model.h"

#include <QQmlEngine>

#include "services/cloud/cloud_garage.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>

namespace korvelin {

GhostPanelModel::GhostPanelModel(QObject* parent)
    : KeyedListModel(parent)
{ }

// Tells the running lookups that their answers are no longer needed. A coroutine that resumes
// later goes through its object guard before it touches a member.
GhostPanelModel::~GhostPanelModel()
{
    for (const Lookup& lookup : std::as_const(m_lookups))
        lookup.token->cancel();
}

void GhostPanelModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_storeSubscription))
        QObject::disconnect(subscription);
    m_storeSubscription.clear();
    m_store = store;
    // The ghost figures move with the race's revision; the heartbeat changes nothing here.
    if (m_store)
        m_storeSubscription = {QObject::connect(m_store, &RaceStore::raceChanged, this, &GhostPanelModel::follow)};
    emit storeChanged();
    follow();
}

void GhostPanelModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_cloudSubscription))
        QObject::disconnect(subscription);
    m_cloudSubscription.clear();
    // Answers of the previous client are not wanted any more.
    for (const Lookup& lookup : std::as_const(m_lookups))
        lookup.token->cancel();
    // Emptied before follow() runs for the new client: an entry left here would count as already
    // looked up, and the new client would not be asked for that article.
    m_lookups.clear();
    m_cloud = cloud;
    if (m_cloud)
        m_cloudSubscription = {
            QObject::connect(&m_cloud->garage(), &CloudGarage::changed, this, &GhostPanelModel::follow)};
    emit cloudChanged();
    follow();
}

QByteArray GhostPanelModel::photoOf(const Car& car) const
{
    // A photo that is set but holds no bytes counts as none, here and in the garage below, so the
    // search goes on to the next source.
    if (car.photo && !car.photo->isEmpty())
        return *car.photo;
    if (!m_cloud)
        return {};
    const QList<GarageVehicle>& garage = m_cloud->garage().garage();
    for (const GarageVehicle& vehicle : garage) {
        if (vehicle.car.id == car.id && vehicle.car.photo && !vehicle.car.photo->isEmpty())
            return *vehicle.car.photo;
    }
    return {};
}

PhotoLibrary* GhostPanelModel::photoLibrary() const
{
    return m_photoLibrary ? m_photoLibrary.data() : PhotoLibrary::of(qmlEngine(this));
}

// There is no check for the same library; the tiles are rebuilt on each call because their photo
// addresses come from it.
void GhostPanelModel::setPhotoLibrary(PhotoLibrary* library)
{
    m_photoLibrary = library;
    follow();
}

void GhostPanelModel::follow()
{
    QList<GhostTile> tiles;
    std::int64_t crossings = 0;
    if (const Race* current = currentRace(m_store)) {
        const Race& race = *current;
        const QList<Car> cars = race.ghostCars.value_or(QList<Car>());
        crossings = race.ghost.crossings.value_or(0);
        // Only a single ghost car has laps of its own; with more they are not told apart.
        const bool timing = cars.size() == 1;
        const auto seconds = [&](const std::optional<std::int64_t>& millis) {
            return millis ? m_display.fixed(3, static_cast<double>(*millis) / 1000.0) : Display::missing;
        };
        // Hidden texts stay empty, so that laps of several ghost cars change no tile.
        const QString lastLap = timing ? seconds(race.ghost.lastLap) : QString();
        // A single car without a lap so far reads "Best — · 0 Rd.".
        const QString bestLine = timing
            ? QStringLiteral("Best %1 · %2 Rd.").arg(seconds(race.ghost.bestLap)).arg(race.ghost.lapCount.value_or(0))
            : QString();
        tiles.reserve(cars.size());
        for (qsizetype index = 0; index < cars.size(); ++index) {
            const Car& car = cars.at(index);
            const QByteArray photo = photoOf(car);
            // A photo can exist while no library is at hand. The tile then keeps hasPhoto with an
            // empty address, and no catalogue picture is looked up for it.
            PhotoLibrary* library = photo.isEmpty() ? nullptr : photoLibrary();
            tiles.append({
                .carId = car.id,
                .title = QStringLiteral("Ghost Car %1").arg(index + 1),
                .designation = car.designation,
                .article = car.article,
                .hasPhoto = !photo.isEmpty(),
                .photo = library ? library->urlFor(photo) : QString(),
                .showsTiming = timing,
                .lastLap = lastLap,
                .bestLine = bestLine,
                .catalogueImage = {},
            });
        }
    }
    // A lookup may answer at once and follow again; the images are read after it.
    lookUpArticles(tiles);
    // A running lookup has no image yet and a finished one without a match holds an empty address;
    // both leave the tile with its symbol.
    for (GhostTile& tile : tiles) {
        if (tile.hasPhoto)
            continue;
        const auto lookup = m_lookups.constFind(tile.article);
        if (lookup != m_lookups.cend())
            tile.catalogueImage = lookup->image.value_or(QUrl());
    }
    setItems(tiles);

    // The crossings are shown for any number of ghost cars, and without a race the text reads "0
    // Überfahrten".
    const QString text = QStringLiteral("%1 Überfahrten").arg(crossings);
    if (std::exchange(m_crossingsText, text) != text)
        emit crossingsTextChanged();
}

// Two cars with the same article text share one lookup. The text is taken as written, so two
// spellings with the same article key are looked up separately. Without a client nothing is
// wanted, and the loop below drops every lookup.
void GhostPanelModel::lookUpArticles(const QList<GhostTile>& tiles)
{
    QSet<QString> wanted;
    if (m_cloud) {
        for (const GhostTile& tile : tiles) {
            if (!tile.hasPhoto && !Car::articleKey(tile.article).isEmpty())
                wanted.insert(tile.article);
        }
    }
    // The clearing ends before the first new lookup starts, because a lookup that answers at once
    // re-enters follow() and may change the hash during an iteration.
    for (auto lookup = m_lookups.begin(); lookup != m_lookups.end();) {
        if (wanted.contains(lookup.key())) {
            ++lookup;
            continue;
        }
        lookup->token->cancel();
        lookup = m_lookups.erase(lookup);
    }
    for (const QString& article : std::as_const(wanted)) {
        // A finished or failed lookup also keeps its entry, so an article is not asked for again
        // while a tile still needs it.
        if (m_lookups.contains(article))
            continue;
        auto token = std::make_shared<CancelToken>();
        // The entry must be in the hash before the coroutine starts: lookUp() can finish within
        // the call and then looks for its own token here.
        m_lookups.insert(article, Lookup {.token = token, .image = std::nullopt});
        runDetached(lookUp(article, token), QStringLiteral("look up a catalogue picture"));
    }
}

// Both parameters are taken by value because the coroutine outlives the call, while the caller's
// article text lives in a local set.
QCoro::Task<> GhostPanelModel::lookUp(QString article, CancelTokenPtr token)
{
    const ObjectGuard guard(this);
    const QString key = Car::articleKey(article);
    QUrl image;
    try {
        // The service matches the article as written; the key decides which hit counts.
        QCoro::Task<QList<VehicleSuggestion>> request = m_cloud->garage().suggestVehicles(article, token);
        const QList<VehicleSuggestion> suggestions = co_await std::move(request);
        // The panel may have been destroyed during the wait, so this comes before any further use
        // of its members.
        guard.check();
        const auto match = std::find_if(suggestions.cbegin(), suggestions.cend(), [&](const VehicleSuggestion& hit) {
            return Car::articleKey(hit.article) == key;
        });
        if (match != suggestions.cend())
            image = loadableImage(match->image);
    } catch (const std::exception&) {
        // A failed or dropped lookup leaves the symbol; nothing is reported.
        co_return;
    }
    // The article may have left the tiles during the wait, or have left and come back. In the
    // second case the entry belongs to a newer lookup, which the comparison of the tokens reveals,
    // and this answer is dropped.
    const auto lookup = m_lookups.find(article);
    if (token->cancelled() || lookup == m_lookups.end() || lookup->token != token)
        co_return;
    // Without a match this stores an empty address, which marks the lookup as finished. The
    // following run finds the entry and starts no second lookup for the article.
    lookup->image = image;
    follow();
}

QVariant GhostPanelModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const GhostTile& tile = at(index.row());
    switch (role) {
    case CarIdRole:
        return tile.carId;
    case TitleRole:
    case Qt::DisplayRole:
        return tile.title;
    case DesignationRole:
        return tile.designation;
    case ArticleRole:
        return tile.article;
    case HasPhotoRole:
        return tile.hasPhoto;
    case ShowsTimingRole:
        return tile.showsTiming;
    case LastLapRole:
        return tile.lastLap;
    case BestLineRole:
        return tile.bestLine;
    case PhotoRole:
        return tile.photo;
    case CatalogueImageRole:
        return tile.catalogueImage;
    default:
        return {};
    }
}

QHash<int, QByteArray> GhostPanelModel::roleNames() const
{
    return {
        {CarIdRole, "carId"},     {TitleRole, "title"},       {DesignationRole, "designation"},
        {ArticleRole, "article"}, {HasPhotoRole, "hasPhoto"}, {ShowsTimingRole, "showsTiming"},
        {LastLapRole, "lastLap"}, {BestLineRole, "bestLine"}, {CatalogueImageRole, "catalogueImage"},
        {PhotoRole, "photo"},
    };
}

} // namespace korvelin
