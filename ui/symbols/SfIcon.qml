import QtQuick
import Korvelin.Theme
import Korvelin.Symbols

// One symbol drawn in a square of 1.15 × size: `color`, else the ambient text
// colour, passed through the profile's icon mapping.
Item {
    id: root

    property string name
    property real size: 17
    property int weight: 400
    property var color: undefined
    readonly property color drawnColor: Theme.mapping.iconColor(color ?? palette.windowText)
    readonly property int glyph: symbol.glyph

    implicitWidth: symbol.implicitWidth
    implicitHeight: symbol.implicitHeight
    Accessible.ignored: true

    SymbolItem {
        id: symbol
        anchors.fill: parent
        name: root.name
        size: root.size
        weight: root.weight
        color: root.drawnColor
    }
}
