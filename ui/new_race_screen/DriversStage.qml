import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.NewRaceScreen

// The content of the drivers stage "Startaufstellung": the line-up, the ghost cars, and
// the user search or the driver editor. Layout and bindings only: what shows, and when,
// is the line-up model's.
Column {
    id: root

    required property LineUpModel lineUp
    // The service client, for the guest editor's article picker.
    property QtObject cloud: null
    // "Ghost Cars hinzufügen" or "bearbeiten": the sheet opens the ghost car editor.
    signal ghostCarsRequested()

    spacing: 12

    SLabel {
        width: parent.width
        symbol: "qrcode"
        text: "Einladung per QR-Code oder Benutzername ist immer möglich."
        style: TS.sf(TS.Footnote)
        color: Theme.textMuted
    }

    Column {
        visible: rosterRows.count > 0
        width: parent.width
        spacing: 5

        Repeater {
            id: rosterRows
            model: root.lineUp.roster
            delegate: Rectangle {
                id: row

                required property string driverId
                required property int channel
                required property string channelLabel
                required property string name
                required property string designation
                required property bool hasCar
                required property var carPhoto
                required property string removeLabel

                width: parent.width
                implicitHeight: line.implicitHeight + 16
                radius: Theme.radiusRow
                color: Theme.mapping.surface(Theme.sectionSurface)

                RowLayout {
                    id: line
                    x: 10
                    y: 8
                    width: parent.width - 20
                    spacing: 10

                    Rectangle {
                        Layout.preferredWidth: 27
                        Layout.preferredHeight: 27
                        radius: 7
                        color: Theme.colorAt("#64D2FF", 12)
                        Accessible.name: row.channelLabel

                        AppearanceText {
                            anchors.centerIn: parent
                            text: row.channel
                            style: TS.sf(TS.Subheadline, { weight: 900, monospaced: true, color: "#64D2FF" })
                        }
                    }
                    CarChoiceThumbnail {
                        visible: row.hasCar
                        photo: row.carPhoto
                    }
                    ChoiceText {
                        Layout.fillWidth: true
                        title: row.name
                        subtitle: row.designation
                    }
                    PlainButton {
                        Accessible.name: row.removeLabel
                        onActivated: root.lineUp.removeDriver(row.driverId)

                        Item {
                            width: 35
                            height: 35

                            SfIcon {
                                anchors.centerIn: parent
                                name: "minus.circle"
                                size: 20
                                color: Theme.textMuted
                            }
                        }
                    }
                }
            }
        }
    }

    SLabel {
        visible: root.lineUp.ghostCount > 0
        width: parent.width
        symbol: "car.2.fill"
        text: root.lineUp.ghostLabel
        color: Theme.textPrimary
    }
    RaceButtonLabel {
        symbol: "car.2"
        text: root.lineUp.ghostButtonText
        onActivated: root.ghostCarsRequested()
    }

    Column {
        visible: root.lineUp.searchShown
        width: parent.width
        spacing: 9

        STextField {
            width: parent.width
            placeholder: "@Benutzername"
            text: root.lineUp.query
            onEdited: text => root.lineUp.query = text
        }
        Repeater {
            model: root.lineUp.players
            delegate: PlainButton {
                id: found

                required property string playerId
                required property string label

                width: parent.width
                onActivated: root.lineUp.choosePlayer(found.playerId)

                Item {
                    width: found.width
                    height: foundLabel.implicitHeight + 8

                    SLabel {
                        id: foundLabel
                        y: 4
                        width: parent.width
                        symbol: "person.crop.circle"
                        text: found.label
                        color: Theme.textPrimary
                    }
                }
            }
        }
        AppearanceText {
            visible: root.lineUp.noMatchShown
            width: parent.width
            text: "Keine passenden Benutzer gefunden."
            style: TS.sf(TS.Footnote, { color: Theme.textMuted })
        }
        RaceButtonLabel {
            symbol: "person.badge.plus"
            text: "Gastfahrer hinzufügen"
            onActivated: root.lineUp.openGuestEditor()
        }
        RaceButtonLabel {
            visible: root.lineUp.selfOffered
            symbol: "person.crop.circle.badge.checkmark"
            text: "Ich fahre mit"
            onActivated: root.lineUp.chooseSelf()
        }
    }

    Column {
        visible: root.lineUp.editorShown
        width: parent.width
        spacing: 9

        STextField {
            visible: root.lineUp.guestEditor
            width: parent.width
            placeholder: "Name des Gastfahrers"
            text: root.lineUp.guestName
            onEdited: text => root.lineUp.guestName = text
        }
        AppearanceText {
            visible: !root.lineUp.guestEditor
            width: parent.width
            text: root.lineUp.playerAlias
            style: TS.sf(TS.Headline)
        }
        AppearanceText {
            visible: root.lineUp.emptyGarageShown
            width: parent.width
            wrapMode: Text.Wrap
            text: "In dieser Garage ist noch kein Auto hinterlegt."
            style: TS.sf(TS.Footnote, { color: Theme.textMuted })
        }
        // A guest's car may also be found by its article number.
        RaceArticlePicker {
            visible: root.lineUp.guestEditor
            width: parent.width
            cloud: root.cloud
            onPicked: car => root.lineUp.takeArticleCar(car)
        }
        SPicker {
            width: parent.width
            title: "Auto"
            selected: root.lineUp.carId
            options: root.lineUp.carOptions
            onActivated: value => root.lineUp.carId = value ?? ""
        }
        SPicker {
            width: parent.width
            title: "Regler"
            selected: root.lineUp.channel
            options: root.lineUp.channelOptions
            onActivated: value => root.lineUp.channel = value
        }
        Flow {
            width: parent.width
            spacing: 8

            RaceButtonLabel {
                text: "Zur Auswahl"
                onActivated: root.lineUp.closeEditor()
            }
            RaceButtonLabel {
                prominent: true
                enabled: root.lineUp.canCommit
                symbol: "plus.circle.fill"
                text: "Hinzufügen"
                onActivated: root.lineUp.commitDriver()
            }
        }
    }
}
