import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// A check box with a title; a tap anywhere on the row emits `toggled` with the
// negated value. The control keeps no value of its own.
T.Control {
    id: root

    property string title
    property bool value: false
    signal toggled(bool on)
    property var style: undefined
    readonly property toggleLook look: Rules.toggleLook(Theme.profile, value)

    focusPolicy: Qt.NoFocus
    padding: 0
    opacity: enabled ? 1 : 0.5
    implicitWidth: 16 + 6 + label.implicitWidth
    implicitHeight: Math.max(16, label.implicitHeight)
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.name: title

    // A template button has a toggled() of its own without an argument, so the
    // row's presses come from a bare button laid over it.
    T.AbstractButton {
        objectName: "toggleArea"
        anchors.fill: parent
        focusPolicy: Qt.NoFocus
        // The row is the check box for assistive technology; the area adds no node.
        Accessible.ignored: true
        padding: 0
        onClicked: root.toggled(!root.value)
    }

    contentItem: Item {
        Rectangle {
            id: box
            width: 16; height: 16
            radius: 3.5
            anchors.verticalCenter: parent.verticalCenter
            color: root.look.fill
            border.width: root.value ? 0 : 1
            border.color: root.look.border
            SfIcon {
                anchors.centerIn: parent
                visible: root.value
                name: "checkmark"
                size: 12
                color: root.look.check
            }
        }
        AppearanceText {
            id: label
            x: 22
            width: Math.min(implicitWidth, parent.width - 22)
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.Wrap
            text: root.title
            style: {
                const base = TS.sf(TS.Body, { color: Theme.textPrimary })
                return root.style ? (root.style.hasColor ? root.style : root.style.withColor(Theme.textPrimary)) : base
            }
        }
    }
}
