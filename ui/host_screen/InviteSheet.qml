import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.HostScreen
// Qualified: the room views name the client type Cloud as well.
import Korvelin.RoomScreens as Room

// The sheet "Fahrer einladen". Layout and bindings only: what shows, and when, is the
// view model's.
Rectangle {
    id: root

    required property RaceStore store
    required property Cloud cloud
    required property Sharer sharer
    // The user's "Fertig"; whoever shows the sheet closes it.
    signal finished()

    implicitWidth: 455
    implicitHeight: 590
    color: Theme.mapping.surface(Theme.canvasBase)
    palette.windowText: Theme.canvasText

    InviteSheetModel {
        id: sheet
        store: root.store
        cloud: root.cloud
        sharer: root.sharer
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * Theme.spacingContent
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: Theme.spacingContent
            y: Theme.spacingContent
            width: root.width - 2 * Theme.spacingContent
            spacing: Theme.spacingCard

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                PageTitle {
                    Layout.fillWidth: true
                    title: "Fahrer einladen"
                    symbol: "person.badge.plus"
                }
                RaceButtonLabel {
                    text: "Fertig"
                    onActivated: root.finished()
                }
            }

            SProgress {
                visible: sheet.state === InviteSheetModel.Preparing
                caption: "Einladung wird vorbereitet …"
            }

            Panel {
                visible: sheet.state === InviteSheetModel.Ready

                ColumnLayout {
                    width: parent.width
                    spacing: Theme.spacingRow

                    SLabel {
                        Layout.alignment: Qt.AlignHCenter
                        text: "QR-Code scannen"
                        symbol: "qrcode.viewfinder"
                        style: TS.sf(TS.Headline)
                    }
                    QrCodeItem {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 210
                        Layout.preferredHeight: 210
                        data: sheet.link
                        Accessible.role: Accessible.Graphic
                        Accessible.name: "QR-Code für den ausgewählten Zugang"
                    }
                    AppearanceText {
                        visible: sheet.shortCode !== ""
                        Layout.alignment: Qt.AlignHCenter
                        text: "Einladungscode"
                        style: TS.sf(TS.Caption, { color: Theme.textMuted })
                    }
                    TextEdit {
                        id: shortCode
                        readonly property var look: Theme.mapping.textStyle(
                            TS.sf(TS.Title2, { monospaced: true, weight: 700, tracking: 3, color: Theme.action }))
                        visible: sheet.shortCode !== ""
                        Layout.alignment: Qt.AlignHCenter
                        text: sheet.shortCode
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        font: look.font
                        color: look.color
                        selectionColor: Theme.selectionColor
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    RaceButtonLabel {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Einladung teilen"
                        symbol: "square.and.arrow.up"
                        onActivated: sheet.share()
                    }
                }
            }

            // The room's line-up editor, below the invitation once the room is held.
            Loader {
                Layout.fillWidth: true
                active: sheet.state === InviteSheetModel.Ready
                visible: active
                sourceComponent: Room.RoomHostControls {
                    cloud: root.cloud
                }
            }

            AppearanceText {
                visible: sheet.message !== ""
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: sheet.message
                style: TS.sf(TS.Footnote, { color: Theme.textMuted })
            }
        }
    }
}
