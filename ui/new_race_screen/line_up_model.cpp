/*
 * Turns the user's steps in the driver stage into a line-up and into the list rows that QML shows.
 * The editor state is filled by choose or openGuestEditor, checked by canCommitEditor and turned
 * into a line-up row by commitEditor. Line-up edits end in lineupEdited and editor edits in
 * editorEdited; both rebuild rows first and emit afterwards, so a view that reads on a signal
 * finds current rows. The player search is a coroutine behind m_search and stores an answer only
 * while the query it started with still stands. Without a cloud from setServices there are no
 * search, garage cars or fetched photos.
 */
#include "ui/new_race_screen/line_up_model.h"

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_rooms.h"
#include "services/race_store/race_store.h"
#include "services/roster_car_photos/roster_car_photos.h"
#include "ui/components/control_rules.h"
#include "ui/new_race_screen/line_up_rules.h"
#include "ui/new_race_screen/race_article_picker_model.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <utility>

namespace korvelin {

namespace {

QVariant photoValue(const QByteArray& photo)
{
    // QML reads an empty byte array as a detached buffer; none is plainly undefined.
    return photo.isEmpty() ? QVariant() : QVariant(photo);
}

QString carSubtitle(const Car& car)
{
    // A car with scale "1:32" and article "4711" gives "1:32 · 4711"; with one of them missing no
    // separator appears, and with neither the text is empty.
    QStringList parts;
    for (const QString& part : {car.scale, car.article}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace

// ---- lists ------------------------------------------------------------------------------

QVariant LineUpRoster::data(const QModelIndex& index, int role) const
{
    // Turns away the root index, rows out of range and child indexes, since the list is flat, so
    // at() below gets a row that exists.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RosterRow& row = at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case ChannelRole:
        return static_cast<int>(row.channel);
    case ChannelLabelRole:
        return QStringLiteral("Regler %1").arg(row.channel);
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case DesignationRole:
        return row.designation;
    case HasCarRole:
        return row.hasCar;
    case PhotoRole:
        return photoValue(row.photo);
    case PhotoPendingRole:
        return row.photoPending;
    case RemoveLabelRole:
        return QStringLiteral("%1 entfernen").arg(row.name);
    default:
        return {};
    }
}

QHash<int, QByteArray> LineUpRoster::roleNames() const
{
    // QML delegates bind to these names as text, so a change here breaks them without a compile
    // error.
    return {
        {IdRole, "driverId"},    {ChannelRole, "channel"},           {ChannelLabelRole, "channelLabel"},
        {NameRole, "name"},      {DesignationRole, "designation"},   {HasCarRole, "hasCar"},
        {PhotoRole, "carPhoto"}, {PhotoPendingRole, "photoPending"}, {RemoveLabelRole, "removeLabel"},
    };
}

QVariant LineUpPlayers::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PlayerRow& row = at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case LabelRole:
    case Qt::DisplayRole:
        return row.label;
    default:
        return {};
    }
}

QHash<int, QByteArray> LineUpPlayers::roleNames() const
{
    return {{IdRole, "playerId"}, {LabelRole, "label"}};
}

QVariant LineUpEditorCars::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EditorCarRow& row = at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case DesignationRole:
    case Qt::DisplayRole:
        return row.designation;
    case SubtitleRole:
        return row.subtitle;
    case PhotoRole:
        return photoValue(row.photo);
    case PhotoPendingRole:
        return row.photoPending;
    default:
        return {};
    }
}

QHash<int, QByteArray> LineUpEditorCars::roleNames() const
{
    return {{IdRole, "carId"},
            {DesignationRole, "designation"},
            {SubtitleRole, "subtitle"},
            {PhotoRole, "carPhoto"},
            {PhotoPendingRole, "photoPending"}};
}

// ---- the model --------------------------------------------------------------------------

LineUpModel::LineUpModel(QObject* parent)
    : QObject(parent)
    , m_search(new TaskEffect([this](CancelTokenPtr token) { return search(std::move(token)); }, this))
{ }

