import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.AuthMethods as Auth
import Korvelin.RoomScreens

// The two-step join form for one code: a car of the online garage, then a free
// controller; signed out, the account form. Layout and bindings only: what shows,
// and when, is the view model's.
Item {
    id: root

    required property string code
    required property Cloud cloud
    required property GuestStore guest

    readonly property bool carStep: join.state === RoomJoinScreenModel.CarStep
    readonly property bool channelStep: join.state === RoomJoinScreenModel.ChannelStep

    implicitWidth: 420
    implicitHeight: panel.implicitHeight
    palette.windowText: Theme.canvasText

    RoomJoinScreenModel {
        id: join
        cloud: root.cloud
        guest: root.guest
        code: root.code
    }

    Panel {
        id: panel
        width: root.width

        ColumnLayout {
            width: parent.width
            spacing: 12

            FlowHeader {
                Layout.fillWidth: true
                title: join.stepTitle
                subtitle: join.stepSubtitle
                symbol: join.stepSymbol
                step: join.step
                count: 2
            }

            Loader {
                Layout.fillWidth: true
                active: join.state === RoomJoinScreenModel.SignedOut
                visible: active
                sourceComponent: Auth.AccountForm {
                    cloud: root.cloud
                }
            }

            ContentUnavailable {
                visible: join.state === RoomJoinScreenModel.NoCar
                Layout.fillWidth: true
                title: "Kein Fahrzeug verfügbar"
                symbol: "car.side"
                message: "Lege zuerst ein Fahrzeug in deiner Garage an."
            }
            RaceButtonLabel {
                visible: join.state === RoomJoinScreenModel.NoCar
                Layout.alignment: Qt.AlignHCenter
                text: "Garage neu laden"
                onActivated: join.reloadGarage()
            }

            SPicker {
                visible: root.carStep
                Layout.fillWidth: true
                title: "Mein Auto"
                selected: join.carId
                options: join.carOptions
                onActivated: value => join.chooseCar(value)
            }
            RaceButtonLabel {
                visible: root.carStep
                prominent: true
                expand: true
                text: "Weiter"
                symbol: "arrow.right"
                enabled: join.canContinue
                onActivated: join.proceed()
            }

            RowLayout {
                visible: root.channelStep && join.carRowShown
                Layout.fillWidth: true
                spacing: 10
                CarChoiceThumbnail {
                    photo: join.carPhoto
                }
                ChoiceText {
                    Layout.fillWidth: true
                    title: join.carTitle
                    subtitle: join.carSubtitle
                }
            }
            ChannelPicker {
                visible: root.channelStep && join.channelsShown
                Layout.fillWidth: true
                selected: join.channel
                channels: join.channels
                onChanged: channel => join.chooseChannel(channel)
            }
            AppearanceText {
                visible: root.channelStep && !join.channelsShown
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Derzeit ist kein Regler frei."
                style: TS.sf(TS.Footnote, { color: Theme.textMuted })
            }
            RowLayout {
                visible: root.channelStep
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                RaceButtonLabel {
                    text: "Zurück"
                    symbol: "chevron.left"
                    enabled: join.backEnabled
                    onActivated: join.back()
                }
                RaceButtonLabel {
                    prominent: true
                    expand: true
                    text: join.joinText
                    symbol: "arrow.right.circle.fill"
                    enabled: join.joinEnabled
                    onActivated: join.join()
                }
            }

            AppearanceText {
                visible: join.message !== ""
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: join.message
                style: TS.sf(TS.Footnote, { color: Theme.textMuted })
            }
        }
    }
}
