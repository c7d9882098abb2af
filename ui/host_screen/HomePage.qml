import QtQuick
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.HostScreen

// The home page: the start grid with the ways into a race, and the three cards of the
// user's racing. Layout and bindings only: what each card shows is the view model's.
Column {
    id: root

    required property RaceStore store
    required property Cloud cloud
    // The shell selects the host, guest or archive route.
    signal host()
    signal join()
    signal archive()

    readonly property alias model: home

    spacing: 22

    HomeModel {
        id: home
        store: root.store
        cloud: root.cloud
    }

    // The large button of the start grid: no hover look, 0.75 while pressed.
    component CockpitButton: Rectangle {
        id: button
        property bool prominent: false
        property string text
        property string symbol
        signal pressed()

        implicitWidth: label.implicitWidth + 34
        implicitHeight: 48
        radius: 8
        color: prominent ? "#CFFC45" : Theme.colorAt(Theme.mapping.surface("#0F141A"), 90)
        border.width: prominent ? 0 : 1
        border.color: Theme.border
        opacity: tap.pressed ? 0.75 : 1
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: button.pressed()

        SLabel {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, button.width - 34)
            maxLines: 1
            text: button.text
            symbol: button.symbol
            style: TS.sf(TS.Subheadline, { weight: 700 })
            color: button.prominent ? "#0F141A" : "white"
        }
        TapHandler {
            id: tap
            onTapped: button.pressed()
        }
    }

    // The frame of the three cards.
    component MetricCard: Item {
        id: card
        property string title
        property string symbol
        property color accent
        default property alias content: body.data

        implicitHeight: Math.max(148, body.implicitHeight + heading.implicitHeight + 9 + 30)

        SurfaceItem {
            anchors.fill: parent
            radius: 15
            fill: Theme.mapping.surface(Theme.colorAt(card.accent, 8))
            fillEnd: Theme.mapping.surface("#131A21")
            gradient: SurfaceItem.Diagonal
            stroke: Theme.border
        }
        Rectangle {
            x: 0
            y: 15
            width: 3
            height: card.height - 30
            radius: 1.5
            color: card.accent
        }
        SLabel {
            id: heading
            x: 15
            y: 15
            width: card.width - 30
            maxLines: 1
            text: card.title
            symbol: card.symbol
            style: TS.sf(TS.Caption, { weight: 700 })
            color: card.accent
        }
        Column {
            id: body
            x: 15
            y: heading.y + heading.height + 9
            width: card.width - 30
        }
    }

    // The start grid.
    Item {
        id: grid
        width: root.width
        height: Math.max(270, gridContent.implicitHeight + 48)
        clip: true

        SurfaceItem {
            anchors.fill: parent
            radius: 19
            fill: Theme.mapping.surface("#0F141A")
            fillEnd: Theme.mapping.surface("#2B3726")
            gradient: SurfaceItem.Diagonal
        }
        StartingGridItem {
            objectName: "startGrid"
            width: grid.width * home.planWidthShare(grid.width)
            height: grid.height
            anchors.right: grid.right
            opacity: home.planOpacity(grid.width)
            plan: home.plan
        }
        Rectangle {
            anchors.fill: parent
            radius: 19
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.colorAt(Theme.light ? "#F7FAFE" : "#0F141A", 97) }
                GradientStop { position: 0.38; color: Theme.colorAt(Theme.light ? "#F7FAFE" : "#0F141A", 78) }
                GradientStop { position: 1; color: Theme.colorAt(Theme.light ? "#F7FAFE" : "#0F141A", 0) }
            }
        }

        Column {
            id: gridContent
            x: 24
            y: 24
            width: grid.width - 48
            height: grid.height - 48

            SLabel {
                visible: home.signedIn
                text: home.alias
                symbol: "person.crop.circle"
                style: TS.sf(TS.Subheadline, { weight: 600 })
                color: "#B5C4D4"
            }
            Item {
                visible: home.signedIn
                width: 1
                height: 9
            }
            AppearanceText {
                width: gridContent.width
                text: "STARTAUFSTELLUNG"
                style: TS.sfSize("#EAF1F8", 49, { weight: 900, monospaced: true, tracking: -2 })
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 49 * 0.42
                minimumPointSize: 49 * 0.42 * 0.75
                elide: Text.ElideNone
                Accessible.role: Accessible.Heading
            }
        }
        Grid {
            id: buttons
            readonly property bool side: buttonsRow.implicitWidth <= gridContent.width
            x: 24
            anchors.bottom: grid.bottom
            anchors.bottomMargin: 24
            columns: side ? 2 : 1
            spacing: 10

            CockpitButton {
                objectName: "hostButton"
                width: buttons.side ? implicitWidth : gridContent.width
                prominent: true
                text: home.hostLabel
                symbol: "flag.checkered"
                onPressed: root.host()
            }
            CockpitButton {
                objectName: "joinButton"
                width: buttons.side ? implicitWidth : gridContent.width
                text: "Rennen beitreten"
                symbol: "qrcode.viewfinder"
                onPressed: root.join()
            }
        }
        // Measures both buttons side by side for the choice above.
        Row {
            id: buttonsRow
            visible: false
            spacing: 10
            CockpitButton { text: home.hostLabel; symbol: "flag.checkered" }
            CockpitButton { text: "Rennen beitreten"; symbol: "qrcode.viewfinder" }
        }

        SurfaceItem {
            anchors.fill: parent
            radius: 19
            stroke: Theme.border
        }
    }

    // The heading of the cards with the way to the archive.
    Item {
        width: root.width
        height: Math.max(header.implicitHeight, history.implicitHeight)

        AppearanceText {
            id: header
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - history.width - 10
            text: "Deine Renndaten"
            style: TS.sf(TS.Title2, { weight: 700 })
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        RaceButtonLabel {
            id: history
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Verlauf"
            symbol: "arrow.up.right"
            onActivated: root.archive()
        }
    }

    // The three cards, in a row from 740 on, else stacked.
    Grid {
        id: cards
        readonly property bool inRow: home.cardsInRow(root.width)
        readonly property real cardWidth: inRow ? (root.width - 24) / 3 : root.width
        readonly property real rowHeight: Math.max(best.implicitHeight, latest.implicitHeight, car.implicitHeight)
        width: root.width
        columns: inRow ? 3 : 1
        spacing: 12

        MetricCard {
            id: best
            objectName: "bestCard"
            width: cards.cardWidth
            height: cards.inRow ? cards.rowHeight : implicitHeight
            title: "Persönliche Bestzeit"
            symbol: "stopwatch"
            accent: "#CFFC45"

            function askReset() {
                if (!home.canResetBest)
                    return
                Dialogs.showConfirmationDialog(best, [{
                    title: "Bestzeit löschen",
                    destructive: true,
                    handler: () => home.resetBest()
                }], "Bestzeit löschen?", home.resetMessage)
            }

            AppearanceText {
                width: parent.width
                text: home.bestCaption
                style: TS.sf(TS.Caption, { color: "#B5C4D4" })
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppearanceText {
                width: parent.width
                text: home.bestValue
                style: TS.sfSize("#EAF1F8", 38, { weight: 900, monospaced: true, monospacedDigit: true })
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                minimumPointSize: 9
            }
            AppearanceText {
                width: parent.width
                text: home.bestNote
                style: TS.sf(TS.Subheadline, { color: "#B5C4D4" })
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: best.askReset()
            }
            TapHandler {
                onLongPressed: best.askReset()
            }
            // Stands in for the card's accessibility action.
            Item {
                width: 0
                height: 0
                visible: home.canResetBest
                Accessible.role: Accessible.Button
                Accessible.name: "Bestzeit löschen"
                Accessible.onPressAction: best.askReset()
            }
        }

        MetricCard {
            id: latest
            objectName: "latestCard"
            width: cards.cardWidth
            height: cards.inRow ? cards.rowHeight : implicitHeight
            title: "Letztes Rennen"
            symbol: "flag.checkered"
            accent: "#4DE6FF"

            AppearanceText {
                width: parent.width
                text: home.latestHeading
                style: TS.sf(TS.Title3, { weight: 700 })
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
            AppearanceText {
                visible: home.latestNote !== ""
                width: parent.width
                text: home.latestNote
                style: TS.sf(TS.Caption, { color: "#B5C4D4" })
            }
            Column {
                width: parent.width
                spacing: 4
                Repeater {
                    model: home.latestRows
                    delegate: Row {
                        id: line
                        required property string position
                        required property string name
                        required property string time
                        required property bool personal
                        readonly property var lineStyle: TS.sf(TS.Caption, {
                            color: personal ? "#4DE6FF" : "#B5C4D4", monospacedDigit: true })
                        width: parent.width
                        spacing: 5
                        AppearanceText {
                            id: linePosition
                            width: Math.max(17, implicitWidth)
                            text: line.position
                            style: line.lineStyle
                        }
                        AppearanceText {
                            width: line.width - 10 - linePosition.width - lineTime.implicitWidth
                            text: line.name
                            style: line.lineStyle
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        AppearanceText {
                            id: lineTime
                            text: line.time
                            style: line.lineStyle
                        }
                    }
                }
            }
        }

        MetricCard {
            id: car
            objectName: "carCard"
            width: cards.cardWidth
            height: cards.inRow ? cards.rowHeight : implicitHeight
            title: "Zuletzt gefahren"
            symbol: "car.side.fill"
            accent: "#FFBA4D"

            PhotoThumbnail {
                visible: home.hasCarPhoto
                width: 94
                height: 58
                radius: Theme.radiusInner
                photo: home.carPhoto
            }
            AppearanceText {
                width: parent.width
                text: home.carText
                style: TS.sf(TS.Headline)
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
        }
    }
}
