import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme

// A borderless pressable area that dims its content while pressed. Emits
// `activated()` once per click, and on Return or Enter while it has focus;
// `enabled: false` dims it and silences it.
T.AbstractButton {
    id: root

    signal activated()
    property real pressedOpacity: 0.6
    default property alias content: holder.data

    focusPolicy: enabled ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: enabled
    padding: 0
    implicitWidth: holder.implicitWidth
    implicitHeight: holder.implicitHeight

    onClicked: activated()
    Keys.onReturnPressed: if (enabled) activated()
    Keys.onEnterPressed: if (enabled) activated()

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
        border.color: Theme.highlight
        radius: Theme.radiusRow
    }

    HoverHandler {
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
