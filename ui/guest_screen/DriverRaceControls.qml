import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.GuestScreen

// The guest's race-control bar under the guest page: one striped tile for the request
// the guest can send now, and the guest store's command text. No height while there is
// nothing to send. What the tile says and does is the view model's.
Item {
    id: root

    required property GuestStore guest

    implicitHeight: bar.shown ? frame.height : 0
    height: implicitHeight

    DriverRaceControlsModel {
        id: bar
        guest: root.guest
    }

    Rectangle {
        id: frame
        visible: bar.shown
        width: root.width
        height: content.implicitHeight + 20
        color: Theme.mapping.surface("#0F141A")

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.light ? "#71849D" : Theme.colorAt("white", 13)
        }

        // Positioned by hand rather than by a Column, so the bar's height is known at
        // once, without waiting for a layout pass.
        Item {
            id: content
            y: 10
            width: Math.min(1050, Math.max(0, frame.width - 40))
            x: (frame.width - width) / 2
            implicitHeight: action.height + (command.visible ? 7 + command.implicitHeight : 0)

            PitWallAction {
                id: action
                objectName: "driverAction"
                width: content.width
                height: Math.max(62, label.implicitHeight + 16)
                color: bar.colour
                enabled: bar.enabled
                Accessible.name: bar.text
                onActivated: bar.press()

                SLabel {
                    id: label
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 24)
                    text: bar.text
                    symbol: bar.symbol
                    style: TS.sf(TS.Title2, { weight: 900 })
                    color: "#0F141A"
                    maxLines: 1
                }
            }
            AppearanceText {
                id: command
                visible: bar.commandText !== ""
                y: action.height + 7
                width: content.width
                horizontalAlignment: Text.AlignHCenter
                text: bar.commandText
                style: TS.sf(TS.Footnote, { weight: 600, color: "#B5C4D4" })
            }
        }
    }
}