LineUpModel::~LineUpModel() = default;

// May be called again: the same cloud keeps its photo cache and connections and only the store is
// swapped, while a different or null cloud takes both down first.
void LineUpModel::setServices(RaceStore* store, Cloud* cloud)
{
    m_store = store;
    if (cloud == m_cloud && m_photos)
        return;
    // The old cloud can live on, so its garage and session would keep triggering refreshes here if
    // these connections stayed.
    for (const auto& connection : std::as_const(m_subscriptions))
        QObject::disconnect(connection);
    m_subscriptions.clear();
    // As a child the old cache would otherwise stay until this model dies. The pointer is cleared
    // because photoFor, choose and commitEditor test it, and with a null cloud no new cache
    // follows.
    delete m_photos;
    m_photos = nullptr;
    m_cloud = cloud;
    if (cloud) {
        m_photos = new RosterCarPhotos(*cloud, this);
        const auto photosMoved = [this] {
            refreshRoster();
            refreshEditorCars();
            // The picker's choices carry the photos too.
            emit editorChanged();
        };
        const auto accountMoved = [this] {
            // The garage and the sign-in decide the self offer, a guest's cars and whose
            // photos a guest's car shows.
            refreshRoster();
            refreshEditorCars();
            emit offerChanged();
            emit editorChanged();
            emit changed();
        };
        m_subscriptions = {
            QObject::connect(m_photos, &RosterCarPhotos::photoArrived, this, photosMoved),
            QObject::connect(&cloud->garage(), &CloudGarage::changed, this, accountMoved),
            QObject::connect(cloud, &Cloud::sessionChanged, this, accountMoved),
        };
    }
    m_search->setValue(m_query);
    // Photos, account and self offer can all differ with the new cloud, so every list is rebuilt.
    lineupEdited();
}

// Emits nothing: the defaults are read only when choose runs for the signed-in user, so an editor
// that is already open keeps its proposal.
void LineUpModel::setDefaults(const RaceDefaults& defaults)
{
    m_defaults = defaults;
}

void LineUpModel::setGhostCars(const QList<Car>& cars)
{
    m_ghostCars = cars;
    emit ghostCarsChanged();
    emit changed();
}

void LineUpModel::setArticleCar(const Car& car)
{
    // A pick that arrives after the guest editor was closed or replaced by a user's is dropped.
    if (!m_guestEditor)
        return;
    // A second pick replaces the first, so the editor holds at most one such car beside the
    // garage's.
    m_articleCar = car;
    m_carId = car.id;
    editorEdited();
}

bool LineUpModel::editorOpen() const
{
    // At most one of the two holds: choose clears the guest flag and openGuestEditor resets the
    // player.
    return m_player.has_value() || m_guestEditor;
}

bool LineUpModel::canCommitEditor() const
{
    // The free channels are worked out from the line-up on each call, so with none left no driver
    // can be committed, whatever else is filled in.
    if (!editorOpen() || !freeChannels().contains(m_channel))
        return false;
    // A guest may start without a car, so only the name counts; one made of blanks trims to
    // nothing and fails.
    if (m_guestEditor)
        return !trimmedName().isEmpty();
    // setCarIdText stores ids unchecked, so the id has to match one of the user's cars here.
    const QList<Car> offered = cars();
    return m_carId && std::any_of(offered.cbegin(), offered.cend(), [&](const Car& car) { return car.id == *m_carId; });
}

