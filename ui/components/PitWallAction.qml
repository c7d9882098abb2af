import QtQuick
import Korvelin.Components.Core
import QtQuick.Templates as T

// A coloured tile with stripes; pressed 0.8, not animated.
T.AbstractButton {
    id: root

    signal activated()
    property color color: "#CFFC45"
    default property alias content: holder.data

    focusPolicy: Qt.NoFocus
    padding: 0
    implicitWidth: holder.implicitWidth
    implicitHeight: holder.implicitHeight
    opacity: !enabled ? 0.45 : pressed ? 0.8 : 1
    palette.windowText: "#0F141A"
    Accessible.role: Accessible.Button

    onClicked: activated()

    background: SurfaceItem {
        radius: 9
        fill: root.color
        stripes: Qt.rgba(15 / 255, 20 / 255, 26 / 255, 31 / 255)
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
