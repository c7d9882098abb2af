import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.RoomScreens
import Korvelin.GuestScreen

// The guest route's page: the followed race while the guest store holds a board, else
// the join tab. Layout and bindings only: what shows, the code rules and the tasks are
// the view model's.
Item {
    id: root

    required property GuestStore guest
    required property Cloud cloud

    implicitHeight: screen.showsRaceView ? raceView.implicitHeight : joinTab.implicitHeight

    GuestScreenModel {
        id: screen
        guest: root.guest
        cloud: root.cloud
    }

    // The action does what its label says: the flag is taken as the dialog opens.
    function showQuietHelp() {
        const dialog = screen.quietDialog()
        Dialogs.showConfirmationDialog(root, [{
            title: dialog.actionTitle,
            handler: () => screen.setQuietMode(dialog.hide)
        }], dialog.title, dialog.message)
    }

    Loader {
        id: raceView
        active: screen.showsRaceView
        width: root.width
        sourceComponent: Component {
            GuestRaceView {
                guest: root.guest
                cloud: root.cloud
            }
        }
    }

    Column {
        id: joinTab
        visible: !screen.showsRaceView
        width: root.width
        spacing: 17

        Item {
            width: joinTab.width
            height: Math.max(title.implicitHeight, quietButton.implicitHeight)

            PageTitle {
                id: title
                width: parent.width - quietButton.width - Theme.spacingMedium
                anchors.verticalCenter: parent.verticalCenter
                title: "Beitreten"
                symbol: "qrcode.viewfinder"
                adaptive: true
            }
            RaceButton {
                id: quietButton
                objectName: "quietMode"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: screen.quietLabel
                onActivated: root.showQuietHelp()

                SLabelIcon {
                    symbol: screen.quietSymbol
                }
            }
        }

        Repeater {
            model: screen.invitations
            delegate: RaceButtonLabel {
                required property string caption
                required property string invitation
                visible: !screen.hasPendingCode
                width: joinTab.width
                prominent: true
                expand: true
                alignment: Qt.AlignLeft
                symbol: "bell.badge"
                text: caption
                onActivated: screen.acceptInvitation(invitation)
            }
        }

        // Keyed by the code: another code gets a fresh join view.
        Repeater {
            model: screen.hasPendingCode ? [screen.joinViewCode] : []
            delegate: Column {
                id: pending
                required property string modelData
                width: joinTab.width
                spacing: 17

                RoomJoinScreen {
                    width: pending.width
                    code: pending.modelData
                    cloud: root.cloud
                    guest: root.guest
                }
                RaceButtonLabel {
                    text: "Einladung schließen"
                    onActivated: screen.closeInvite()
                }
            }
        }

        SLabel {
            visible: screen.codeError !== ""
            width: joinTab.width
            text: screen.codeError
            symbol: "exclamationmark.circle"
            style: TS.sf(TS.Body)
            color: Theme.caution
        }
        SLabel {
            visible: screen.status !== ""
            width: joinTab.width
            text: screen.status
            symbol: "clock"
            style: TS.sf(TS.Body)
            color: Theme.light ? Theme.lightSubtitle : Theme.textMuted
        }

        Panel {
            visible: !screen.hasPendingCode
            width: joinTab.width

            Column {
                width: parent.width

                STextField {
                    objectName: "codeField"
                    width: parent.width
                    placeholder: "Einladungscode"
                    text: screen.code
                    onEdited: text => screen.code = text
                    onSubmitted: screen.submitCode()
                }
                Item { width: 1; height: 8 }
                RaceButtonLabel {
                    width: parent.width
                    prominent: true
                    expand: true
                    symbol: "arrow.right.circle"
                    text: "Code verwenden"
                    enabled: screen.canUseCode
                    onActivated: screen.useCode()
                }
                Item { visible: screen.waiting; width: 1; height: 20 }
                SProgress {
                    visible: screen.waiting
                    width: parent.width
                    caption: "Rennen wird geöffnet …"
                }
            }
        }
    }
}
