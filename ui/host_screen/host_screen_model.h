#pragma once
// The view model of the host route's page: the board header's readings, the status
// lines under the board, the incidents group's title and the page without a race. It
// keeps only what belongs to the race on show (the selected row, the open incidents
// group, the driver photos) and drops it whenever another race becomes current.

#include "core/race/race.h"
#include "core/wire/live_snapshot.h"
#include "platform/share.h"
#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"
#include "services/tasks/task_effect.h"
#include "ui/components/core/photo_provider.h"
#include "ui/host_screen/live_board_model.h"
#include "ui/theme/display.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvelin {

class HostedRoom;

// The three readings of the board header.
struct HostHeaderReadings {
    QString clock;           // "Rennzeit"
    QString progressCaption; // "Runden", "Runden pro Fahrer" or "Verbleibend"
    QString progress;
    QString best; // "Beste Runde"
    bool operator==(const HostHeaderReadings&) const = default;
};
HostHeaderReadings hostHeaderReadings(const Race& race, const LiveSnapshot& snapshot, const Display& display);

// The status line of a Control Unit race: the track control's status needs a connected
// track whose firmware takes commands from the app.
QString hostTrackStatus(bool connected, std::optional<int> firmware, const QString& trackControl,
                        const QString& cuStatus);

// "Chaos ausgelöst von <name>" while paused after an alarm; empty otherwise.
QString hostChaosLine(const Race& race);

// "Öffentlich · @<name>" when the held room is this race's public room; empty otherwise.
QString hostPublicLinkText(const Race& race, const std::optional<HostedRoom>& room);
QUrl hostPublicLink(const QString& origin, const QString& raceId);

