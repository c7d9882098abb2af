import QtQuick
import QtQuick.Window
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.HostScreen

// One driver on the live timing board, in the compact or the projection layout. The row
// shows the roles of its LiveBoardModel row as they are; a tap selects it on both models,
// a secondary click or a long press opens its menu while the race offers one.
Item {
    id: row

    // The board's models: LiveBoardModel and HostScreenModel.
    property var rows
    property var host
    property bool projection: false
    // The board's scale; 1 in the compact layout.
    property real s: 1

    signal carChangeRequested(string entryId, string driver)
    signal removeSeatRequested(string entryId)

    // The LiveBoardModel roles.
    required property string entryId
    required property int position
    required property string driver
    required property string carText
    required property color rowColor
    required property string penaltyText
    required property int laps
    required property string lapsText
    required property var fuel
    required property string lastText
    required property string bestText
    required property bool lastIsOwnBest
    required property bool bestIsOverall
    required property string gapText
    required property bool inPit
    required property string controllerText
    required property string lapSpeedText
    required property string averageSpeedText
    required property string speedLineText
    required property string checkLaneSpeedText
    required property bool selected
    required property string driverPhoto
    required property string garagePhoto

    // A speed is set smaller, down to 70 %, before it is cut: with its unit it is the widest
    // text of its cell. Fonts come in whole pixels, so the size is rounded down.
    component SpeedText: SText {
        id: speed
        property color tint
        property real fullSize
        property var options: ({ monospacedDigit: true })
        readonly property real fitScale: Math.min(1, (width - 1) / Math.max(1, metrics.advanceWidth))
        style: TS.sfSize(tint, (fitScale < 1 ? Math.floor(fullSize * Math.max(0.7, fitScale)) : fullSize), options)
        label.horizontalAlignment: Text.AlignRight
        TextMetrics {
            id: metrics
            text: speed.text
            font: TS.sfSize(speed.tint, speed.fullSize, speed.options).font
        }
    }

    // The car picture, 34 high and at most 68 wide: the driver's photo, else the garage
    // photo, else the car symbol in the row colour. The picture on screen stays until the
    // next one has loaded, so a row never blinks when its photo changes.
    component VehiclePicture: Item {
        id: vehicle
        property string driverPhoto
        property string garagePhoto
        property color tint
        // A URL that failed to load is skipped until the row is given another.
        property string failedDriver
        property string failedGarage
        readonly property string wanted: driverPhoto !== "" && driverPhoto !== failedDriver ? driverPhoto
                                       : garagePhoto !== "" && garagePhoto !== failedGarage ? garagePhoto : ""
        readonly property size pictureSize: Qt.size(0, 34 * Screen.devicePixelRatio)

        onWantedChanged: if (wanted === "") shown.source = ""

        Image {
            id: shown
            objectName: "vehiclePicture"
            anchors.centerIn: parent
            width: Math.min(68, parent.width)
            height: 34
            visible: status === Image.Ready
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            sourceSize: vehicle.pictureSize
        }
        Image {
            id: incoming
            visible: false
            asynchronous: true
            sourceSize: vehicle.pictureSize
            source: vehicle.wanted
            onStatusChanged: {
                if (status === Image.Ready) {
                    shown.source = source
                } else if (status === Image.Error) {
                    // Both, when the two are one URL: it would not load a second time.
                    const failed = source.toString()
                    if (failed === vehicle.driverPhoto)
                        vehicle.failedDriver = failed
                    if (failed === vehicle.garagePhoto)
                        vehicle.failedGarage = failed
                }
            }
        }
        SfIcon {
            objectName: "vehicleSymbol"
            anchors.centerIn: parent
            visible: !shown.visible
            name: "car.side.fill"
            size: 26
            color: vehicle.tint
        }
    }

    readonly property color cyan: "#4DE6FF"
    readonly property color amber: "#FFBA4D"
    readonly property color surface: Theme.mapping.surface("#151C24")
    readonly property real marginX: projection ? 10 : 6
    readonly property real marginY: projection ? 9 : 8
    readonly property real gap: projection ? 10 : 7
    readonly property real timesWidth: projection ? 104 * s : 82
    readonly property real fixedWidth: projection ? 46 + (127 + 60 + 104 + 104) * s + 34 + 6 * gap
                                                  : 33 + timesWidth + 2 * gap

    implicitHeight: cells.height + 2 * marginY
    Accessible.role: Accessible.Row
    Accessible.name: position + ". " + driver
    Accessible.selected: selected

    // The bar: the row colour from the left fading into the surface, a hairline below.
    Rectangle {
        anchors.fill: parent
        color: row.surface
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.colorAt(row.rowColor, 16) }
            GradientStop { position: 1; color: Theme.colorAt(row.rowColor, 0) }
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: row.width
        height: 1
        color: Theme.hairline
    }

    Row {
        id: cells
        x: row.marginX
        y: row.marginY
        height: Math.max(plate.height, driverCell.implicitHeight, times.implicitHeight,
                         speeds.visible ? speeds.implicitHeight : 0, fuelCell.visible ? fuelCell.implicitHeight : 0)
        spacing: row.gap

        PositionPlate {
            id: plate
            anchors.verticalCenter: parent.verticalCenter
            width: row.projection ? 46 : 33
            height: row.projection ? 62 : 52
            position: row.position
            color: row.rowColor
        }

        Column {
            id: driverCell
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - 2 * row.marginX - row.fixedWidth)
            spacing: 4

            Item {
                width: driverCell.width
                implicitHeight: Math.max(vehicle.height, names.implicitHeight)

                VehiclePicture {
                    id: vehicle
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.projection ? 68 : 35
                    height: 34
                    driverPhoto: row.driverPhoto
                    garagePhoto: row.garagePhoto
                    tint: row.rowColor
                }
                Column {
                    id: names
                    x: vehicle.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x
                    SText {
                        width: names.width
                        text: row.driver
                        style: TS.sfSize(Theme.textPrimary, row.projection ? 19 * row.s : 16, { weight: 700 })
                    }
                    SText {
                        width: names.width
                        text: row.carText
                        style: TS.sf(TS.Caption, { color: Theme.textMuted })
                    }
                }
            }

            SLabel {
                objectName: "penalty"
                visible: row.penaltyText !== ""
                text: row.penaltyText
                symbol: "exclamationmark.triangle.fill"
                style: TS.sf(TS.Caption, { weight: 700, monospacedDigit: true })
                color: row.amber
            }

            // The compact layout has no cells for these.
            Item {
                visible: !row.projection
                width: driverCell.width
                implicitHeight: Math.max(lapsLabel.implicitHeight, compactFuel.implicitHeight)
                SText {
                    id: lapsLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.lapsText
                    style: TS.sf(TS.Footnote, { weight: 700, monospacedDigit: true, color: Theme.textPrimary })
                }
                ProjectionFuel {
                    id: compactFuel
                    x: lapsLabel.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x
                    fuel: row.fuel
                    compact: true
                    factor: 1
                }
            }
            SText {
                visible: !row.projection
                width: driverCell.width
                text: row.speedLineText
                minScale: 0.68
                style: TS.sf(TS.Caption, { monospacedDigit: true, color: Theme.textMuted })
            }
            SText {
                visible: !row.projection && row.checkLaneSpeedText !== ""
                width: driverCell.width
                text: "Messstrecke " + row.checkLaneSpeedText
                style: TS.sf(TS.Caption, { monospacedDigit: true, color: row.cyan })
            }
        }

        ProjectionFuel {
            id: fuelCell
            visible: row.projection
            anchors.verticalCenter: parent.verticalCenter
            width: 127 * row.s
            fuel: row.fuel
            compact: false
            factor: row.s
        }
        SText {
            visible: row.projection
            anchors.verticalCenter: parent.verticalCenter
            width: 60 * row.s
            text: row.laps
            style: TS.sfSize(Theme.textPrimary, 22 * row.s, { monospaced: true, weight: 700 })
            label.horizontalAlignment: Text.AlignHCenter
        }

        Column {
            id: times
            anchors.verticalCenter: parent.verticalCenter
            width: row.timesWidth
            spacing: 3

            Item {
                width: times.width
                implicitHeight: last.implicitHeight
                Rectangle {
                    objectName: "ownBest"
                    visible: row.lastIsOwnBest
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: last.label.contentWidth + 8
                    height: last.height
                    radius: 4
                    color: Theme.colorAt(row.cyan, 15)
                }
                SText {
                    id: last
                    anchors.right: parent.right
                    anchors.rightMargin: row.lastIsOwnBest ? 4 : 0
                    width: parent.width - anchors.rightMargin
                    text: row.lastText
                    minScale: 0.65
                    style: TS.sfSize(row.lastIsOwnBest ? row.cyan : "white", row.projection ? 28 * row.s : 22,
                                     { monospaced: true, weight: 700 })
                    label.horizontalAlignment: Text.AlignRight
                }
            }
            SText {
                width: times.width
                text: row.bestText
                minScale: 0.68
                style: TS.sfSize(row.bestIsOverall ? "#D6A6FF" : Theme.textMuted, 14 * row.s, { monospacedDigit: true })
                label.horizontalAlignment: Text.AlignRight
            }
        }

        Column {
            id: speeds
            visible: row.projection
            anchors.verticalCenter: parent.verticalCenter
            width: 104 * row.s
            spacing: 3

            Column {
                visible: row.checkLaneSpeedText !== ""
                width: speeds.width
                SpeedText {
                    width: speeds.width
                    text: "Messstrecke"
                    tint: Theme.textMuted
                    fullSize: TS.styleSize(TS.Caption2)
                }
                SpeedText {
                    width: speeds.width
                    text: row.checkLaneSpeedText
                    tint: row.cyan
                    fullSize: 17 * row.s
                }
            }
            SpeedText {
                width: speeds.width
                text: row.lapSpeedText
                tint: row.cyan
                fullSize: 15 * row.s
            }
            SpeedText {
                width: speeds.width
                text: row.averageSpeedText
                tint: Theme.textMuted
                fullSize: 14 * row.s
            }
            SpeedText {
                width: speeds.width
                objectName: "gap"
                visible: row.position !== 1
                text: row.gapText
                tint: row.amber
                fullSize: TS.styleSize(TS.Caption2)
            }
        }

        Rectangle {
            visible: row.projection
            anchors.verticalCenter: parent.verticalCenter
            width: 34
            height: 26
            radius: 4
            color: Theme.colorAt(row.rowColor, 12)
            SText {
                anchors.centerIn: parent
                text: row.controllerText
                style: TS.sf(TS.Caption2, { monospaced: true, weight: 700,
                                            color: row.inPit ? row.amber : Theme.textMuted })
            }
        }
    }

    Rectangle {
        objectName: "selectionOutline"
        anchors.fill: parent
        visible: row.selected
        color: "transparent"
        border.width: 2
        border.color: row.cyan
    }

    TapHandler {
        onTapped: {
            row.rows.toggleSelection(row.entryId)
            row.host.toggleSelection(row.entryId)
        }
    }
    SContextMenu {
        objectName: "rowMenu"
        anchors.fill: parent
        actions: () => !row.rows || !row.rows.hasRowActions ? [] : [
            { title: "Auto wechseln", symbol: "car.side",
              handler: () => row.carChangeRequested(row.entryId, row.driver) },
            { title: "Fahrer entfernen", symbol: "person.crop.circle.badge.minus", destructive: true,
              handler: () => row.removeSeatRequested(row.entryId) }
        ]
    }
}
