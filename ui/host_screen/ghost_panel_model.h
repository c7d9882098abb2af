#pragma once
// The ghost cars panel below the live board: one tile per ghost car, the ghost timing
// when a single ghost car runs (the race tells laps apart only then), and the crossings
// counted on the ghosts' shared channel. A car without a photo of its own or in the
// online garage gets the catalogue's picture of its article, looked up once per article.

#include "services/cloud/cloud.h"
#include "services/race_store/race_store.h"
#include "services/tasks/tasks.h"
#include "ui/components/core/photo_provider.h"
#include "ui/models/keyed_list_model.h"
#include "ui/models/loadable_image.h"
#include "ui/theme/display.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvelin {

struct GhostTile {
    QString carId;
    QString title; // "Ghost Car <i>"
    QString designation;
    QString article;
    bool hasPhoto = false; // the car's own photo, or its photo in the online garage
    QString photo;         // that photo's address at the shared photo provider
    bool showsTiming = false;
    QString lastLap;     // seconds with three decimals, "—" without a lap
    QString bestLine;    // "Best <best> · <laps> Rd."
    QUrl catalogueImage; // empty: the symbol shows
    bool operator==(const GhostTile&) const = default;
};

struct GhostTileKey {
    QString operator()(const GhostTile& tile) const { return tile.carId; }
};

class GhostPanelModel : public KeyedListModel<GhostTile, GhostTileKey> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY storeChanged REQUIRED)
    // Optional: without the client there are no garage photos and no catalogue pictures.
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY cloudChanged)
    Q_PROPERTY(QString channelText READ channelText CONSTANT)
    Q_PROPERTY(QString crossingsText READ crossingsText NOTIFY crossingsTextChanged)

public:
    enum Role {
        CarIdRole = Qt::UserRole + 1,
        TitleRole,
        DesignationRole,
        ArticleRole,
        HasPhotoRole,
        ShowsTimingRole,
        LastLapRole,
        BestLineRole,
        CatalogueImageRole,
        PhotoRole,
    };

    explicit GhostPanelModel(QObject* parent = nullptr);
    ~GhostPanelModel() override;

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);
    // The photo provider's library; by default the one of the engine that made the panel.
    void setPhotoLibrary(PhotoLibrary* library);

    // Every ghost car runs on controller channel 7.
    static QString channelText() { return QStringLiteral("Kanal 7"); }
    // "<n> Überfahrten", 0 before the first crossing.
    QString crossingsText() const { return m_crossingsText; }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void storeChanged();
    void cloudChanged();
    void crossingsTextChanged();

private:
    struct Lookup {
        CancelTokenPtr token;
        std::optional<QUrl> image; // none while the lookup runs
    };

    void follow();
    // The car's own photo, else its photo in the online garage; empty without one.
    QByteArray photoOf(const Car& car) const;
    PhotoLibrary* photoLibrary() const;
    // Starts lookups for the articles that need one and cancels those no tile needs.
    void lookUpArticles(const QList<GhostTile>& tiles);
    QCoro::Task<> lookUp(QString article, CancelTokenPtr token);

    QPointer<RaceStore> m_store;
    QPointer<Cloud> m_cloud;
    QPointer<PhotoLibrary> m_photoLibrary;
    Display m_display {QLocale()};
    QString m_crossingsText;
    QHash<QString, Lookup> m_lookups; // by article text as written on the car
    QList<QMetaObject::Connection> m_storeSubscription;
    QList<QMetaObject::Connection> m_cloudSubscription;
};

} // namespace korvelin
