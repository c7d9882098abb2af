import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core

// The main push button: gradient fill of the accent or the button surface,
// subheadline 600 in the foreground colour, pressed 0.73 and 0.98 over 130 ms.
// Emits `activated()` once per click.
T.AbstractButton {
    id: root

    signal activated()
    property bool prominent: false
    property bool destructive: false
    property bool expand: false
    Layout.fillWidth: expand
    property int alignment: Qt.AlignCenter
    default property alias content: holder.data
    readonly property raceButtonLook look: Rules.raceButtonLook(Theme.profile, prominent, destructive)

    focusPolicy: Qt.NoFocus
    leftPadding: Theme.controlPadding
    rightPadding: Theme.controlPadding
    topPadding: 0
    bottomPadding: 0
    implicitWidth: holder.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(44, holder.implicitHeight)
    font: TS.sf(TS.Subheadline, { weight: 600 }).font
    palette.windowText: look.foreground
    Accessible.role: Accessible.Button

    opacity: !enabled ? 0.45 : pressed ? 0.73 : 1
    scale: pressed && !Motion.reduced ? 0.98 : 1
    Behavior on opacity {
        NumberAnimation { duration: Motion.duration(130); easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
    Behavior on scale {
        NumberAnimation { duration: Motion.duration(130); easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    onClicked: activated()

    background: SurfaceItem {
        radius: Theme.radiusControl
        fill: Theme.lighten(root.look.fill)
        fillEnd: root.look.fill
        gradient: SurfaceItem.Vertical
        stroke: root.look.border ? Theme.border : "transparent"
    }

    contentItem: Item {
        implicitWidth: holder.implicitWidth
        implicitHeight: holder.implicitHeight
        Item {
            id: holder
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            width: Math.min(implicitWidth, parent.width)
            height: implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            x: root.expand && (root.alignment & Qt.AlignLeft) ? 0 : (parent.width - width) / 2
        }
    }
}
