import QtQuick
import Korvelin.Theme

// A spinning activity indicator with an optional caption below.
Column {
    id: root

    property string caption

    spacing: Theme.spacingMedium

    Item {
        id: spinner
        anchors.horizontalCenter: parent.horizontalCenter
        width: 16; height: 16
        property int phase: 0
        Repeater {
            model: 12
            Rectangle {
                required property int index
                x: spinner.width / 2 - 1; y: 0
                width: 2; height: 5; radius: 1
                color: Theme.spinnerTick
                opacity: 0.25 + 0.75 * (((index - spinner.phase + 12) % 12) / 11)
                transform: Rotation { origin.x: 1; origin.y: 8; angle: index * 30 }
            }
        }
        NumberAnimation on phase {
            from: 0; to: 12; duration: 1000; loops: Animation.Infinite
        }
    }
    AppearanceText {
        visible: root.caption !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.caption
        style: TS.sf(TS.Body, { color: Theme.textSecondary })
    }
}
