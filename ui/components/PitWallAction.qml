import QtQuick
import Korvelin.Components.Core
import QtQuick.Templates as T
import Korvelin.Theme

// A coloured tile with stripes; pressed 0.8, not animated.
T.AbstractButton {
    id: root

    signal activated()
    property color color: Theme.action
    default property alias content: holder.data

    focusPolicy: Qt.NoFocus
    padding: 0
    implicitWidth: holder.implicitWidth
    implicitHeight: holder.implicitHeight
    opacity: !enabled ? 0.45 : pressed ? 0.8 : 1
    palette.windowText: Theme.ink
    Accessible.role: Accessible.Button

    onClicked: activated()

    background: SurfaceItem {
        radius: Theme.radiusRow
        fill: root.color
        stripes: Theme.tileStripes
    }
    contentItem: Item {
        Item {
            id: holder
            anchors.fill: parent
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