void LineUpModel::commitEditor()
{
    if (!canCommitEditor())
        return;
    // Taken before resetEditor, which clears the player and the article car that cars() builds on.
    const QList<Car> offered = cars();
    std::optional<Car> car;
    // For a guest, an id that is no longer offered, for instance after the garage changed, leaves
    // the driver without a car and does not stop the commit.
    if (m_carId) {
        const auto found = std::find_if(offered.cbegin(), offered.cend(),
                                        [&](const Car& candidate) { return candidate.id == *m_carId; });
        if (found != offered.cend())
            car = *found;
    }
    // photoOwner depends on m_player, so this too has to run before resetEditor.
    if (car && m_photos)
        m_photos->preload(photoOwner(), {*car});
    SelectedDriver driver;
    // A user's row carries the account id, by which isSelf and refreshPlayers recognise it. A
    // guest gets a new id and no accountId, which makes refreshRoster look for the photo under the
    // signed-in account.
    if (m_player) {
        driver.id = m_player->id;
        driver.accountId = m_player->id;
        driver.name = m_player->alias;
    } else {
        driver.id = newId();
        driver.name = trimmedName();
    }
    // The article goes on the driver only if the chosen car is the one from the article picker.
    // This reads car, so it must precede the move below.
    if (car && m_articleCar && car->id == m_articleCar->id)
        driver.article = car->article;
    driver.car = std::move(car);
    driver.channel = m_channel;
    m_lineup.append(std::move(driver));
    resetEditor();
    lineupEdited();
}

QList<std::int64_t> LineUpModel::freeChannels() const
{
    return line_up::freeChannels(m_lineup);
}

QString LineUpModel::trimmedName() const
{
    return line_up::trimmedName(m_guestName);
}

QList<Car> LineUpModel::cars() const
{
    // These come from the copy made in choose, so a garage change does not alter an open user
    // editor, while a guest's offer reads the garage anew on each call.
    if (m_player)
        return m_player->cars;
    if (!m_guestEditor)
        return {};
    QList<Car> offered;
    if (m_cloud) {
        for (const GarageVehicle& vehicle : m_cloud->garage().garage())
            offered.append(vehicle.car);
    }
    // Placed after the garage, so if both hold the same id, the lookup in commitEditor takes the
    // garage's car.
    if (m_articleCar)
        offered.append(*m_articleCar);
    return offered;
}

std::optional<QString> LineUpModel::photoOwner() const
{
    if (m_player)
        return m_player->id;
    return accountId();
}

void LineUpModel::choose(const RoomPlayer& user)
{
    // Comes before editorEdited, because photoFor looks up each car's request when the rows are
    // built.
    if (m_photos)
        m_photos->preload(user.id, user.cars);
    std::optional<QString> proposedCar;
    std::optional<std::int64_t> proposedChannel;
    // The signed-in user's defaults take the place of lastChoice. A proposal counts only if it
    // names a channel; otherwise the last local race decides. Car and channel thus come from one
    // source and are not mixed.
    if (const std::optional<RaceDefaults> proposal = isSelf(user.id) ? m_defaults : user.lastChoice;
        proposal && proposal->channel) {
        proposedCar = proposal->car;
        proposedChannel = proposal->channel;
    } else if (m_store) {
        if (const auto local = line_up::localChoice(m_store->library(), user.id)) {
            proposedCar = local->carId;
            proposedChannel = local->channel;
        }
    }
    m_guestEditor = false;
    m_guestName.clear();
    m_articleCar.reset();
    m_player = user;
    m_carId.reset();
    // A proposed car that the user does not have is left unchosen, but the proposed channel still
    // applies.
    if (proposedCar) {
        const auto car = std::find_if(user.cars.cbegin(), user.cars.cend(),
                                      [&](const Car& candidate) { return candidate.id == *proposedCar; });
        if (car != user.cars.cend())
            m_carId = car->id;
    }
    const QList<std::int64_t> free = freeChannels();
    // With 3 proposed but taken and 2 the lowest free channel, m_channel becomes 2. With nothing
    // free it falls back to firstChannel, which canCommitEditor then refuses.
    if (proposedChannel && free.contains(*proposedChannel))
        m_channel = *proposedChannel;
    else
        m_channel = free.isEmpty() ? line_up::firstChannel : free.first();
    editorEdited();
}

