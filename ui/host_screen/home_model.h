#pragma once
// The view model of the home page: the start grid with the plan of the last track driven
// and the two ways into a race, and three cards summing up the user's racing (the
// personal best on the last track, the top of the last race, the last car driven). It
// owns nothing: everything comes from the race store and the service client, which it
// asks for fresh history, track records and garage each time the page is entered.

#include "services/api_models/archive_records.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"
#include "ui/host_screen/starting_grid.h"
#include "ui/models/keyed_list_model.h"
#include "ui/theme/display.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace korvelin {

// One ranking line of the last race card.
struct HomeResultRow {
    std::int64_t position = 0;
    QString name;
    std::int64_t millis = 0;
    bool personal = false;
    bool operator==(const HomeResultRow&) const = default;
};

struct HomeResultRowKey {
    QString operator()(const HomeResultRow& row) const
    {
        return (row.personal ? QStringLiteral("personal:") : QStringLiteral("rank:")) + QString::number(row.position)
            + QLatin1Char(':') + row.name;
    }
};

// The ranking lines of the last race card, top first; the personal line last.
class HomeResultList : public KeyedListModel<HomeResultRow, HomeResultRowKey> {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { PositionRole = Qt::UserRole + 1, NameRole, TimeRole, PersonalRole };
    explicit HomeResultList(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    Display m_display {QLocale()};
};

class HomeModel
    : public QObject
    , public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString alias READ alias NOTIFY accountChanged)
    Q_PROPERTY(korvelin::SharedTrackPlan plan READ plan NOTIFY planChanged)
    Q_PROPERTY(QString hostLabel READ hostLabel NOTIFY hostLabelChanged)
    Q_PROPERTY(QString bestCaption READ bestCaption NOTIFY bestChanged)
    Q_PROPERTY(QString bestValue READ bestValue NOTIFY bestChanged)
    Q_PROPERTY(QString bestNote READ bestNote NOTIFY bestChanged)
    Q_PROPERTY(bool canResetBest READ canResetBest NOTIFY bestChanged)
    Q_PROPERTY(QString resetMessage READ resetMessage NOTIFY bestChanged)
    Q_PROPERTY(QString latestHeading READ latestHeading NOTIFY latestChanged)
    Q_PROPERTY(QString latestNote READ latestNote NOTIFY latestChanged)
    Q_PROPERTY(korvelin::HomeResultList* latestRows READ latestRows CONSTANT)
    Q_PROPERTY(bool hasCar READ hasCar NOTIFY carChanged)
    Q_PROPERTY(QString carText READ carText NOTIFY carChanged)
    Q_PROPERTY(QByteArray carPhoto READ carPhoto NOTIFY carChanged)
    Q_PROPERTY(bool hasCarPhoto READ hasCarPhoto NOTIFY carChanged)

public:
    // From this width on the three cards stand in a row.
    static constexpr double cardRowBreakpoint = 740;
    // Above this card width the plan takes the narrower box at full opacity.
    static constexpr double wideCardBreakpoint = 600;

    static inline const QString noTrackCaption = QStringLiteral("Ohne Streckenprofil · letztes Rennen");
    static inline const QString noRecordNote = QStringLiteral("Noch keine gültige Runde");
    static inline const QString unknownCarNote = QStringLiteral("Fahrzeug unbekannt");
    static inline const QString noRaceHeading = QStringLiteral("Noch kein Rennen");
    static inline const QString noValidLapNote = QStringLiteral("Keine gültige Rundenzeit");
    static inline const QString personalName = QStringLiteral("Du");
    static inline const QString noCarText = QStringLiteral("Noch kein Fahrzeug");
    static inline const QString hostText = QStringLiteral("Rennen hosten");
    static inline const QString backToRaceText = QStringLiteral("Zum Rennen");

    // The layout rules, for any width.
    Q_INVOKABLE static bool cardsInRow(double width) { return width >= cardRowBreakpoint; }
    Q_INVOKABLE static double planWidthShare(double cardWidth) { return cardWidth > wideCardBreakpoint ? 0.62 : 0.88; }
    Q_INVOKABLE static double planOpacity(double cardWidth) { return cardWidth > wideCardBreakpoint ? 1.0 : 0.55; }

    explicit HomeModel(QObject* parent = nullptr);

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);

    bool signedIn() const { return m_shown.signedIn; }
    const QString& alias() const { return m_shown.alias; }
    // The last track's plan, else the library's plan of that track; none draws the
    // default circuit. The same object while the plan's content stays.
    SharedTrackPlan plan() const { return m_plan; }
    // "Zum Rennen" while the store's race is neither finished nor cancelled.
    QString hostLabel() const;
    const QString& bestCaption() const { return m_shown.bestCaption; }
    const QString& bestValue() const { return m_shown.bestValue; }
    const QString& bestNote() const { return m_shown.bestNote; }
    // Only with a record.
    bool canResetBest() const { return m_shown.bestRecord; }
    QString resetMessage() const;
    const QString& latestHeading() const { return m_shown.latestHeading; }
    // "Keine gültige Rundenzeit" for a participation without leaders; else empty.
    const QString& latestNote() const { return m_shown.latestNote; }
    HomeResultList* latestRows() { return &m_latestRows; }
    bool hasCar() const { return m_shown.hasCar; }
    const QString& carText() const { return m_shown.carText; }
    // The last car's photo from the garage; empty without one.
    const QByteArray& carPhoto() const { return m_shown.carPhoto; }
    bool hasCarPhoto() const { return !m_shown.carPhoto.isEmpty(); }

    // Asks the service for the history, the track records and the garage at once. Each
    // runs to its end even when the page goes; its answer reaches the page through the
    // services' notifications, its failure their messages.
    Q_INVOKABLE void refresh();
    // Resets the personal best of the track the card shows (none: of the last race).
    Q_INVOKABLE void resetBest();

    void classBegin() override { }
    // A page made by QML refreshes once its services are set.
    void componentComplete() override;

signals:
    void servicesChanged();
    void accountChanged();
    void planChanged();
    void hostLabelChanged();
    void bestChanged();
    void latestChanged();
    void carChanged();

private:
    struct Shown {
        bool signedIn = false;
        QString alias;
        QString bestCaption;
        QString bestValue;
        QString bestNote;
        bool bestRecord = false;
        std::optional<QString> bestTrackId;
        QString bestTrackName;
        QString latestHeading;
        QString latestNote;
        bool hasCar = false;
        QString carText;
        QByteArray carPhoto;
        bool operator==(const Shown&) const = default;
    };
    Shown current(QList<HomeResultRow>& rows) const;
    // The personal best: the last track's record, else the last race's best.
    void showBest(Shown& shown) const;
    // The last race: the participation's leaders, else the top of the latest local race.
    void showLatest(Shown& shown, const std::optional<Participation>& last, QList<HomeResultRow>& rows) const;
    // The participation's car, with its photo from the garage.
    void showCar(Shown& shown, const std::optional<Participation>& last) const;
    std::optional<TrackPlan> currentPlan() const;
    void subscribe();
    // Recomputes what the cards show and notifies what changed.
    void follow();
    void followRace();

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    Shown m_shown;
    SharedTrackPlan m_plan;
    QString m_hostLabel = hostText;
    HomeResultList m_latestRows;
    Display m_display {QLocale()};
    QList<QMetaObject::Connection> m_subscriptions;
};

} // namespace korvelin
