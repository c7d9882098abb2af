import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.GuestScreen

// The followed room's board: the title row with the close control or the driver menu, the
// stale warning, the personal panel, the standings and the last laps (side by side on wide
// pages, stacked with the laps first below). Layout and bindings only: every text and
// choice is the view model's.
Item {
    id: root

    required property GuestStore guest
    required property Cloud cloud

    // What the car change sheet shows, read when it opens.
    property var carChange: ({})

    implicitHeight: content.implicitHeight

    GuestRaceViewModel {
        id: view
        guest: root.guest
        cloud: root.cloud
        onLeaveFailed: Dialogs.showSorellAlert(root, view.leaveFailedText, view.actionsTitle)
    }

    function chooseCar() {
        root.carChange = view.carChange()
        Dialogs.presentSheet(root, carSheet, { idealWidth: 430, idealHeight: 470 })
    }
    function confirmLeave() {
        Dialogs.showConfirmationDialog(root, [
            { title: "Rennen verlassen", destructive: true, handler: () => view.leave() },
            { title: "Abbrechen", cancel: true }
        ], "Rennen verlassen?")
    }
    function menuActions() {
        return view.menuActions().map(action => ({
            title: action.title,
            symbol: action.symbol,
            destructive: action.destructive,
            handler: action.action === "leave" ? root.confirmLeave : root.chooseCar
        }))
    }

    // The car sheet opened from here. Its handlers live in this view's context, so it
    // goes with the view (the board may go while the sheet is open).
    property Item carSheetShown: null
    Component.onDestruction: {
        const top = Routes.top
        if (root.carSheetShown && top && top.contentItem && top.contentItem.item === root.carSheetShown)
            Routes.closeTop()
    }

    Component {
        id: carSheet
        GuestCarSheet {
            cloud: root.cloud
            change: root.carChange
            Component.onCompleted: root.carSheetShown = this
        }
    }

    ColumnLayout {
        id: content
        width: root.width
        spacing: 17

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            PageTitle {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                title: view.title
                subtitle: view.subtitle
                adaptive: true
            }
            PlainButton {
                objectName: "closeView"
                visible: view.closeShown
                Layout.alignment: Qt.AlignTop
                implicitWidth: 44
                implicitHeight: 44
                pressedOpacity: 0.6
                Accessible.name: "Rennanzeige schließen"
                onActivated: view.close()

                Item {
                    width: 44
                    height: 44
                    SfIcon {
                        anchors.centerIn: parent
                        name: "xmark.circle"
                        size: 19
                        color: Theme.mapping.iconColor(Theme.textPrimary)
                    }
                }
            }
            SMenu {
                objectName: "driverMenu"
                visible: !view.closeShown
                Layout.alignment: Qt.AlignTop
                implicitWidth: 44
                implicitHeight: 44
                Accessible.name: view.actionsTitle
                actions: root.menuActions

                SfIcon {
                    name: "ellipsis.circle"
                    size: 22
                    color: Theme.mapping.iconColor(Theme.buttonText)
                }
            }
        }

        Panel {
            objectName: "staleWarning"
            visible: view.stale

            SLabel {
                width: parent.width
                maxLines: 1
                text: view.staleText
                symbol: "wifi.slash"
                style: TS.sf(TS.Body, { color: Theme.caution })
            }
        }

        Panel {
            id: personal
            objectName: "personalPanel"
            visible: view.hasOwnRow

            readonly property real inner: width - 2 * padding
            readonly property real big: view.readoutSize(inner)

            ColumnLayout {
                width: parent.width
                spacing: 16

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    AppearanceText {
                        Layout.fillWidth: true
                        text: view.ownDriver
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        style: TS.sf(TS.Title3, { weight: 900, color: Theme.textPrimary })
                    }
                    RacePhaseBadge {
                        phase: view.phase
                    }
                }
                SLabel {
                    visible: view.ownCar !== ""
                    Layout.fillWidth: true
                    maxLines: 1
                    text: view.ownCar
                    symbol: "car.side"
                    style: TS.sf(TS.Subheadline, { color: Theme.textMuted })
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    TimingReadout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        caption: view.speedCaption
                        value: view.speedText
                        unit: "km/h"
                        color: Theme.buttonText
                        size: personal.big
                    }
                    TimingReadout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        caption: "Aktuelle Runde"
                        value: view.currentLapText
                        unit: "s"
                        color: Theme.buttonText
                        size: personal.big
                    }
                }
                SDivider {
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    TimingReadout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        caption: "Letzte Runde"
                        value: view.lastLapText
                        unit: "s"
                        color: Theme.buttonText
                        size: 0.76 * personal.big
                    }
                    TimingReadout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        caption: "Beste Runde"
                        value: view.bestLapText
                        unit: "s"
                        color: Theme.action
                        size: 0.76 * personal.big
                    }
                }
                SDivider {
                    Layout.fillWidth: true
                }
                DriverFuelGraphic {
                    Layout.fillWidth: true
                    fuel: view.ownFuel
                    barHeight: view.fuelBarHeight(personal.inner)
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    SLabel {
                        expand: true
                        maxLines: 1
                        text: view.positionText
                        symbol: "flag.checkered"
                        style: TS.sf(TS.Footnote, { color: Theme.textMuted })
                    }
                    SLabel {
                        visible: view.inPit
                        maxLines: 1
                        text: "In der Box"
                        symbol: "wrench.and.screwdriver"
                        style: TS.sf(TS.Footnote, { color: Theme.caution })
                    }
                    AppearanceText {
                        visible: !view.inPit
                        text: view.channelText
                        style: TS.sf(TS.Footnote, { color: Theme.textMuted })
                    }
                }
            }
        }

        Item {
            id: results
            Layout.fillWidth: true

            readonly property bool wide: view.sideBySide(width)
            readonly property real columnWidth: wide && view.hasLaps ? (width - 16) / 2 : width

            implicitHeight: wide
                ? Math.max(standings.height, lapPanel.visible ? lapPanel.height : 0)
                : (lapPanel.visible ? lapPanel.height + 16 : 0) + standings.height

            Panel {
                id: standings
                objectName: "standingsPanel"
                y: !results.wide && lapPanel.visible ? lapPanel.height + 16 : 0
                width: results.columnWidth

                ColumnLayout {
                    width: parent.width
                    spacing: 11

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        SLabel {
                            expand: true
                            text: "Rangliste"
                            symbol: "list.number"
                            style: TS.sf(TS.Title3, { weight: 900, color: Theme.textPrimary })
                        }
                        AppearanceText {
                            text: view.phaseLabel
                            style: TS.sf(TS.Caption, { color: Theme.mapping.textColor(view.phaseColor) })
                        }
                    }
                    Repeater {
                        model: view.standings
                        delegate: RowLayout {
                            id: line

                            required property string position
                            required property string driver
                            required property string laps
                            required property string lastLap

                            Layout.fillWidth: true
                            spacing: 8

                            AppearanceText {
                                Layout.preferredWidth: 32
                                text: line.position
                                style: TS.sf(TS.Body, { monospacedDigit: true, color: Theme.action })
                            }
                            AppearanceText {
                                Layout.fillWidth: true
                                text: line.driver
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                style: TS.sf(TS.Subheadline, { weight: 700, color: Theme.textPrimary })
                            }
                            AppearanceText {
                                text: line.laps
                                style: TS.sf(TS.Caption, { color: Theme.textMuted })
                            }
                            AppearanceText {
                                Layout.minimumWidth: 55
                                horizontalAlignment: Text.AlignRight
                                text: line.lastLap
                                style: TS.sf(TS.Subheadline, { monospaced: true, color: Theme.textPrimary })
                            }
                        }
                    }
                    Repeater {
                        model: view.ghostLines
                        delegate: SLabel {
                            required property string modelData
                            expand: true
                            text: modelData
                            symbol: "car.side"
                            style: TS.sf(TS.Body, { color: Theme.textPrimary })
                        }
                    }
                    AppearanceText {
                        visible: view.ghostTimingShown
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: view.ghostTimingText
                        style: TS.sf(TS.Caption, { color: Theme.textMuted })
                    }
                    SLabel {
                        visible: view.ghostLines.length > 0
                        text: view.ghostCrossingsText
                        symbol: "flag.checkered"
                        style: TS.sf(TS.Caption, { color: Theme.textMuted })
                    }
                }
            }

            Panel {
                id: lapPanel
                objectName: "lapPanel"
                visible: view.hasLaps
                x: results.wide ? results.columnWidth + 16 : 0
                width: results.columnWidth

                ColumnLayout {
                    width: parent.width
                    spacing: 7

                    SLabel {
                        text: "Letzte Runden"
                        symbol: "list.bullet"
                        style: TS.sf(TS.Headline, { color: Theme.textPrimary })
                    }
                    Repeater {
                        model: view.laps
                        delegate: RowLayout {
                            id: lap

                            required property string title
                            required property string time
                            required property bool valid

                            Layout.fillWidth: true
                            spacing: 8

                            SLabel {
                                expand: true
                                maxLines: 1
                                text: lap.title
                                symbol: lap.valid ? "flag" : "xmark.circle"
                                style: TS.sf(TS.Subheadline, { color: lap.valid ? Theme.buttonText : Theme.caution })
                            }
                            AppearanceText {
                                text: lap.time
                                style: TS.sf(TS.Subheadline, {
                                    monospacedDigit: true,
                                    strikethrough: !lap.valid,
                                    color: Theme.textPrimary
                                })
                            }
                        }
                    }
                }
            }
        }
    }
}
