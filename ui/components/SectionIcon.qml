import QtQuick
import Korvelin.Theme
import Korvelin.Symbols

// A square badge with a symbol at 0.49 × its size; hidden from accessibility.
Rectangle {
    id: root

    property string symbol
    property real size: 38
    property color tint: Theme.highlight

    implicitWidth: size
    implicitHeight: size
    radius: Theme.radiusControl
    color: Theme.colorAt(tint, 9)
    border.width: 1
    border.color: Theme.colorAt(tint, 22)
    Accessible.ignored: true

    SfIcon {
        anchors.centerIn: parent
        name: root.symbol
        size: root.size * 0.49
        weight: 600
        color: root.tint
    }
}
