import QtQuick
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.HostScreen
import Korvelin.NewRaceScreen

// The host route's page: without a race the ways into one, with a race the live timing
// board and below it the status lines, the incidents and the selected driver's panel.
// Layout and bindings only: every rule is in the view models.
Column {
    id: root

    required property RaceStore store
    required property Cloud cloud
    property Sharer sharer: null
    // The width the shell gives the page's content.
    property real contentWidth: width

    readonly property alias model: host

    objectName: "hostScreen"
    spacing: 14

    HostScreenModel {
        id: host
        store: root.store
        cloud: root.cloud
        sharer: root.sharer
        rows: rows
        width: root.contentWidth
    }
    LiveBoardModel {
        id: rows
        store: root.store
    }
    RaceControlsModel {
        id: controls
        store: root.store
        cloud: root.cloud
        onInviteRequested: root.openInvite()
        onTrackConnectionRequested: root.openHardware()
    }

    function openHardware() {
        Dialogs.presentSheet(root, hardwareSheet, { fitContent: true, idealWidth: 490 })
    }
    function openInvite() {
        Dialogs.presentSheet(root, inviteSheet, { idealWidth: 455, idealHeight: 590, minWidth: 314, minHeight: 370 })
    }
    function openNewRace(mode) {
        newRaceMode = mode
        Dialogs.presentSheet(root, newRaceSheet, { idealWidth: 565, idealHeight: 655, minHeight: 420 })
    }
    // The seat whose car the picker changes; set just before the sheet opens.
    property var carChange: ({ raceId: "", entryId: "", driver: "", carId: "" })
    function openCarChange(entryId, driver) {
        carChange = { raceId: host.raceId, entryId: entryId, driver: driver, carId: host.carIdOf(entryId) }
        Dialogs.presentSheet(root, carSheet, { idealWidth: 430, idealHeight: 470 })
    }

    Component {
        id: hardwareSheet
        HardwareScreen {
            store: root.store
            onFinished: Routes.closeTop()
        }
    }
    Component {
        id: inviteSheet
        InviteSheet {
            store: root.store
            cloud: root.cloud
            sharer: root.sharer
            onFinished: Routes.closeTop()
        }
    }
    Component {
        id: carSheet
        RaceCarPicker {
            cloud: root.cloud
            raceId: root.carChange.raceId
            entryId: root.carChange.entryId
            driverName: root.carChange.driver
            selectedCarId: root.carChange.carId
            onFinished: Routes.closeTop()
        }
    }
    // The new race, in the format of the tile it was opened from.
    property int newRaceMode: 0
    Component {
        id: newRaceSheet
        NewRaceScreen {
            store: root.store
            cloud: root.cloud
            mode: root.newRaceMode
            onFinished: Routes.closeTop()
        }
    }

    // ---- without a race ----------------------------------------------------------

    PageTitle {
        visible: !host.hasRace
        width: root.width
        title: "Rennen"
        symbol: "flag.checkered"
    }
    Item {
        id: emptyCard
        visible: !host.hasRace
        width: root.width
        height: emptyContent.implicitHeight + 2 * 22
        clip: true

        SurfaceItem {
            anchors.fill: parent
            radius: 14
            fill: Theme.mapping.surface("#131A21")
            stroke: Theme.border
        }
        CircuitBackdrop {
            x: 1
            y: 14
            width: emptyCard.width - 2
            height: emptyCard.height - 28
        }
        Column {
            id: emptyContent
            x: 22
            y: 22
            width: emptyCard.width - 44
            spacing: 16

            RaceButtonLabel {
                objectName: "trackButton"
                width: emptyContent.width
                expand: true
                text: host.trackButtonText
                symbol: host.trackButtonSymbol
                onActivated: root.openHardware()
            }

            // Side by side when both tiles fit, else stacked.
            Grid {
                id: tiles
                readonly property bool sideBySide: emptyContent.width >= 2 * Math.max(lapsTile.implicitWidth, practiceTile.implicitWidth) + 12
                width: emptyContent.width
                columns: sideBySide ? 2 : 1
                columnSpacing: 12
                rowSpacing: 10
                RaceTile {
                    id: lapsTile
                    width: tiles.sideBySide ? (tiles.width - 12) / 2 : tiles.width
                    title: "Rennen starten"
                    subtitle: "Rundenrennen"
                    symbol: "flag.checkered"
                    onActivated: root.openNewRace(RaceMode.Laps)
                }
                RaceTile {
                    id: practiceTile
                    width: tiles.sideBySide ? (tiles.width - 12) / 2 : tiles.width
                    title: "Rundenzeit messen"
                    subtitle: "Qualifying"
                    symbol: "stopwatch"
                    onActivated: root.openNewRace(RaceMode.Practice)
                }
            }

            RaceButtonLabel {
                width: emptyContent.width
                expand: true
                text: "Demo ausprobieren"
                symbol: "play.circle"
                onActivated: host.demo()
            }
        }
    }

    component RaceTile: PlainButton {
        id: tile
        property string title
        property string subtitle
        property string symbol
        pressedOpacity: 0.6
        // Symbol, text and chevron at their natural widths, with the margins and gaps.
        implicitWidth: 14 + 52 + 12 + Math.max(tileTitle.naturalWidth, tileSubtitle.naturalWidth) + 12 + 14 + 14
        implicitHeight: Math.max(52, tileText.implicitHeight) + 28
        Accessible.name: title

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.mapping.surface("#131A21")
            border.width: 1
            border.color: Theme.border
            clip: true
            SprintStripes { color: Theme.colorAt("#CFFC45", 14) }
        }
        Row {
            id: tileRow
            x: 14
            width: tile.width - 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            SectionIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: tile.symbol
                size: 52
                tint: "#CFFC45"
            }
            Column {
                id: tileText
                anchors.verticalCenter: parent.verticalCenter
                width: tileRow.width - 52 - 12 - 12 - 14
                SText {
                    id: tileTitle
                    width: parent.width
                    text: tile.title
                    style: TS.sf(TS.Headline)
                }
                SText {
                    id: tileSubtitle
                    width: parent.width
                    text: tile.subtitle
                    style: TS.sf(TS.Subheadline, { color: Theme.textMuted })
                }
            }
            SfIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.right"
                size: 14
                color: Theme.textMuted
            }
        }
    }

    // ---- with a race -------------------------------------------------------------

    LiveBoard {
        id: board
        visible: host.hasRace
        width: root.width
        host: host
        rows: rows
        hasGhosts: host.hasGhosts
        ghostPanel: Component {
            GhostPanel {
                model: GhostPanelModel {
                    store: root.store
                    cloud: root.cloud
                }
                projection: host.projection
            }
        }
        footer: Component {
            BoardFooter {
                model: controls
                projection: host.projection
            }
        }
        controls: Component {
            RaceControls {
                model: controls
            }
        }
        onCarChangeRequested: (entryId, driver) => root.openCarChange(entryId, driver)
        onRemoveSeatRequested: entryId => host.removeSeat(entryId)
    }

    SLabel {
        visible: host.hasRace && host.chaosLine !== ""
        width: root.width
        text: host.chaosLine
        symbol: "exclamationmark.triangle"
        color: "#FFBA4D"
        style: TS.sf(TS.Subheadline, { weight: 600 })
    }
    SLabel {
        visible: host.hasRace && host.showsTrackStatus
        width: root.width
        text: host.trackStatus
        symbol: "antenna.radiowaves.left.and.right"
        style: TS.sf(TS.Subheadline)
        color: "#B5C4D4"
    }
    SLabel {
        visible: host.hasRace && host.showsTrackStatus && host.fuelNotice !== ""
        width: root.width
        text: host.fuelNotice
        symbol: "fuelpump"
        style: TS.sf(TS.Subheadline)
        color: "#B5C4D4"
    }

    SDisclosureGroup {
        visible: host.hasRace && host.incidentCount > 0
        width: root.width
        expanded: host.incidentsExpanded
        onToggled: shown => host.incidentsExpanded = shown
        header: Component {
            SLabel {
                text: host.incidentsTitle
                symbol: "exclamationmark.triangle"
                iconColor: "#FFBA4D"
                style: TS.sf(TS.Headline)
            }
        }
        content: Component {
            IncidentsPanel {
                model: IncidentsModel {
                    store: root.store
                }
            }
        }
    }

    Loader {
        width: root.width
        active: host.hasRace && host.selectedEntryId !== ""
        visible: active && item !== null && item.model.present
        sourceComponent: EntryPanel {
            model: EntryPanelModel {
                store: root.store
                entryId: host.selectedEntryId
            }
        }
    }
}
