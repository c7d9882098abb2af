#pragma once
// The view model of the new-race sheet: its stages and the moves between them, the
// format and the target, the track link and profile, the room's visibility, the
// account's race defaults and the last step that creates the race. The drivers stage
// lives in its own model, which this one owns and asks before every forward move.

#include "core/models/models.h"
#include "core/race/race.h"
#include "services/api_models/room_records.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"
#include "services/tasks/task_effect.h"
#include "ui/models/keyed_list_model.h"
#include "ui/new_race_screen/line_up_model.h"
#include "ui/new_race_screen/new_race_types.h"
#include "ui/new_race_screen/race_preparation.h"
#include "ui/theme/display.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvelin {

namespace new_race {

inline constexpr std::int64_t minLaps = 1;
inline constexpr std::int64_t maxLaps = 250;

// The three fields of a timed race's duration, as typed.
struct DurationFields {
    QString hours;
    QString minutes;
    QString seconds;
    bool operator==(const DurationFields&) const = default;
};

// A field's decimal number; 0 when it is none (empty, not a number, out of 64 bits).
std::int64_t parsedNumber(const QString& text);
// Hours as typed (not limited), minutes and seconds limited to 0 to 59; saturates
// rather than overflowing.
std::int64_t durationSeconds(const DurationFields& fields);
// Minutes and seconds at most 59, and a duration above zero.
bool validDuration(const DurationFields& fields);
// Only when the minutes, or else the seconds, exceed 59: the range text.
QString durationRangeText(const DurationFields& fields);
// "HH:MM:SS", each part at least two digits; hours may have more.
QString durationText(std::int64_t seconds);
// The fields that show the seconds, with floor division: a negative target from the
// service still reads back as the same number of seconds.
DurationFields durationFields(std::int64_t seconds);
// The lap count field holds 1 to 250.
bool validLaps(const QString& lapInput);
// "Rundenrennen", "Zeitrennen" or "Qualifying"; also the created race's name.
QString modeName(RaceMode mode);
// The target a format starts with when the defaults name none.
std::int64_t builtInTarget(RaceMode mode);
// A track's length in the display's locale: at most three decimals, then " m".
QString trackLengthText(double meters, const Display& display);

// What a forward move does with the driver editor first.
enum class EditorStep { none, commit, refuse };
// A committable editor is committed. One that cannot be committed refuses the move only
// on the drivers stage; elsewhere it stays open, so that an editor left open by a move
// back never locks the stages before it.
EditorStep editorStepOnForward(Stage stage, bool editorOpen, bool canCommit);

} // namespace new_race

// One option of the track profile picker; the first has no track.
struct TrackOption {
    QString trackId; // empty for "Ohne Streckenprofil"
    QString title;
    QString subtitle;
    QString symbol;
    bool selected = false;
    bool operator==(const TrackOption&) const = default;
};

struct TrackOptionKey {
    QString operator()(const TrackOption& option) const { return option.trackId; }
};

// "Ohne Streckenprofil", then the tracks a race can run on; empty when there is none.
class TrackOptionList : public KeyedListModel<TrackOption, TrackOptionKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { TrackIdRole = Qt::UserRole + 1, TitleRole, SubtitleRole, SymbolRole, SelectedRole };
    using KeyedListModel::KeyedListModel;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