class HostScreenModel
    : public QObject
    , public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY storeChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged REQUIRED)
    Q_PROPERTY(korvelin::platform::Sharer* sharer READ sharer WRITE setSharer NOTIFY sharerChanged)
    // The board's rows, given the pictures of the drivers' cars.
    Q_PROPERTY(korvelin::LiveBoardModel* rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(bool projection READ projection NOTIFY widthChanged)
    Q_PROPERTY(double boardScale READ boardScale NOTIFY widthChanged)
    Q_PROPERTY(bool hasRace READ hasRace NOTIFY raceChanged)
    Q_PROPERTY(QString raceId READ raceId NOTIFY raceChanged)
    Q_PROPERTY(QString raceName READ raceName NOTIFY raceChanged)
    Q_PROPERTY(bool hasGhosts READ hasGhosts NOTIFY raceChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY raceChanged)
    Q_PROPERTY(QString selectedEntryId READ selectedEntryId NOTIFY selectionChanged)
    Q_PROPERTY(QString clockValue READ clockValue NOTIFY readingsChanged)
    Q_PROPERTY(QString progressCaption READ progressCaption NOTIFY readingsChanged)
    Q_PROPERTY(QString progressValue READ progressValue NOTIFY readingsChanged)
    Q_PROPERTY(QString bestValue READ bestValue NOTIFY readingsChanged)
    Q_PROPERTY(QString publicLinkText READ publicLinkText NOTIFY publicLinkChanged)
    Q_PROPERTY(QString chaosLine READ chaosLine NOTIFY raceChanged)
    Q_PROPERTY(bool showsTrackStatus READ showsTrackStatus NOTIFY raceChanged)
    Q_PROPERTY(QString trackStatus READ trackStatus NOTIFY statusChanged)
    Q_PROPERTY(QString fuelNotice READ fuelNotice NOTIFY statusChanged)
    Q_PROPERTY(int incidentCount READ incidentCount NOTIFY raceChanged)
    Q_PROPERTY(QString incidentsTitle READ incidentsTitle NOTIFY raceChanged)
    Q_PROPERTY(bool incidentsExpanded READ incidentsExpanded WRITE setIncidentsExpanded NOTIFY incidentsExpandedChanged)
    Q_PROPERTY(QString trackButtonText READ trackButtonText NOTIFY statusChanged)
    Q_PROPERTY(QString trackButtonSymbol READ trackButtonSymbol NOTIFY statusChanged)

public:
    explicit HostScreenModel(QObject* parent = nullptr);

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    platform::Sharer* sharer() const { return m_sharer; }
    void setSharer(platform::Sharer* sharer);
    LiveBoardModel* rows() const { return m_rows; }
    void setRows(LiveBoardModel* rows);

    double width() const { return m_width; }
    void setWidth(double width);
    bool projection() const;
    double boardScale() const;

    bool hasRace() const;
    QString raceId() const;
    QString raceName() const;
    QString phase() const;
    bool hasGhosts() const;

    QString selectedEntryId() const { return m_selectedEntryId.value_or(QString()); }
    // A tap on the selected row clears the selection, a tap on another selects it.
    Q_INVOKABLE void toggleSelection(const QString& entryId);

    QString clockValue() const { return m_readings.clock; }
    QString progressCaption() const { return m_readings.progressCaption; }
    QString progressValue() const { return m_readings.progress; }
    QString bestValue() const { return m_readings.best; }

    QString publicLinkText() const;
    Q_INVOKABLE void sharePublicLink();

    QString chaosLine() const;
    bool showsTrackStatus() const;
    QString trackStatus() const { return m_status.trackStatus; }
    QString fuelNotice() const { return m_status.fuelNotice; }

    int incidentCount() const;
    QString incidentsTitle() const;
    bool incidentsExpanded() const { return m_incidentsExpanded; }
    void setIncidentsExpanded(bool expanded);

    QString trackButtonText() const { return m_status.buttonText; }
    QString trackButtonSymbol() const { return m_status.buttonSymbol; }

    Q_INVOKABLE void demo();

    // The row menu's actions on a seat of the online room: the car the seat drives now
    // (for the car picker), and the seat's removal, sent at once.
    Q_INVOKABLE QString carIdOf(const QString& entryId) const;
    Q_INVOKABLE void removeSeat(const QString& entryId);

    // The photo of an online-room driver, by entry id in any case; the board gets it as
    // the photo provider's address.
    QByteArray driverPhoto(const QString& entryId) const;
    // What the photo lookup answered for the race on show.
    void setDriverPhotos(const QMap<QString, QByteArray>& photos);

    // Pinned by tests; screens use the system's locale.
    void setDisplay(const Display& display);
    // The photo provider's library; by default the one of the engine that made the page.
    void setPhotoLibrary(PhotoLibrary* library);

    void classBegin() override { }
    void componentComplete() override;

signals:
    void storeChanged();
    void cloudChanged();
    void sharerChanged();
    void widthChanged();
    void raceChanged();
    void selectionChanged();
    void readingsChanged();
    void publicLinkChanged();
    void statusChanged();
    void incidentsExpandedChanged();
    void driverPhotosChanged();
    void rowsChanged();

private:
    struct Status {
        QString trackStatus;
        QString fuelNotice;
        QString buttonText;
        QString buttonSymbol;
        bool operator==(const Status&) const = default;
    };
    const Race* race() const;
    void followRace();
    void followReadings();
    void followStatus();
    void followAccount();
    // The board's car pictures as the shared photo provider's addresses: the room's
    // driver photos by entry id in lower case, the garage's by car id.
    void followPhotos();
    void followGarage();
    PhotoLibrary* photoLibrary() const;
    QCoro::Task<> loadGarage(CancelTokenPtr cancel);
    QCoro::Task<> loadDriverPhotos(CancelTokenPtr cancel);

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    QPointer<platform::Sharer> m_sharer;
    QList<QMetaObject::Connection> m_storeSubscriptions;
    QList<QMetaObject::Connection> m_cloudSubscriptions;
    Display m_display;
    double m_width = 0;
    std::optional<QString> m_raceId;
    std::optional<QString> m_selectedEntryId;
    bool m_incidentsExpanded = false;
    QMap<QString, QByteArray> m_driverPhotos;
    QPointer<LiveBoardModel> m_rows;
    QPointer<PhotoLibrary> m_photoLibrary;
    QHash<QString, QString> m_garagePhotoUrls; // by car id, made again on each garage change
    // Outer first: the garage by signed-in account, then the photos by race, entries and cars.
    TaskEffect m_garageTask;
    TaskEffect m_photoTask;
    HostHeaderReadings m_readings;
    Status m_status;
};

} // namespace korvelin
