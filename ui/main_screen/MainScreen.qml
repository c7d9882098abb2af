import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.HostScreen
import Korvelin.GuestScreen
import Korvelin.MainScreen

// The signed-in app's frame: the page of the chosen route beside the sidebar on wide
// windows, above the tab bar on narrow ones, or alone while it shows a race in
// progress. Layout and bindings only: the routes, widths and reactions are the view
// model's.
Rectangle {
    id: root

    required property RaceStore store
    required property GuestStore guest
    required property Cloud cloud
    property Sharer sharer: null

    readonly property bool sidebarShown: shell.frame === MainScreenModel.SidebarFrame
    readonly property bool tabBarShown: shell.frame === MainScreenModel.TabBarFrame
    readonly property bool controlsShown: shell.route === MainScreenModel.Guest

    color: Theme.canvas
    palette.windowText: Theme.canvasText

    MainScreenModel {
        id: shell
        store: root.store
        guest: root.guest
        cloud: root.cloud
        availableWidth: root.width
        sidebarHovered: root.sidebarShown && sidebar.hovered
        onAlertRequested: text => {
            Dialogs.showSorellAlert(root, text, shell.alertTitle).then(() => {
                if (shell)
                    shell.alertClosed(text)
            })
        }
    }

    // One page per route, in the routes' order. The screens still to come stand in as
    // stub pages; the host page is given the shell's content width.
    readonly property list<Component> pages: [
        Component {
            HomePage {
                store: root.store
                cloud: root.cloud
                onHost: shell.select(MainScreenModel.Host)
                onJoin: shell.select(MainScreenModel.Guest)
                onArchive: shell.select(MainScreenModel.Archive)
            }
        },
        Component {
            HostScreen {
                store: root.store
                cloud: root.cloud
                sharer: root.sharer
                contentWidth: shell.hostContentWidth
            }
        },
        Component {
            GuestScreen {
                guest: root.guest
                cloud: root.cloud
            }
        },
        Component { StubPage { info: shell.routes[MainScreenModel.Garage] } },
        Component { StubPage { info: shell.routes[MainScreenModel.Tracks] } },
        Component { StubPage { info: shell.routes[MainScreenModel.Archive] } },
        Component { StubPage { info: shell.routes[MainScreenModel.Settings] } }
    ]

    ShellSidebar {
        id: sidebar
        visible: root.sidebarShown
        height: root.height
        targetWidth: shell.sidebarWidth
        routes: shell.routes
        selected: shell.route
        onActivated: route => shell.select(route)
    }
    Rectangle {
        visible: root.sidebarShown
        x: sidebar.width
        width: 1
        height: root.height
        color: Theme.colorAt("white", 13)
    }

    Item {
        id: pageArea
        x: root.sidebarShown ? sidebar.width + 1 : 0
        width: root.width - x
        height: root.height - (root.tabBarShown ? tabBar.height + 1 : 0) - (root.controlsShown ? controls.height : 0)

        // Keyed by the route: another route makes a fresh page, scrolled to the top.
        Repeater {
            model: [shell.route]
            delegate: Flickable {
                id: scroll
                required property int modelData
                width: pageArea.width
                height: pageArea.height
                contentWidth: width
                contentHeight: column.height
                boundsBehavior: Flickable.StopAtBounds
                clip: true

                Column {
                    id: column
                    width: Math.min(scroll.width, shell.contentMaxWidth)
                    x: (scroll.width - width) / 2
                    leftPadding: 22
                    rightPadding: 22
                    topPadding: 24
                    bottomPadding: 24

                    RaceButtonLabel {
                        visible: shell.showsBanner
                        width: column.width - 44
                        prominent: true
                        expand: true
                        alignment: Qt.AlignLeft
                        symbol: "flag.checkered"
                        text: shell.bannerLabel
                        onActivated: shell.openBannerSeat()
                    }
                    Item {
                        visible: shell.showsBanner
                        width: 1
                        height: 16
                    }
                    Loader {
                        objectName: "page"
                        width: column.width - 44
                        sourceComponent: root.pages[scroll.modelData]
                    }
                }
            }
        }
    }

    DriverRaceControls {
        id: controls
        guest: root.guest
        visible: root.controlsShown
        anchors.top: pageArea.bottom
        x: pageArea.x
        width: pageArea.width
    }

    Rectangle {
        visible: root.tabBarShown
        anchors.bottom: tabBar.top
        width: root.width
        height: 1
        color: Theme.colorAt("white", 13)
    }
    ShellTabBar {
        id: tabBar
        visible: root.tabBarShown
        anchors.bottom: root.bottom
        width: root.width
        routes: shell.routes
        selected: shell.route
        onActivated: route => shell.select(route)
    }
}
