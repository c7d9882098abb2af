import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components.Core

// A content panel: diagonal gradient, inner stroke, radius 18; padding by window width.
Item {
    id: root

    Layout.fillWidth: true

    default property alias content: holder.data
    readonly property real padding: Rules.panelPadding(Window.width)

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    SurfaceItem {
        anchors.fill: parent
        radius: Theme.radiusPanel
        fill: Theme.panelHighlight
        fillEnd: Theme.panel
        gradient: SurfaceItem.Diagonal
        stroke: Theme.border
    }
    Item {
        id: holder
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        height: root.height - 2 * root.padding
    }
}
