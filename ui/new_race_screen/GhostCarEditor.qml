import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Symbols
import Korvelin.NewRaceScreen

// The sheet "Ghost Cars": the race's ghost cars with their removal, and below six the
// garage menu and the article field. Every change goes out through `changed`.
Rectangle {
    id: root

    // The service client (a Cloud) for the garage and the catalogue.
    property QtObject cloud: null
    // The cars to start with (a list of cars from C++); later values change nothing.
    property var cars: undefined
    readonly property GhostCarEditorModel editorModel: editor
    // Every new list of ghost cars.
    signal changed(var cars)
    // "Fertig": whoever shows the sheet closes it.
    signal finished()

    implicitWidth: 540
    implicitHeight: 480
    color: Theme.canvas
    palette.windowText: Theme.canvasText

    GhostCarEditorModel {
        id: editor
        cloud: root.cloud
        cars: root.cars
        onChanged: list => root.changed(list)
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: 24
            y: 24
            width: parent.width - 48
            spacing: 14

            PageTitle {
                width: parent.width
                title: "Ghost Cars"
                subtitle: editor.countText
            }
            AppearanceText {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Programmiere die Autos an der Control Unit als Autonomous Cars. Die Bahn zählt ihre Überfahrten gemeinsam auf Kanal 7."
                style: TS.sf(TS.Body, { color: Theme.textMuted })
            }
            Repeater {
                model: editor.rows
                delegate: Item {
                    id: row

                    required property int position
                    required property string designation

                    width: column.width
                    implicitHeight: Math.max(label.implicitHeight, removal.implicitHeight)

                    SLabel {
                        id: label
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - removal.width - 8)
                        symbol: "car.side"
                        text: row.designation
                        style: TS.sf(TS.Body, { color: Theme.textPrimary })
                    }
                    LinkButton {
                        id: removal
                        objectName: "remove" + row.position
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        destructive: true
                        Accessible.name: "Ghost Car entfernen"
                        onActivated: editor.remove(row.position)

                        SfIcon {
                            name: "minus.circle"
                            size: 20
                            color: Theme.destructive
                        }
                    }
                }
            }
            SMenu {
                objectName: "garageMenu"
                visible: editor.canAdd
                // Faded and closed while the garage holds no car.
                enabled: editor.garageTitles.length > 0
                actions: () => editor.garageTitles.map((title, index) => ({
                    title: title,
                    handler: () => editor.appendFromGarage(index)
                }))

                SLabel {
                    symbol: "car.side.fill"
                    text: "Aus meiner Garage"
                    style: TS.sf(TS.Subheadline, { weight: 600 })
                    color: Theme.action
                }
            }
            // Gone, not hidden, at six cars: a lookup under way then ends unseen.
            Loader {
                objectName: "articlePicker"
                active: editor.canAdd
                visible: active
                width: parent.width
                sourceComponent: RaceArticlePicker {
                    cloud: root.cloud
                    onPicked: car => editor.appendPicked(car)
                }
            }
            RaceButtonLabel {
                objectName: "done"
                width: parent.width
                prominent: true
                text: "Fertig"
                onActivated: root.finished()
            }
        }
    }
}
