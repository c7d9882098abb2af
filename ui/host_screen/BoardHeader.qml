import QtQuick
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.HostScreen

// The top of the live timing board: the race with its phase, the public spectator link
// and the three readings. Everything it shows is the host screen model's.
Item {
    id: root

    required property var host
    readonly property bool projection: host.projection
    readonly property real s: host.boardScale
    readonly property real marginX: projection ? 25 : 14
    readonly property real marginY: projection ? 21 : 13
    readonly property real lineGap: projection ? 18 : 12
    readonly property real readingGap: projection ? 24 : 9
    readonly property color cyan: "#4DE6FF"
    // The card's corner; the bottom edge stays square where the rows follow.
    readonly property real radius: 10

    // The phase arrives by its stored name; the badge takes the number.
    readonly property int phaseValue: ({
        staging: RacePhase.Staging, running: RacePhase.Running, paused: RacePhase.Paused,
        finishing: RacePhase.Finishing, finished: RacePhase.Finished, cancelled: RacePhase.Cancelled
    })[host.phase] ?? RacePhase.Staging

    implicitHeight: lines.implicitHeight + 2 * marginY

    // Taller than the header by the radius and clipped, so only the top corners round.
    Item {
        anchors.fill: parent
        clip: true
        SurfaceItem {
            width: root.width
            height: root.height + root.radius
            radius: root.radius
            fill: Theme.mapping.surface("#1A2530")
            fillEnd: Theme.mapping.surface("#0F141A")
            gradient: SurfaceItem.Diagonal
        }
        SprintStripes {
            anchors.fill: undefined
            width: root.width
            height: root.height + root.radius
            radius: root.radius
            color: Theme.colorAt(root.cyan, 11)
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: root.width
        height: 1
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.cyan }
            GradientStop { position: 1; color: Theme.colorAt(root.cyan, 5) }
        }
    }

    component Reading: Column {
        id: reading
        property string caption
        property string value
        property color tint
        property real valueSize
        spacing: 5
        SText {
            width: reading.width
            text: reading.caption
            style: TS.sf(TS.Subheadline, { weight: 700, color: Theme.textMuted })
        }
        SText {
            width: reading.width
            text: reading.value
            minScale: 0.62
            style: TS.sfSize(reading.tint, reading.valueSize, { monospaced: true, weight: 800 })
        }
    }

    Column {
        id: lines
        x: root.marginX
        y: root.marginY
        width: root.width - 2 * root.marginX
        spacing: root.lineGap

        Item {
            width: lines.width
            implicitHeight: Math.max(flag.implicitHeight, name.implicitHeight, badge.implicitHeight)

            SfIcon {
                id: flag
                anchors.verticalCenter: parent.verticalCenter
                name: "flag.checkered.2.crossed"
                size: root.projection ? 26 : 20
                weight: 700
                color: root.cyan
            }
            SText {
                id: name
                objectName: "raceName"
                x: flag.width + 8
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - x - badge.width - 10)
                text: root.host.raceName
                minScale: 0.65
                style: TS.sf(root.projection ? TS.LargeTitle : TS.Title2, { weight: 800, color: Theme.textPrimary })
                Accessible.role: Accessible.Heading
            }
            RacePhaseBadge {
                id: badge
                x: name.x + name.width + 10
                anchors.verticalCenter: parent.verticalCenter
                phase: root.phaseValue
            }
        }

        PlainButton {
            objectName: "publicLink"
            visible: root.host.publicLinkText !== ""
            Accessible.role: Accessible.Button
            Accessible.name: root.host.publicLinkText
            onActivated: root.host.sharePublicLink()
            SLabel {
                text: root.host.publicLinkText
                symbol: "eye"
                style: TS.sf(TS.Subheadline, { weight: 600 })
                color: root.cyan
            }
        }

        Row {
            id: readings
            width: lines.width
            spacing: root.readingGap
            readonly property real cell: (width - 2 * spacing) / 3

            Reading {
                width: readings.cell
                valueSize: root.projection ? 40 * root.s : 26
                caption: "Rennzeit"
                value: root.host.clockValue
                tint: "white"
            }
            Reading {
                width: readings.cell
                valueSize: root.projection ? 40 * root.s : 26
                caption: root.host.progressCaption
                value: root.host.progressValue
                tint: "white"
            }
            Reading {
                width: readings.cell
                valueSize: root.projection ? 40 * root.s : 26
                caption: "Beste Runde"
                value: root.host.bestValue
                tint: root.cyan
            }
        }
    }
}
