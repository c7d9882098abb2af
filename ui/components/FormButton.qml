import QtQuick
import QtQuick.Layouts
import Korvelin.Theme

// A full-width form action in lime or red, optionally with a symbol.
PlainButton {
    id: root

    Layout.fillWidth: true

    property string title
    property string symbol
    property bool destructive: false
    readonly property color tint: destructive ? Theme.destructive : Theme.action

    pressedOpacity: 0.6
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: title

    SLabel {
        id: label
        width: root.width
        text: root.title
        symbol: root.symbol
        style: TS.sf(TS.Body)
        color: root.tint
        expand: true
    }
}