bool LineUpModel::lineupFull() const
{
    return m_lineup.size() >= line_up::maxDrivers;
}

void LineUpModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    // search reads m_query and not a passed text, so the member is set before the effect is
    // triggered.
    m_search->setValue(m_query);
    emit searchChanged();
    emit changed();
}

bool LineUpModel::selfOffered() const
{
    const std::optional<QString> self = accountId();
    if (!self || !m_cloud || m_cloud->garage().garage().isEmpty())
        return false;
    // isSelf ignores letter case, so the upper-case id that chooseSelf stores still matches the
    // session's own spelling.
    return std::none_of(m_lineup.cbegin(), m_lineup.cend(), [&](const SelectedDriver& row) { return isSelf(row.id); });
}

void LineUpModel::setGuestName(const QString& name)
{
    if (name == m_guestName)
        return;
    m_guestName = name;
    editorEdited();
}

QString LineUpModel::playerAlias() const
{
    return m_player ? m_player->alias : QString();
}

bool LineUpModel::emptyGarageShown() const
{
    return m_player && m_player->cars.isEmpty();
}

QString LineUpModel::noCarTitle() const
{
    // The same empty choice is a valid answer for a guest but only a prompt for a user, who cannot
    // be committed without a car.
    return m_guestEditor ? QStringLiteral("Ohne Auto") : QStringLiteral("Auto wählen");
}

void LineUpModel::setCarIdText(const QString& carId)
{
    // The picker's none option sends an empty text; stored as an unset id, it compares equal to no
    // choice and causes no needless signal.
    std::optional<QString> chosen;
    if (!carId.isEmpty())
        chosen = carId;
    if (chosen == m_carId)
        return;
    m_carId = std::move(chosen);
    editorEdited();
}

void LineUpModel::setChannelNumber(int channel)
{
    if (channel == m_channel)
        return;
    // Not tested against the free channels here; canCommitEditor does that.
    m_channel = channel;
    editorEdited();
}

QVariantList LineUpModel::carOptions() const
{
    QVariantList options {noCarPickerOption(noCarTitle())};
    // Uses the rows of m_editorCars because they already carry the fetched photos. They must
    // therefore be refreshed before editorChanged makes QML read this again.
    for (const EditorCarRow& row : m_editorCars.items())
        options.append(carPickerOption(row.id, row.designation, row.subtitle, row.photo));
    return options;
}

QVariantList LineUpModel::channelOptions() const
{
    QVariantList options;
    for (const std::int64_t channel : freeChannels())
        options.append(QVariantMap {{QStringLiteral("value"), static_cast<int>(channel)},
                                    {QStringLiteral("title"), QStringLiteral("Regler %1").arg(channel)},
                                    {QStringLiteral("symbol"), QStringLiteral("switch.2")}});
    return options;
}

QString LineUpModel::ghostLabel() const
{
    return QStringLiteral("%1 Ghost Cars · Kanal 7").arg(m_ghostCars.size());
}

QString LineUpModel::ghostButtonText() const
{
    return m_ghostCars.isEmpty() ? QStringLiteral("Ghost Cars hinzufügen") : QStringLiteral("Ghost Cars bearbeiten");
}

void LineUpModel::choosePlayer(const QString& id)
{
    const auto user = std::find_if(m_players.cbegin(), m_players.cend(),
                                   [&](const RoomPlayer& candidate) { return candidate.id == id; });
    // The copy keeps the argument of choose valid even if m_players is replaced during the call.
    // An id missing from the current answer is ignored.
    if (user != m_players.cend())
        choose(RoomPlayer(*user));
}

void LineUpModel::chooseSelf()
{
    // Also guards the dereference below: selfOffered is true only with a cloud, a session and a
    // garage that is not empty.
    if (!selfOffered())
        return;
    const CloudSession& session = *m_cloud->session();
    RoomPlayer self;
    self.id = session.id.toUpper();
    // An empty alias counts as none.
    self.alias = session.alias.isEmpty() ? selfFallbackAlias : session.alias;
    self.username = session.username.value_or(QString());
    for (const GarageVehicle& vehicle : m_cloud->garage().garage())
        self.cars.append(vehicle.car);
    // lastChoice stays unset, since choose takes m_defaults for this id.
    choose(self);
}

