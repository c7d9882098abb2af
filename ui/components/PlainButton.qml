import QtQuick
import QtQuick.Templates as T

// A borderless pressable area that dims its content while pressed. Enabled
// exactly when a handler is given; activates from the keyboard as well.
T.AbstractButton {
    id: root

    property var handler: null
    property real pressedOpacity: 0.6
    default property alias content: holder.data

    enabled: handler != null
    focusPolicy: enabled ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: enabled
    padding: 0
    implicitWidth: holder.implicitWidth
    implicitHeight: holder.implicitHeight

    onClicked: if (handler) handler()
    Keys.onReturnPressed: if (handler) handler()
    Keys.onEnterPressed: if (handler) handler()

    contentItem: Item {
        Item {
            id: holder
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            anchors.fill: parent
            // Disabled wins over pressed; the change is immediate.
            opacity: !root.enabled ? 0.45 : root.pressed ? root.pressedOpacity : 1
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: root.visualFocus
        color: "transparent"
        border.width: 1
        border.color: "#4DE6FF"
        radius: 9
    }

    HoverHandler {
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
