import QtQuick
import Korvelin.Theme

// A full-width alert button, 28 high.
PlainButton {
    id: root

    property string title
    property bool prominent: false
    property bool destructive: false

    pressedOpacity: 0.75
    implicitHeight: 28
    Accessible.role: Accessible.Button
    Accessible.name: title

    Rectangle {
        width: root.width
        height: 28
        radius: Theme.radiusSmall
        color: root.prominent ? Theme.accent : Theme.light ? Theme.lightSurface : Theme.darkButton
        border.width: !root.prominent && Theme.light ? 1 : 0
        border.color: Theme.lightBorder
        AppearanceText {
            anchors.centerIn: parent
            text: root.title
            style: TS.sf(TS.Body, { weight: 500, color: root.prominent ? Theme.ink : root.destructive ? Theme.destructive : Theme.buttonText })
        }
    }
}