void LineUpModel::openGuestEditor()
{
    const QList<std::int64_t> free = freeChannels();
    m_player.reset();
    m_guestName.clear();
    m_articleCar.reset();
    m_channel = free.isEmpty() ? line_up::firstChannel : free.first();
    m_guestEditor = true;
    m_carId.reset();
    editorEdited();
    // Sets off a search with empty text, which clears the earlier hits; if the query is already
    // empty, nothing happens.
    setQuery(QString());
}

void LineUpModel::closeEditor()
{
    resetEditor();
    editorEdited();
}

void LineUpModel::removeDriver(const QString& id)
{
    const auto removed = m_lineup.removeIf([&](const SelectedDriver& row) { return row.id == id; });
    // An unknown id stays silent. After a removal the channel is free again and the person can
    // return to the search hits or the self offer.
    if (removed > 0)
        lineupEdited();
}

QCoro::Task<> LineUpModel::search(CancelTokenPtr token)
{
    // The model can be destroyed while the coroutine is suspended, so alive.check() comes before
    // members are touched after a wait.
    const ObjectGuard alive(this);
    // The untrimmed text marks the run: typing one more blank makes it outdated, although the
    // trimmed text would be the same.
    const QString started = m_query;
    const QString text = started.trimmed();
    // Old hits vanish at once, and the false flag keeps noMatchShown quiet until an answer has
    // arrived.
    setSearchResult({}, false);
    if (text.isEmpty() || !m_cloud)
        co_return;
    QPointer<Cloud> cloud = m_cloud;
    // A keystroke within the pause cancels the token; the sleep then ends the task.
    QCoro::Task<> pause = token->sleep(cloud->timers(), searchPause);
    co_await std::move(pause);
    alive.check();
    // Both can change during the pause: the query through typing, the cloud through its
    // destruction, which empties the QPointer.
    if (m_query != started || !cloud)
        co_return;
    QList<RoomPlayer> answer;
    try {
        QCoro::Task<QList<RoomPlayer>> request = cloud->rooms().searchDrivers(text, token);
        answer = co_await std::move(request);
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception& error) {
        alive.check();
        // The failure of an outdated request is swallowed, so it cannot put an error beside a
        // newer query.
        if (!token->cancelled() && m_query == started)
            emit errorRaised(failureText(error));
        co_return;
    }
    alive.check();
    if (token->cancelled() || m_query != started)
        co_return;
    // The flag is set for an empty answer too; that combination is what noMatchShown reports.
    setSearchResult(std::move(answer), true);
    emit errorCleared();
}

std::optional<QString> LineUpModel::accountId() const
{
    if (!m_cloud || !m_cloud->session())
        return std::nullopt;
    return m_cloud->session()->id;
}

bool LineUpModel::isSelf(const QString& id) const
{
    const std::optional<QString> self = accountId();
    // While signed out there is no own id, so nobody counts as self.
    return self && self->toUpper() == id.toUpper();
}

std::optional<QByteArray> LineUpModel::photoFor(const std::optional<QString>& owner, const Car& car,
                                                bool* pending) const
{
    *pending = false;
    // A photo stored in the car wins and needs neither an owner nor the cache.
    if (car.photo && !car.photo->isEmpty())
        return car.photo;
    if (!owner || !m_photos)
        return std::nullopt;
    // No request means no photo and nothing pending. An open request sets pending, and a settled
    // one may still yield no photo, which the view then shows as final.
    const auto request = m_photos->pending(*owner, car.id);
    if (!request)
        return std::nullopt;
    *pending = !request->isSettled();
    return m_photos->photo(*owner, car.id);
}

