#pragma once
// The view model of the signed-in app's frame: which page shows, how the frame is laid
// out for the window's width, whether a race in progress takes the whole window, the
// banner that reopens an active seat, and the shell's reactions to the services: a join
// code or a pushed room leads to the guest page, the race store's alert becomes one
// dialog per new text, and the account's seats are polled while someone is signed in.

#include "services/cloud/cloud.h"
#include "services/guest_store/guest_store.h"
#include "services/race_store/race_store.h"
#include "services/tasks/task_effect.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <chrono>
#include <optional>

namespace korvelin {

class MainScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvelin::RaceStore* store READ store WRITE setStore NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::GuestStore* guest READ guest WRITE setGuest NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(korvelin::Cloud* cloud READ cloud WRITE setCloud NOTIFY servicesChanged REQUIRED)
    Q_PROPERTY(Route route READ route NOTIFY routeChanged)
    Q_PROPERTY(QVariantList routes READ routes CONSTANT)
    Q_PROPERTY(bool focusedRace READ focusedRace NOTIFY focusChanged)
    Q_PROPERTY(bool showsBanner READ showsBanner NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerLabel READ bannerLabel NOTIFY bannerChanged)
    Q_PROPERTY(QString alertTitle READ alertTitleText CONSTANT)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool sidebarHovered READ sidebarHovered WRITE setSidebarHovered NOTIFY layoutChanged)
    Q_PROPERTY(Frame frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY layoutChanged)
    Q_PROPERTY(double pageWidth READ pageWidth NOTIFY layoutChanged)
    Q_PROPERTY(double hostContentWidth READ hostContentWidth NOTIFY layoutChanged)
    Q_PROPERTY(double contentMaxWidth READ contentMaxWidth NOTIFY layoutChanged)

public:
    // The pages, in the order of the sidebar and the tab bar.
    enum Route { Home, Host, Guest, Garage, Tracks, Archive, Settings };
    Q_ENUM(Route)
    // A focused race alone, or the page beside the sidebar, or above the tab bar.
    enum Frame { FocusedFrame, SidebarFrame, TabBarFrame };
    Q_ENUM(Frame)

    struct RouteInfo {
        Route route;
        QString label;
        QString tabText;
        QString symbol;
    };
    static const std::array<RouteInfo, 7>& routeTable();
    static const RouteInfo& info(Route route);

    static constexpr double sidebarBreakpoint = 760;
    static constexpr double collapsedSidebarWidth = 64;
    static constexpr double expandedSidebarWidth = 198;
    // The page column's padding on both sides together.
    static constexpr double pageInset = 44;
    static constexpr double contentMax = 1050;
    static constexpr double hostContentMax = 1580;
    static constexpr std::chrono::seconds seatPollInterval {2};
    static inline const QString alertTitle = QStringLiteral("Korvelin");

    // The width rules, for any available width.
    static bool showsSidebarAt(double width) { return width >= sidebarBreakpoint; }
    static double sidebarWidthFor(bool hovered) { return hovered ? expandedSidebarWidth : collapsedSidebarWidth; }
    static Frame frameFor(bool focused, double width);
    // The page's width: the available width less the sidebar's target width beside it.
    static double pageWidthFor(Frame frame, double width, bool hovered);
    static double hostContentWidthFor(double pageWidth);
    static double contentMaxWidthFor(Route route);

    explicit MainScreenModel(QObject* parent = nullptr);
    ~MainScreenModel() override;

    RaceStore* store() const { return m_store; }
    void setStore(RaceStore* store);
    GuestStore* guest() const { return m_guest; }
    void setGuest(GuestStore* guest);
    Cloud* cloud() const { return m_cloud; }
    void setCloud(Cloud* cloud);

    Route route() const { return m_route; }
    static QVariantList routes();
    // The route shows a race in progress, which then takes the whole window.
    bool focusedRace() const { return m_shown.focused; }
    bool showsBanner() const { return !m_shown.bannerSeat.isEmpty(); }
    // The seat the banner reopens; empty without a banner.
    const QString& bannerSeat() const { return m_shown.bannerSeat; }
    QString bannerLabel() const;
    static QString alertTitleText() { return alertTitle; }

    double availableWidth() const { return m_width; }
    void setAvailableWidth(double width);
    bool sidebarHovered() const { return m_hovered; }
    void setSidebarHovered(bool hovered);
    Frame frame() const { return frameFor(m_shown.focused, m_width); }
    // The target width, reached at once; the view animates towards it.
    double sidebarWidth() const { return sidebarWidthFor(m_hovered); }
    double pageWidth() const { return pageWidthFor(frame(), m_width, m_hovered); }
    double hostContentWidth() const { return hostContentWidthFor(pageWidth()); }
    double contentMaxWidth() const { return contentMaxWidthFor(m_route); }

    // Shows another page. Leaving the host page for home cancels a race still in
    // staging; leaving it for any other page clears only a finished race.
    void select(Route route);
    Q_INVOKABLE void select(int route);
    // The banner's action: the guest page, following the seat's room.
    Q_INVOKABLE void openBannerSeat();
    // The dialog for the alert text was closed: the store's alert is cleared only when it
    // still holds that text.
    Q_INVOKABLE void alertClosed(const QString& text);

signals:
    void servicesChanged();
    void routeChanged();
    void focusChanged();
    void bannerChanged();
    void layoutChanged();
    // Only when the frame itself changes: the view's hover binding reads the frame and
    // writes the hover, which moves the widths but never the frame.
    void frameChanged();
    // Show the text in a dialog titled alertTitle, then call alertClosed with it. Emitted
    // after the event that brought the text.
    void alertRequested(const QString& text);

private:
    struct Shown {
        bool focused = false;
        QString bannerSeat;
        QString bannerName;
        bool operator==(const Shown&) const = default;
    };
    Shown current() const;
    bool focusedNow() const;
    // The board of the room the guest store follows; null without one.
    const RemoteBoard* followedBoard() const;
    void subscribe();
    // Recomputes what the page shows and notifies what changed.
    void follow();
    void notifyLayout();
    void noticeJoinCode();
    void noticeAlert();
    void keyTasks();

    QPointer<RaceStore> m_store;
    QPointer<GuestStore> m_guest;
    QPointer<Cloud> m_cloud;
    Route m_route = Home;
    double m_width = 0;
    Frame m_frame = frameFor(false, 0);
    bool m_hovered = false;
    Shown m_shown;
    std::optional<QString> m_seenJoinCode;
    std::optional<QString> m_shownAlert;
    QList<QMetaObject::Connection> m_subscriptions;
    // Keyed by the signed-in account; by the pushed room.
    TaskEffect* m_seatPoll;
    TaskEffect* m_pushRouting;
};

} // namespace korvelin
