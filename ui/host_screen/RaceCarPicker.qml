import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Symbols
import Korvelin.HostScreen

// The sheet "Auto für <driver>": the cars allowed for one seat of the hosted room.
// Layout and bindings only: what shows, and when, is the view model's.
SheetScaffold {
    id: root

    required property Cloud cloud
    required property string raceId
    required property string entryId
    property string driverName
    property string selectedCarId
    // A caller with routines of its own hands in its picker (a subclass of the view
    // model); the seat's picker then stays idle, without a client.
    property RaceCarPickerModel pickerModel: null
    readonly property RaceCarPickerModel picker: root.pickerModel ? root.pickerModel : seatPicker
    // The car was changed, or the user closed the sheet; whoever shows it closes it.
    signal finished()

    implicitWidth: 430
    implicitHeight: 470
    title: root.picker.title
    cancelTitle: "Schließen"
    background: Theme.canvasBase
    onCancelled: root.finished()

    RaceCarPickerModel {
        id: seatPicker
        cloud: root.pickerModel ? null : root.cloud
        raceId: root.raceId
        entryId: root.entryId
        driverName: root.driverName
        selectedCarId: root.selectedCarId
        onFinished: root.finished()
    }
    Connections {
        target: root.pickerModel
        function onFinished() { root.finished() }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: Theme.spacingLarge

            SProgress {
                visible: root.picker.loading
                anchors.horizontalCenter: parent.horizontalCenter
            }
            ContentUnavailable {
                visible: root.picker.empty
                width: parent.width
                title: "Keine Autos"
                symbol: "car.side"
            }
            Panel {
                visible: rows.count > 0
                width: parent.width

                Column {
                    width: parent.width

                    Repeater {
                        id: rows
                        model: root.picker.cars
                        delegate: Column {
                            id: row

                            required property int index
                            required property string carId
                            required property string designation
                            required property string subtitle
                            required property var carPhoto
                            required property bool inUse
                            required property bool selectable

                            width: parent.width

                            SDivider {
                                visible: row.index > 0
                                width: parent.width
                                tint: Theme.hairline
                            }
                            PlainButton {
                                width: parent.width
                                pressedOpacity: 0.6
                                enabled: row.selectable
                                Accessible.name: row.designation
                                Accessible.selected: row.inUse
                                onActivated: root.picker.select(row.carId)

                                Item {
                                    width: parent.width
                                    implicitHeight: line.implicitHeight + 18

                                    RowLayout {
                                        id: line
                                        y: 9
                                        width: parent.width
                                        spacing: 12

                                        CarChoiceThumbnail {
                                            photo: row.carPhoto
                                        }
                                        ChoiceText {
                                            Layout.fillWidth: true
                                            title: row.designation
                                            subtitle: row.subtitle
                                        }
                                        SfIcon {
                                            name: row.inUse ? "checkmark.circle.fill" : "chevron.right"
                                            size: row.inUse ? 20 : 12
                                            color: row.inUse ? Theme.action : Theme.textMuted
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            AppearanceText {
                visible: root.picker.errorText !== ""
                width: parent.width
                wrapMode: Text.Wrap
                text: root.picker.errorText
                style: TS.sf(TS.Footnote, { color: Theme.caution })
            }
            RaceButtonLabel {
                visible: root.picker.retryShown
                text: "Erneut versuchen"
                symbol: "arrow.clockwise"
                onActivated: root.picker.load()
            }
        }
    }
}
