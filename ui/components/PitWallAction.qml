import QtQuick
import Korvelin.Components.Core
import QtQuick.Templates as T

// A coloured tile with stripes; pressed 0.8, not animated.
T.AbstractButton {
    id: root

    property var handler: null
    property color color: "#CFFC45"
    default property alias content: holder.data

    enabled: handler != null
    focusPolicy: Qt.NoFocus
    padding: 0
    implicitWidth: holder.implicitWidth
    implicitHeight: holder.implicitHeight
    opacity: !enabled ? 0.45 : pressed ? 0.8 : 1
    palette.windowText: "#0F141A"
    Accessible.role: Accessible.Button

    onClicked: if (handler) handler()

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
