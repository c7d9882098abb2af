import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.NewRaceScreen
import Korvelin.RoomScreens

// The host's line-up editor of the held room: the seats, and while one is free the guest
// driver, the known drivers and the user search. Layout and bindings only: what shows,
// and when, is the model's.
Column {
    id: root

    required property Cloud cloud

    spacing: 10

    RoomHostControlsModel {
        id: controls
        cloud: root.cloud
    }

    SLabel {
        width: parent.width
        symbol: "person.2"
        text: controls.header
        style: TS.sf(TS.Headline)
        color: Theme.textPrimary
    }

    Repeater {
        model: controls.seats
        delegate: Item {
            id: seat

            required property string seatId
            required property string text
            required property bool removing

            width: root.width
            implicitHeight: Math.max(seatText.implicitHeight, removal.implicitHeight)

            AppearanceText {
                id: seatText
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - removal.width - 8
                wrapMode: Text.Wrap
                text: seat.text
                style: TS.sf(TS.Body, { color: Theme.textPrimary })
            }
            LinkButton {
                id: removal
                objectName: "remove-" + seat.seatId
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                enabled: !seat.removing
                Accessible.name: "Startplatz entfernen"
                onActivated: controls.removeSeat(seat.seatId)

                SLabelIcon { symbol: "person.fill.xmark" }
            }
        }
    }

    SDisclosureGroup {
        visible: controls.addShown
        width: parent.width
        header: Component {
            SLabel {
                symbol: "person.crop.circle.badge.plus"
                text: "Fahrer vor Ort hinzufügen"
                color: Theme.textPrimary
            }
        }
        content: Component {
            Column {
                // The group's loader gives it its width.
                topPadding: 8
                spacing: 10

                STextField {
                    width: parent.width
                    placeholder: "Name des Gastfahrers"
                    text: controls.guestName
                    onEdited: text => controls.guestName = text
                }
                RaceArticlePicker {
                    width: parent.width
                    cloud: root.cloud
                    onPicked: car => controls.takeArticleCar(car)
                }
                SPicker {
                    width: parent.width
                    title: "Auto"
                    selected: controls.guestCarId
                    options: controls.guestCarOptions
                    onActivated: value => controls.guestCarId = value ?? ""
                }
                ChannelPicker {
                    width: parent.width
                    selected: controls.guestChannel
                    channels: controls.freeChannels
                    onChanged: channel => controls.guestChannel = channel
                }
                RaceButtonLabel {
                    prominent: true
                    symbol: "person.badge.plus"
                    text: "Gastfahrer hinzufügen"
                    enabled: controls.canAddGuest
                    onActivated: controls.addGuest()
                }
            }
        }
    }

    SLabel {
        visible: controls.addShown && known.count > 0
        width: parent.width
        symbol: "person.2.fill"
        text: "Bekannte Fahrer"
        style: TS.sf(TS.Subheadline, { weight: 700 })
        color: Theme.textPrimary
    }
    Repeater {
        id: known
        model: controls.knownDrivers
        delegate: RaceButtonLabel {
            required property string driverId
            required property string label
            required property bool busy

            visible: controls.addShown
            symbol: "person.badge.plus"
            text: label
            enabled: !busy
            onActivated: controls.recall(driverId)
        }
    }

    SDisclosureGroup {
        visible: controls.addShown
        width: parent.width
        header: Component {
            SLabel {
                symbol: "person.badge.plus"
                text: "Per Benutzernamen hinzufügen"
                color: Theme.textPrimary
            }
        }
        content: Component {
            Column {
                // The group's loader gives it its width.
                topPadding: 8

                STextField {
                    width: parent.width
                    placeholder: "@Benutzername"
                    text: controls.query
                    onEdited: text => controls.query = text
                }
                Repeater {
                    model: controls.results
                    delegate: Column {
                        id: found

                        required property string driverId
                        required property string label

                        width: parent.width
                        topPadding: 10

                        RaceButtonLabel {
                            symbol: "person.crop.circle"
                            text: found.label
                            onActivated: controls.choosePlayer(found.driverId)
                        }
                    }
                }
                Column {
                    visible: controls.playerChosen
                    width: parent.width
                    topPadding: 10
                    spacing: 10

                    AppearanceText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: controls.playerLabel
                        style: TS.sf(TS.Body, { color: Theme.textPrimary })
                    }
                    SPicker {
                        visible: controls.playerHasCars
                        width: parent.width
                        title: "Fahrzeug"
                        selected: controls.playerCarId
                        options: controls.playerCarOptions
                        onActivated: value => controls.playerCarId = value ?? ""
                    }
                    ChannelPicker {
                        visible: controls.playerHasCars
                        width: parent.width
                        selected: controls.playerChannel
                        channels: controls.freeChannels
                        onChanged: channel => controls.playerChannel = channel
                    }
                    RaceButtonLabel {
                        visible: controls.playerHasCars
                        prominent: true
                        symbol: "person.badge.plus"
                        text: "Fahrer aufstellen"
                        enabled: controls.canAssign
                        onActivated: controls.assign()
                    }
                    AppearanceText {
                        visible: !controls.playerHasCars
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Dieser Fahrer hat keine Fahrzeuge für die Rennleitung freigegeben."
                        style: TS.sf(TS.Footnote, { color: Theme.textPrimary })
                    }
                }
            }
        }
    }
}
