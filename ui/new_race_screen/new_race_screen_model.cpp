/*
 * Carries the new-race sheet from the choice of a format to the created race. Input is kept as
 * typed in member fields, and validity, stage texts and summaries are computed from it when read,
 * so a changed signal is what makes the view look again. The services and the opening mode come
 * first; componentComplete then closes the mode and starts loading the account's defaults, which
 * fill in what the user has not touched. advance() checks the current stage, move() settles the
 * driver editor, and on the last stage prepare() hands a copy of the choices to a coroutine, with
 * m_busy and m_created blocking a second attempt.
 */
#include "ui/new_race_screen/new_race_screen_model.h"

#include "core/sorell_json/sorell_json.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_rooms.h"
#include "services/cloud/cloud_sharing.h"
#include "services/tasks/tasks.h"

#include <QVariantMap>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace korvelin {

namespace new_race {

namespace {

// Rounds towards minus infinity, where C++ division cuts towards zero: -61 / 60 is -1 there and -2
// here. Correct for a positive divisor, which is what the callers pass.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The partner of floorDiv: the rest is never negative for a positive divisor, so -61 by 60 leaves
// 59, and -2 * 60 + 59 gives -61 again.
std::int64_t floorMod(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t rest = value % divisor;
    return rest < 0 ? rest + divisor : rest;
}

// A sum can overflow only when both numbers have the same sign, so the sign of b alone tells which
// limit to return.
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

QString twoDigits(std::int64_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// A text that is no number and a typed "0" both give 0. Callers that must tell them apart have to
// parse for themselves, as validLaps does.
std::int64_t parsedNumber(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// Fields "1", "75", "30" give 3600 + 59 * 60 + 30 = 7170 seconds: the 75 is cut to 59 and not
// carried into the hours. Use validDuration to find out whether the fields were in range.
std::int64_t durationSeconds(const DurationFields& fields)
{
    const std::int64_t hours = parsedNumber(fields.hours);
    const std::int64_t minutes = std::clamp<std::int64_t>(parsedNumber(fields.minutes), 0, 59);
    const std::int64_t seconds = std::clamp<std::int64_t>(parsedNumber(fields.seconds), 0, 59);
    std::int64_t hourSeconds = 0;
    // Hours have no upper limit, so the product can leave 64 bits. It then stays at the limit on
    // the side of the hours' sign, and saturatedAdd keeps the rest from wrapping it round.
    if (__builtin_mul_overflow(hours, std::int64_t {3600}, &hourSeconds))
        hourSeconds = hours > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return saturatedAdd(hourSeconds, minutes * 60 + seconds);
}

// The minutes and seconds are tested as typed because durationSeconds limits them: "0", "75", "0"
// would otherwise pass as 59 minutes. "0", "0", "0" fails on the last condition.
bool validDuration(const DurationFields& fields)
{
    return parsedNumber(fields.minutes) <= 59 && parsedNumber(fields.seconds) <= 59 && durationSeconds(fields) > 0;
}

// A duration of zero is invalid too but gets no text here, so an empty result does not mean that
// the duration is valid.
QString durationRangeText(const DurationFields& fields)
{
    if (parsedNumber(fields.minutes) > 59 || parsedNumber(fields.seconds) > 59)
        return QStringLiteral("Minuten und Sekunden müssen zwischen 0 und 59 liegen.");
    return {};
}

// 3725 seconds give 1 hour, 62 mod 60 = 2 minutes and 5 seconds, shown as "01:02:05".
QString durationText(std::int64_t seconds)
{
    return twoDigits(floorDiv(seconds, 3600)) + u':' + twoDigits(floorMod(floorDiv(seconds, 60), 60)) + u':'
        + twoDigits(floorMod(seconds, 60));
}

// The reverse of durationSeconds. -61 becomes "-1", "58", "59", and -3600 + 58 * 60 + 59 is -61
// again; plain division would put minus signs into the minutes and seconds, which durationSeconds
// raises to 0.
DurationFields durationFields(std::int64_t seconds)
{
    return {
        QString::number(floorDiv(seconds, 3600)),
        QString::number(floorMod(floorDiv(seconds, 60), 60)),
        QString::number(floorMod(seconds, 60)),
    };
}

bool validLaps(const QString& lapInput)
{
    bool ok = false;
    const qlonglong laps = lapInput.toLongLong(&ok, 10);
    return ok && laps >= minLaps && laps <= maxLaps;
}

QString modeName(RaceMode mode)
{
    switch (mode) {
    case RaceMode::timed:
        return QStringLiteral("Zeitrennen");
    case RaceMode::practice:
        return QStringLiteral("Qualifying");
    case RaceMode::laps:
        break;
    }
    return QStringLiteral("Rundenrennen");
}

// The unit depends on the format: seconds for a timed race, laps for the other two. The 60 equals
// the 0:1:0 that the model's duration fields start with.
std::int64_t builtInTarget(RaceMode mode)
{
    switch (mode) {
    case RaceMode::timed:
        return 60;
    case RaceMode::practice:
        return 5;
    case RaceMode::laps:
        break;
    }
    return 12;
}

QString trackLengthText(double meters, const Display& display)
{
    return display.flexible(meters, 3) + QStringLiteral(" m");
}

// Whether the editor can be committed is asked before the stage, so a complete entry is committed
// on whichever stage the forward move starts from.
EditorStep editorStepOnForward(Stage stage, bool editorOpen, bool canCommit)
{
    if (!editorOpen)
        return EditorStep::none;
    if (canCommit)
        return EditorStep::commit;
    return stage == Stage::drivers ? EditorStep::refuse : EditorStep::none;
}

} // namespace new_race

namespace {

using new_race::Stage;

// The strings are UTF-8 literals with umlauts, so readers have to convert them with fromUtf8.
struct StageTexts {
    const char* title;
    const char* subtitle;
    const char* symbol;
};

// In the order of the stages.
const std::array<StageTexts, new_race::stageCount> stageTexts {{
    {"Rennart wählen", "Wähle, wie das Rennen gewertet wird.", "flag.checkered"},
    {"Ziel festlegen", "Lege fest, wann das Rennen endet.", "timer"},
    {"Startaufstellung", "Wähle Fahrer, Auto und Regler. Einladungen gehen auch danach.", "person.2.fill"},
    {"Carrera-Bahn verbinden", "Verbinde die Control Unit oder wähle für einen Test die Simulation.",
     "antenna.radiowaves.left.and.right"},
    {"Wer darf zuschauen?", "Prüfe die Aufstellung und wähle, ob Zuschauer das Rennen finden können.", "eye"},
}};

// The stage's value is the index, so the table and the enum must keep the same order. at() throws
// for a value outside the table instead of reading past its end.
const StageTexts& textsOf(Stage stage)
{
    return stageTexts.at(static_cast<std::size_t>(stage));
}

// Guards the cast of a plain int from QML. The check takes laps as the lowest and practice as the
// highest value; a mode added outside that range is turned away until the bounds change.
std::optional<RaceMode> raceModeOf(int value)
{
    if (value < static_cast<int>(RaceMode::laps) || value > static_cast<int>(RaceMode::practice))
        return std::nullopt;
    return static_cast<RaceMode>(value);
}

// A timed race also gets the lap default of 12, since its own target of 60 is in seconds and does
// not belong in the lap field.
QString initialLapInput(RaceMode mode)
{
    return QString::number(mode == RaceMode::practice ? new_race::builtInTarget(RaceMode::practice)
                                                      : new_race::builtInTarget(RaceMode::laps));
}

// The failure's text for the error line: a service failure's German sentence.
} // namespace

QVariant TrackOptionList::data(const QModelIndex& index, int role) const
{
    // Rejects rows out of range and indexes with a parent, as the list is flat. at() below relies
    // on this check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TrackOption& option = at(index.row());
    switch (role) {
    case TrackIdRole:
        return option.trackId;
    case TitleRole:
    case Qt::DisplayRole:
        return option.title;
    case SubtitleRole:
        return option.subtitle;
    case SymbolRole:
        return option.symbol;
    case SelectedRole:
        return option.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackOptionList::roleNames() const
{
    return {
        {TrackIdRole, "trackId"}, {TitleRole, "title"},       {SubtitleRole, "subtitle"},
        {SymbolRole, "symbol"},   {SelectedRole, "selected"},
    };
}

// The race id is drawn once per model, so a repeated attempt after a failure names the same race.
// The line-up's signals are passed on because the summary counts its drivers and both models share
// one error line.
NewRaceScreenModel::NewRaceScreenModel(QObject* parent)
    : QObject(parent)
    , m_lineUp(new LineUpModel(this))
    , m_raceId(newId())
    , m_defaultsTask([this](CancelTokenPtr cancel) { return loadDefaults(std::move(cancel)); }, this)
{
    // The services are looked up when the step runs, not here, where they are not yet set. The
    // lambda is no coroutine itself, so the exception leaves the call directly; runPrepare makes
    // that call inside its try block and turns it into the error text.
    m_preparer = [this](NewRaceChoices choices) -> QCoro::Task<> {
        if (!m_store || !m_cloud)
            throw std::runtime_error("the sheet has no services");
        return prepareRace(std::move(choices), *m_store, *m_cloud);
    };
    connect(m_lineUp, &LineUpModel::changed, this, &NewRaceScreenModel::changed);
    connect(m_lineUp, &LineUpModel::errorRaised, this, &NewRaceScreenModel::setError);
    connect(m_lineUp, &LineUpModel::errorCleared, this, [this] { setError(QString()); });
}

NewRaceScreenModel::~NewRaceScreenModel() = default;

// The old store's connections are cut before the new one is taken, otherwise its signals would
// still refresh this sheet. Setting the same store again does nothing, so no connection is made
// twice.
void NewRaceScreenModel::setStore(RaceStore* store)
{
    if (store == m_store)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_storeSubscriptions))
        disconnect(subscription);
    m_storeSubscriptions.clear();
    m_store = store;
    if (m_store) {
        m_storeSubscriptions = {
            connect(m_store, &RaceStore::linkChanged, this, &NewRaceScreenModel::changed),
            connect(m_store, &RaceStore::libraryChanged, this, &NewRaceScreenModel::refreshTracks),
        };
    }
    emit servicesChanged();
    followServices();
}

void NewRaceScreenModel::setCloud(Cloud* cloud)
{
    if (cloud == m_cloud)
        return;
    for (const QMetaObject::Connection& subscription : std::as_const(m_cloudSubscriptions))
        disconnect(subscription);
    m_cloudSubscriptions.clear();
    m_cloud = cloud;
    if (m_cloud) {
        // Received tracks depend on the shares and on who is signed in.
        m_cloudSubscriptions = {
            connect(&m_cloud->sharing(), &CloudSharing::changed, this, &NewRaceScreenModel::refreshTracks),
            connect(m_cloud, &Cloud::sessionChanged, this, &NewRaceScreenModel::refreshTracks),
        };
    }
    emit servicesChanged();
    followServices();
}

// Both setters call this, so it first runs while the other service is still absent. The line-up
// waits for the pair, and refreshTracks yields an empty list until then.
void NewRaceScreenModel::followServices()
{
    // The drivers stage searches the service and reads the garage and the archive.
    if (m_store && m_cloud)
        m_lineUp->setServices(m_store, m_cloud);
    refreshTracks();
}

// Ignored once componentComplete has run, and for numbers that are no mode. Both signals are
// needed: the mode property notifies through servicesChanged, the format and lap properties
// through changed.
void NewRaceScreenModel::setMode(int mode)
{
    const std::optional<RaceMode> value = raceModeOf(mode);
    if (!value || m_opened || *value == m_openingMode)
        return;
    m_openingMode = *value;
    m_mode = *value;
    m_lapInput = initialLapInput(*value);
    emit servicesChanged();
    emit changed();
}

// Qt calls this after the initial property values are set, so the opening mode is final and the
// required services are in place when the defaults are requested.
void NewRaceScreenModel::componentComplete()
{
    m_opened = true;
    if (m_store && m_cloud)
        m_defaultsTask.setValue(QStringLiteral("defaults"));
}

// ---- stages ----------------------------------------------------------------------------

QString NewRaceScreenModel::stageTitle() const
{
    return QString::fromUtf8(textsOf(m_stage).title);
}

QString NewRaceScreenModel::stageSubtitle() const
{
    return QString::fromUtf8(textsOf(m_stage).subtitle);
}

QString NewRaceScreenModel::stageSymbol() const
{
    return QString::fromUtf8(textsOf(m_stage).symbol);
}

QString NewRaceScreenModel::mainLabel() const
{
    if (m_busy)
        return QStringLiteral("Wird erstellt …");
    return m_stage == Stage::visibility ? QStringLiteral("Rennen erstellen") : QStringLiteral("Weiter");
}

QString NewRaceScreenModel::mainSymbol() const
{
    return m_stage == Stage::visibility ? QStringLiteral("flag.checkered") : QStringLiteral("arrow.right");
}

// The link is asked for again on the visibility stage because it can drop after the track stage
// was passed. The drivers stage answers true here; an editor that cannot be committed stops the
// move in move() instead.
bool NewRaceScreenModel::canAdvance() const
{
    switch (m_stage) {
    case Stage::limit:
        return limitValid();
    case Stage::track:
    case Stage::visibility:
        return m_simulate || linked();
    case Stage::format:
    case Stage::drivers:
        break;
    }
    return true;
}

// m_created closes the gap between a staged race and the queued finished signal, in which another
// press of Enter would start the step again.
void NewRaceScreenModel::advance()
{
    if (m_busy || m_created || !canAdvance())
        return;
    if (m_stage == Stage::visibility)
        prepare();
    else
        move(+1);
}

// Does not ask canAdvance; a forward move from the main button has passed that check in advance().
// A move back leaves the editor as it is.
void NewRaceScreenModel::move(int delta)
{
    if (delta == 0 || m_busy || m_created)
        return;
    if (delta > 0) {
        const bool open = m_lineUp->editorOpen();
        switch (new_race::editorStepOnForward(m_stage, open, open && m_lineUp->canCommitEditor())) {
        case new_race::EditorStep::refuse:
            return;
        case new_race::EditorStep::commit:
            m_lineUp->commitEditor();
            break;
        case new_race::EditorStep::none:
            break;
        }
    }
    const int target = static_cast<int>(m_stage) + delta;
    // A step back from the first stage gives -1 and is dropped, as is a step past the last one.
    if (target < 0 || target >= new_race::stageCount)
        return;
    setStage(static_cast<Stage>(target));
}

// The error belongs to the stage being left, so it goes too. It is cleared directly rather than
// through setError, which would emit changed once more before the new stage is set.
void NewRaceScreenModel::setStage(Stage stage)
{
    m_error.clear();
    m_stage = stage;
    emit stageMoved();
    emit changed();
}

void NewRaceScreenModel::setError(const QString& text)
{
    if (text == m_error)
        return;
    m_error = text;
    emit changed();
}

// ---- format and limit ------------------------------------------------------------------

QVariantList NewRaceScreenModel::formatOptions() const
{
    struct Card {
        RaceMode mode;
        const char* text;
        const char* symbol;
    };
    static const std::array<Card, 3> cards {{
        {RaceMode::laps, "Eine feste Rundenzahl entscheidet das Rennen.", "flag.checkered"},
        {RaceMode::timed, "Das Rennen läuft für die eingestellte Dauer.", "timer"},
        {RaceMode::practice, "Feste Rundenzahl pro Fahrer. Die schnellste gültige Runde entscheidet.", "stopwatch"},
    }};
    QVariantList options;
    for (const Card& card : cards) {
        options.append(QVariantMap {
            {QStringLiteral("mode"), static_cast<int>(card.mode)},
            {QStringLiteral("title"), new_race::modeName(card.mode)},
            {QStringLiteral("text"), QString::fromUtf8(card.text)},
            {QStringLiteral("symbol"), QString::fromUtf8(card.symbol)},
            {QStringLiteral("selected"), card.mode == m_mode},
        });
    }
    return options;
}

// Choosing the current format again returns early and so keeps a typed target. For another one the
// edited mark is dropped, so defaults that arrive later may still replace the target written here.
void NewRaceScreenModel::selectMode(int mode)
{
    const std::optional<RaceMode> value = raceModeOf(mode);
    if (!value || *value == m_mode || m_busy)
        return;
    m_mode = *value;
    m_targetEdited = false;
    applyTarget(*value);
    emit changed();
}

// Writes the fields directly and not through setTargetField, so a default never counts as typed. A
// timed default of 3725 fills in "1", "2", "5". The value is not limited here: a default of 400
// laps appears as "400" and limitValid then holds the stage.
void NewRaceScreenModel::applyTarget(RaceMode mode)
{
    std::optional<std::int64_t> target;
    if (m_defaults.targets) {
        const auto found = m_defaults.targets->constFind(mode);
        if (found != m_defaults.targets->cend())
            target = found.value();
    }
    const std::int64_t value = target.value_or(new_race::builtInTarget(mode));
    if (mode == RaceMode::timed)
        m_duration = new_race::durationFields(value);
    else
        m_lapInput = QString::number(value);
    emit changed();
}

// The field is one of this model's own members. Text that a control merely writes back unchanged
// must not count as an edit, since the edited mark keeps applyDefaults from replacing the target.
// Invalid text is stored as well and judged when read.
void NewRaceScreenModel::setTargetField(QString& field, const QString& text)
{
    if (text == field)
        return;
    field = text;
    m_targetEdited = true;
    emit changed();
}

void NewRaceScreenModel::setLapInput(const QString& text)
{
    setTargetField(m_lapInput, text);
}

// Counts as typing, like the text field: 0 becomes "1" and 251 becomes "250".
void NewRaceScreenModel::stepLaps(int value)
{
    setTargetField(m_lapInput, QString::number(std::clamp<std::int64_t>(value, new_race::minLaps, new_race::maxLaps)));
}

// An empty field parses to 0 and shows as 1, and a huge number shows as 250, so the cast to int
// cannot lose digits. The typed text itself stays unchanged.
int NewRaceScreenModel::lapStepperValue() const
{
    return static_cast<int>(std::clamp<std::int64_t>(laps(), new_race::minLaps, new_race::maxLaps));
}

QString NewRaceScreenModel::lapCaption() const
{
    return m_mode == RaceMode::practice ? QStringLiteral("Runden pro Fahrer") : QStringLiteral("Rundenzahl");
}

void NewRaceScreenModel::setHours(const QString& text)
{
    setTargetField(m_duration.hours, text);
}

void NewRaceScreenModel::setMinutes(const QString& text)
{
    setTargetField(m_duration.minutes, text);
}

void NewRaceScreenModel::setSeconds(const QString& text)
{
    setTargetField(m_duration.seconds, text);
}

QString NewRaceScreenModel::durationText() const
{
    return new_race::durationText(new_race::durationSeconds(m_duration));
}

bool NewRaceScreenModel::limitValid() const
{
    return m_mode == RaceMode::timed ? validDuration() : new_race::validLaps(m_lapInput);
}

// ---- track and visibility --------------------------------------------------------------

void NewRaceScreenModel::setSimulate(bool on)
{
    if (on == m_simulate || m_busy)
        return;
    m_simulate = on;
    emit changed();
}

bool NewRaceScreenModel::linked() const
{
    return m_store && m_store->linked();
}

QString NewRaceScreenModel::statusText() const
{
    return m_store ? m_store->cuStatusText() : QString();
}

QVariantList NewRaceScreenModel::candidates() const
{
    QVariantList list;
    if (!m_store)
        return list;
    for (const TrackCandidate& candidate : m_store->candidates())
        list.append(
            QVariantMap {{QStringLiteral("candidateId"), candidate.id}, {QStringLiteral("name"), candidate.name}});
    return list;
}

void NewRaceScreenModel::searchTrack()
{
    if (m_store)
        runDetached(m_store->link().scan(), QStringLiteral("search for adapters"));
}

void NewRaceScreenModel::connectTrack(const QString& candidateId)
{
    if (m_store)
        runDetached(m_store->link().connect(candidateId), QStringLiteral("connect to an adapter"));
}

// Picking the option that is already selected still counts as a choice, so a default track that
// arrives later does not replace it.
void NewRaceScreenModel::selectTrack(const QString& trackId)
{
    if (m_busy)
        return;
    m_trackTouched = true;
    m_trackId = trackId.isEmpty() ? std::nullopt : std::optional(trackId);
    // Moves the selected mark in the options. It emits changed only when the options differ, so
    // the signal below is still needed for trackTouched.
    refreshTracks();
    emit changed();
}

void NewRaceScreenModel::selectVisibility(bool isPublic)
{
    if (m_busy)
        return;
    m_visibilityTouched = true;
    m_public = isPublic;
    emit changed();
}

// Rebuilds the options from the current tracks and m_trackId, so it has to run after a change to
// either. Without tracks even the entry for no track is left out, which hides the picker.
void NewRaceScreenModel::refreshTracks()
{
    m_tracks = (m_store && m_cloud) ? m_cloud->sharing().raceTracks(*m_store) : QList<Track>();
    QList<TrackOption> options;
    if (!m_tracks.isEmpty()) {
        options.reserve(m_tracks.size() + 1);
        options.append({
            .trackId = QString(),
            .title = QStringLiteral("Ohne Streckenprofil"),
            .subtitle = QString(),
            .symbol = QStringLiteral("minus.circle"),
            .selected = !m_trackId,
        });
        for (const Track& track : std::as_const(m_tracks)) {
            options.append({
                .trackId = track.id,
                .title = track.name,
                .subtitle = new_race::trackLengthText(track.meters, m_display),
                .symbol = QStringLiteral("map"),
                .selected = m_trackId == track.id,
            });
        }
    }
    // An equal list is not set again, so frequent signals from the store or the cloud do not
    // disturb the view. m_tracks is already up to date at this point.
    if (options == m_trackOptions.items())
        return;
    m_trackOptions.setItems(options);
    emit changed();
}

QVariantList NewRaceScreenModel::trackChoices() const
{
    QVariantList choices;
    for (const TrackOption& option : m_trackOptions.items()) {
        choices.append(QVariantMap {
            {QStringLiteral("value"), option.trackId},
            {QStringLiteral("title"), option.title},
            {QStringLiteral("subtitle"), option.subtitle},
            {QStringLiteral("symbol"), option.symbol},
        });
    }
    return choices;
}

// With the starting values this reads "Rundenrennen · 12 Runden", or "Zeitrennen · 00:01:00" for a
// timed race.
QString NewRaceScreenModel::summaryTitle() const
{
    const QString target =
        m_mode == RaceMode::timed ? durationText() : QString::number(laps()) + QStringLiteral(" Runden");
    return new_race::modeName(m_mode) + QStringLiteral(" · ") + target;
}

QString NewRaceScreenModel::summaryLineUp() const
{
    return QStringLiteral("%1 Fahrer · %2 Ghost Cars").arg(m_lineUp->lineup().size()).arg(m_lineUp->ghostCars().size());
}

QString NewRaceScreenModel::summarySource() const
{
    return m_simulate ? QStringLiteral("Simulation") : QStringLiteral("Carrera Control Unit");
}

// ---- the account's defaults ------------------------------------------------------------

QCoro::Task<> NewRaceScreenModel::loadDefaults(CancelTokenPtr cancel)
{
    const ObjectGuard alive(this);
    if (!m_cloud)
        co_return;
    // A local QPointer turns null when the cloud is destroyed during a wait, and can be tested
    // without reading a member.
    QPointer<Cloud> cloud = m_cloud;
    QCoro::Task<RaceDefaults> asked = cloud->rooms().raceDefaults();
    const RaceDefaults defaults = co_await std::move(asked);
    alive.check();
    if (cancel->cancelled() || !cloud)
        co_return;
    // The shared tracks first: a default track may be one of them.
    QCoro::Task<> shares = cloud->sharing().loadTrackSharing(cancel);
    co_await std::move(shares);
    alive.check();
    if (cancel->cancelled() || !cloud)
        co_return;
    applyDefaults(defaults);
    // Fresh for the drivers stage and the ghost cars.
    QCoro::Task<> garage = cloud->garage().loadGarage();
    co_await std::move(garage);
}

// Each default gives way to what the user did while it was loading: a typed target, a chosen
// visibility and a chosen track stay.
void NewRaceScreenModel::applyDefaults(const RaceDefaults& defaults)
{
    m_defaults = defaults;
    m_lineUp->setDefaults(defaults);
    if (!m_targetEdited)
        applyTarget(m_mode);
    if (!m_visibilityTouched && defaults.isPublic)
        m_public = *defaults.isPublic;
    // m_tracks must contain the tracks received through sharing before the default is looked up in
    // it.
    refreshTracks();
    if (!m_trackTouched && defaults.track) {
        const QString& wanted = *defaults.track;
        // A default track that is not among the usable ones is passed over, and the selection
        // stays as it was.
        if (std::any_of(m_tracks.cbegin(), m_tracks.cend(), [&](const Track& track) { return track.id == wanted; })) {
            m_trackId = wanted;
            // The first refresh marked the options with the old m_trackId; this one moves the mark
            // to the default.
            refreshTracks();
        }
    }
    emit changed();
}

// ---- the last step ---------------------------------------------------------------------

NewRaceChoices NewRaceScreenModel::choices() const
{
    return {
        .raceId = m_raceId,
        .mode = m_mode,
        .target = m_mode == RaceMode::timed ? new_race::durationSeconds(m_duration) : laps(),
        .trackId = m_trackId,
        .simulate = m_simulate,
        .isPublic = m_public,
        .lineup = m_lineUp->lineup(),
        .ghostCars = m_lineUp->ghostCars(),
    };
}

// The link is checked once more because a race without simulation needs it at this moment, not
// just when the track stage was passed.
void NewRaceScreenModel::prepare()
{
    if (m_busy || m_created || !(m_simulate || linked()))
        return;
    // Defaults may have replaced the target after the limit stage was passed: the race
    // is created only with a target that stage accepts.
    if (!limitValid()) {
        setStage(Stage::limit);
        return;
    }
    // Must be set before the coroutine starts: that may run to its end within the call and clear
    // m_busy, and setting it afterwards would leave the sheet locked.
    m_busy = true;
    m_error.clear();
    emit changed();
    runDetached(runPrepare(choices()), QStringLiteral("create a race"));
}

// The outcome is collected in locals, and members are written only after the guard check, because
// the sheet may be destroyed during the wait.
QCoro::Task<> NewRaceScreenModel::runPrepare(NewRaceChoices choices)
{
    const ObjectGuard alive(this);
    bool staged = false;
    QString failure;
    try {
        // The call stays inside the try block because a preparer can throw before it returns a
        // task.
        QCoro::Task<> work = m_preparer(std::move(choices));
        co_await std::move(work);
        staged = true;
    } catch (const CancelledError&) {
        // The sign-in changed meanwhile: the sheet ends the attempt without a text.
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    alive.check();
    // Set before m_busy is cleared and changed goes out, so the buttons of a finished sheet never
    // become active again. After a failure or a cancellation it stays false, and the user can try
    // again with the same race id.
    m_created = staged;
    m_busy = false;
    // Empty after success and after a cancellation.
    m_error = failure;
    emit changed();
    if (staged) {
        // The sheet closes after the current event: the answer may arrive inside another
        // notification that must not see the route change.
        QMetaObject::invokeMethod(this, &NewRaceScreenModel::finished, Qt::QueuedConnection);
    }
}

} // namespace korvelin
