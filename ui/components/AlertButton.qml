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
        radius: 6
        color: root.prominent ? Theme.accent : Theme.light ? "#F7FAFE" : Qt.rgba(1, 1, 1, 41 / 255)
        border.width: !root.prominent && Theme.light ? 1 : 0
        border.color: "#71849D"
        AppearanceText {
            anchors.centerIn: parent
            text: root.title
            style: TS.sf(TS.Body, { weight: 500, color: root.prominent ? "#0F141A" : root.destructive ? "#FF4D52" : "#FFFFFF" })
        }
    }
}