class NewRaceScreenModel
    : public QObject
    , public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY servicesChanged REQUIRED)
    // The format the sheet opens with (RaceMode's value).
    Q_PROPERTY(int mode READ openingMode WRITE setMode NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::LineUpModel* lineUp READ lineUp CONSTANT)

    Q_PROPERTY(korvelin::new_race::Stage stage READ stage NOTIFY changed)
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    Q_PROPERTY(QString stageTitle READ stageTitle NOTIFY changed)
    Q_PROPERTY(QString stageSubtitle READ stageSubtitle NOTIFY changed)
    Q_PROPERTY(QString stageSymbol READ stageSymbol NOTIFY changed)
    Q_PROPERTY(QString mainLabel READ mainLabel NOTIFY changed)
    Q_PROPERTY(QString mainSymbol READ mainSymbol NOTIFY changed)
    Q_PROPERTY(bool backShown READ backShown NOTIFY changed)
    Q_PROPERTY(bool backActs READ backActs NOTIFY changed)
    Q_PROPERTY(bool mainActs READ mainActs NOTIFY changed)
    Q_PROPERTY(bool canAdvance READ canAdvance NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

    // The format and limit stages.
    Q_PROPERTY(int raceMode READ raceModeValue NOTIFY changed)
    Q_PROPERTY(QVariantList formatOptions READ formatOptions NOTIFY changed)
    Q_PROPERTY(bool targetEdited READ targetEdited NOTIFY changed)
    Q_PROPERTY(QString lapInput READ lapInput WRITE setLapInput NOTIFY changed)
    Q_PROPERTY(qint64 laps READ laps NOTIFY changed)
    Q_PROPERTY(int lapStepperValue READ lapStepperValue NOTIFY changed)
    Q_PROPERTY(QString lapCaption READ lapCaption NOTIFY changed)
    Q_PROPERTY(QString hours READ hours WRITE setHours NOTIFY changed)
    Q_PROPERTY(QString minutes READ minutes WRITE setMinutes NOTIFY changed)
    Q_PROPERTY(QString seconds READ seconds WRITE setSeconds NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(bool validDuration READ validDuration NOTIFY changed)
    Q_PROPERTY(QString rangeText READ rangeText NOTIFY changed)

    // The track and visibility stages.
    Q_PROPERTY(bool simulate READ simulate WRITE setSimulate NOTIFY changed)
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    Q_PROPERTY(QString trackId READ trackId NOTIFY changed)
    Q_PROPERTY(bool trackTouched READ trackTouched NOTIFY changed)
    Q_PROPERTY(bool trackPickerShown READ trackPickerShown NOTIFY changed)
    Q_PROPERTY(korvelin::TrackOptionList* trackOptions READ trackOptions CONSTANT)
    // The same options for the picker: value, title, subtitle and symbol each.
    Q_PROPERTY(QVariantList trackChoices READ trackChoices NOTIFY changed)
    Q_PROPERTY(bool publicRoom READ publicRoom NOTIFY changed)
    Q_PROPERTY(bool visibilityTouched READ visibilityTouched NOTIFY changed)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY changed)
    Q_PROPERTY(QString summaryLineUp READ summaryLineUp NOTIFY changed)
    Q_PROPERTY(QString summarySource READ summarySource NOTIFY changed)

public:
    using Stage = new_race::Stage;
    using Preparer = std::function<QCoro::Task<>(NewRaceChoices)>;

    explicit NewRaceScreenModel(QObject* parent = nullptr);
    ~NewRaceScreenModel() override;

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    int openingMode() const { return static_cast<int>(m_openingMode); }
    // Takes effect while the sheet is being built; the sheet then opens with it.
    void setMode(int mode);
    LineUpModel* lineUp() const { return m_lineUp; }

    Stage stage() const { return m_stage; }
    int step() const { return static_cast<int>(m_stage) + 1; }
    static int stepCount() { return new_race::stageCount; }
    QString stageTitle() const;
    QString stageSubtitle() const;
    QString stageSymbol() const;
    QString mainLabel() const;
    QString mainSymbol() const;
    bool backShown() const { return m_stage != Stage::format; }
    bool backActs() const { return !m_busy && !m_created; }
    bool mainActs() const { return !m_busy && !m_created && canAdvance(); }
    bool canAdvance() const;
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    RaceMode raceMode() const { return m_mode; }
    int raceModeValue() const { return static_cast<int>(m_mode); }
    QVariantList formatOptions() const;
    bool targetEdited() const { return m_targetEdited; }
    QString lapInput() const { return m_lapInput; }
    void setLapInput(const QString& text);
    qint64 laps() const { return new_race::parsedNumber(m_lapInput); }
    int lapStepperValue() const;
    QString lapCaption() const;
    QString hours() const { return m_duration.hours; }
    void setHours(const QString& text);
    QString minutes() const { return m_duration.minutes; }
    void setMinutes(const QString& text);
    QString seconds() const { return m_duration.seconds; }
    void setSeconds(const QString& text);
    QString durationText() const;
    bool validDuration() const { return new_race::validDuration(m_duration); }
    QString rangeText() const { return new_race::durationRangeText(m_duration); }
    // The limit stage's rule: a valid duration for a timed race, else 1 to 250 laps.
    bool limitValid() const;

    bool simulate() const { return m_simulate; }
    void setSimulate(bool on);
    bool linked() const;
    QString statusText() const;
    QVariantList candidates() const;
    QString trackId() const { return m_trackId.value_or(QString()); }
    bool trackTouched() const { return m_trackTouched; }
    bool trackPickerShown() const { return m_trackOptions.rowCount() > 0; }
    TrackOptionList* trackOptions() { return &m_trackOptions; }
    QVariantList trackChoices() const;
    bool publicRoom() const { return m_public; }
    bool visibilityTouched() const { return m_visibilityTouched; }
    const RaceDefaults& defaults() const { return m_defaults; }
    QString summaryTitle() const;
    QString summaryLineUp() const;
    QString summarySource() const;

    // The id of the race this opening of the sheet creates; every attempt uses it.
    const QString& raceId() const { return m_raceId; }
    // Replaces the last step (tests); by default the race is prepared with the store and
    // the cloud.
    void setPreparer(Preparer preparer) { m_preparer = std::move(preparer); }

    // A format card: nothing for the chosen format; another one drops a typed target
    // for that format's default.
    Q_INVOKABLE void selectMode(int mode);
    // The lap stepper's new value.
    Q_INVOKABLE void stepLaps(int value);
    // An empty id picks "Ohne Streckenprofil".
    Q_INVOKABLE void selectTrack(const QString& trackId);
    Q_INVOKABLE void selectVisibility(bool isPublic);
    // The main button and Enter: the next stage, or on the last one the race.
    Q_INVOKABLE void advance();
    // "Zurück" is move(-1).
    Q_INVOKABLE void move(int delta);
    // Fire and forget: the link reports its progress and failures through the store.
    Q_INVOKABLE void searchTrack();
    Q_INVOKABLE void connectTrack(const QString& candidateId);

    // Writes the format's target from the defaults, or the built-in one.
    void applyTarget(RaceMode mode);

    void classBegin() override { }
    // The defaults load once the sheet is built.
    void componentComplete() override;

signals:
    void servicesChanged();
    void changed();
    // A stage change: the view scrolls to the top and drops the keyboard focus.
    void stageMoved();
    // The race is staged; whoever shows the sheet closes it.
    void finished();

private:
    QCoro::Task<> loadDefaults(CancelTokenPtr cancel);
    void applyDefaults(const RaceDefaults& defaults);
    void prepare();
    QCoro::Task<> runPrepare(NewRaceChoices choices);
    NewRaceChoices choices() const;
    void setStage(Stage stage);
    void setError(const QString& text);
    void followServices();
    void refreshTracks();
    void setTargetField(QString& field, const QString& text);

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    QList<QMetaObject::Connection> m_storeSubscriptions;
    QList<QMetaObject::Connection> m_cloudSubscriptions;
    LineUpModel* m_lineUp;
    Display m_display {QLocale()};

    RaceMode m_openingMode = RaceMode::laps;
    bool m_opened = false;
    Stage m_stage = Stage::format;
    RaceMode m_mode = RaceMode::laps;
    QString m_lapInput = QString::number(new_race::builtInTarget(RaceMode::laps));
    bool m_targetEdited = false;
    new_race::DurationFields m_duration {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("0")};
    bool m_simulate = false;
    RaceDefaults m_defaults;
    std::optional<QString> m_trackId;
    bool m_trackTouched = false;
    bool m_public = true;
    bool m_visibilityTouched = false;
    bool m_busy = false;
    bool m_created = false; // a staged race ends the sheet: nothing more is created
    QString m_error;

    QList<Track> m_tracks; // the tracks a race can run on, as last read
    TrackOptionList m_trackOptions;
    QString m_raceId;
    Preparer m_preparer;
    TaskEffect m_defaultsTask;
};

} // namespace korvelin