void LineUpModel::resetEditor()
{
    // Leaves m_channel alone, as choose and openGuestEditor set it anew, and emits nothing, so the
    // caller has to go on to editorEdited or lineupEdited.
    m_guestEditor = false;
    m_guestName.clear();
    m_articleCar.reset();
    m_player.reset();
    m_carId.reset();
}

void LineUpModel::setSearchResult(QList<RoomPlayer> players, bool searched)
{
    // Compared before the old state is overwritten. Clearing a list that is already empty and
    // unsearched emits nothing, while any change from or to a non-empty list does.
    const bool same = searched == m_searched && players.isEmpty() && m_players.isEmpty();
    m_players = std::move(players);
    m_searched = searched;
    refreshPlayers();
    if (same)
        return;
    emit searchChanged();
    emit changed();
}

void LineUpModel::lineupEdited()
{
    refreshRoster();
    // Adding or removing a driver changes which hits are left out of the list.
    refreshPlayers();
    refreshEditorCars();
    emit lineupChanged();
    emit offerChanged();
    // The free controllers are the editor's options.
    emit editorChanged();
    emit changed();
}

void LineUpModel::editorEdited()
{
    // Roster and search hits do not depend on the editor, so only the car rows are rebuilt.
    refreshEditorCars();
    emit editorChanged();
    emit changed();
}

void LineUpModel::refreshRoster()
{
    // Sorts a copy, because m_lineup keeps the order of adding: drivers added on 3, 1 and 2 show
    // as 1, 2, 3.
    QList<SelectedDriver> sorted = m_lineup;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SelectedDriver& a, const SelectedDriver& b) { return a.channel < b.channel; });
    QList<RosterRow> rows;
    rows.reserve(sorted.size());
    for (const SelectedDriver& driver : std::as_const(sorted)) {
        RosterRow row;
        row.id = driver.id;
        row.channel = driver.channel;
        row.name = driver.name;
        if (driver.car) {
            row.hasCar = true;
            row.designation = driver.car->designation;
            // A guest drives a car of the signed-in account.
            const std::optional<QString> owner = driver.accountId ? driver.accountId : accountId();
            row.photo = photoFor(owner, *driver.car, &row.photoPending).value_or(QByteArray());
        }
        rows.append(std::move(row));
    }
    m_roster.setItems(rows);
}

void LineUpModel::refreshPlayers()
{
    QList<PlayerRow> rows;
    for (const RoomPlayer& user : std::as_const(m_players)) {
        // Only the row is left out; m_players keeps the person, so removing them from the line-up
        // brings the row back without a new search.
        const bool inLineup = std::any_of(m_lineup.cbegin(), m_lineup.cend(),
                                          [&](const SelectedDriver& row) { return row.id == user.id; });
        if (!inLineup)
            rows.append({user.id, QStringLiteral("%1 · @%2").arg(user.alias, user.username)});
    }
    m_playerList.setItems(rows);
}

void LineUpModel::refreshEditorCars()
{
    const std::optional<QString> owner = photoOwner();
    QList<EditorCarRow> rows;
    // With no editor open cars() is empty, which clears the list.
    for (const Car& car : cars()) {
        EditorCarRow row;
        row.id = car.id;
        row.designation = car.designation;
        row.subtitle = carSubtitle(car);
        row.photo = photoFor(owner, car, &row.photoPending).value_or(QByteArray());
        rows.append(std::move(row));
    }
    m_editorCars.setItems(rows);
}

void LineUpModel::takeGhostCars(const QVariant& cars)
{
    // A value of another type leaves the ghost cars as they are, while an empty list clears them.
    if (cars.canConvert<QList<Car>>())
        setGhostCars(cars.value<QList<Car>>());
}

void LineUpModel::takeArticleCar(const QVariant& car)
{
    if (const std::optional<Car> picked = RaceArticlePickerModel::pickedCar(car))
        setArticleCar(*picked);
}

} // namespace korvelin
