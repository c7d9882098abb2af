import QtQuick
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.HostScreen

// The live timing board: one card on the circuit backdrop with the header, the rows in
// standings order and the places where the ghost cars, the footer and the race controls go.
// A row that changes place slides there; the model moves rows instead of replacing them,
// so every row keeps its delegate (and with it its picture and its place in the slide).
Item {
    id: root

    required property var host      // HostScreenModel
    required property var rows      // LiveBoardModel
    property bool hasGhosts: false
    property Component ghostPanel
    property Component footer
    property Component controls
    signal carChangeRequested(string entryId, string driver)
    signal removeSeatRequested(string entryId)

    readonly property bool projection: host.projection
    // The compact layout keeps its sizes.
    readonly property real s: projection ? host.boardScale : 1
    readonly property real margin: projection ? 16 : 9
    readonly property real radius: 10

    implicitHeight: card.implicitHeight

    SurfaceItem {
        anchors.fill: parent
        radius: root.radius
        fill: Theme.mapping.surface("#0F141A")
    }
    // The backdrop is painted for the whole card but shown only between the header (which
    // covers it) and the bottom corners' band, which keeps it inside the rounded card.
    Item {
        y: header.height
        width: root.width
        height: Math.max(0, root.height - header.height - root.radius)
        clip: true
        CircuitBackdrop {
            y: -header.height
            width: root.width
            height: root.height
        }
    }

    Column {
        id: card
        width: root.width

        BoardHeader {
            id: header
            width: card.width
            host: root.host
        }

        Item {
            width: card.width
            implicitHeight: body.implicitHeight + 2 * root.margin

            Column {
                id: body
                x: root.margin
                y: root.margin
                width: parent.width - 2 * root.margin

                BoardColumnHeader {
                    visible: root.projection
                    width: body.width
                    s: root.s
                }
                Item {
                    visible: root.projection
                    width: 1
                    height: 6
                }

                Item {
                    objectName: "waiting"
                    visible: root.rows.empty && !root.hasGhosts
                    width: body.width
                    height: Math.max(75, waiting.implicitHeight)
                    SLabel {
                        id: waiting
                        anchors.centerIn: parent
                        text: "Warte auf Fahrer"
                        symbol: "person.2"
                        style: TS.sf(TS.Headline, { color: Theme.textMuted })
                    }
                }

                // Moves slide; a row that comes new appears in place (there is no add
                // transition), and reduced motion jumps.
                Column {
                    id: rowColumn
                    objectName: "boardRows"
                    width: body.width
                    spacing: 4
                    move: Transition {
                        enabled: !Motion.reduced
                        NumberAnimation {
                            properties: "y"
                            duration: 220
                            easing.type: Easing.InOutQuad
                        }
                    }

                    Repeater {
                        model: root.rows
                        delegate: TimingRow {
                            width: rowColumn.width
                            rows: root.rows
                            host: root.host
                            projection: root.projection
                            s: root.s
                            // Each row on its own layer, so a sliding row repaints alone; its
                            // text comes out as sharp as without one.
                            layer.enabled: true
                            onCarChangeRequested: (entryId, driver) => root.carChangeRequested(entryId, driver)
                            onRemoveSeatRequested: entryId => root.removeSeatRequested(entryId)
                        }
                    }
                }

                Loader {
                    objectName: "ghostPanel"
                    active: root.hasGhosts && root.ghostPanel !== null
                    width: body.width
                    sourceComponent: root.ghostPanel
                }
            }
        }

        Loader {
            objectName: "footer"
            width: card.width
            sourceComponent: root.footer
        }

        // The controls on the panel colour; the card's bottom corners round it.
        Item {
            visible: root.controls !== null
            width: card.width
            implicitHeight: visible ? controlsLoader.implicitHeight + 24 : 0
            clip: true
            Rectangle {
                y: -root.radius
                width: parent.width
                height: parent.height + root.radius
                radius: root.radius
                color: Theme.panel
            }
            Loader {
                id: controlsLoader
                objectName: "controls"
                x: 12
                y: 12
                width: parent.width - 24
                sourceComponent: root.controls
            }
        }
    }
}
