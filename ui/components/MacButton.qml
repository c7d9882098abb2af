import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core

// The small desktop button of sheets and alerts: 22 high, at least 64 wide.
PlainButton {
    id: root

    property string title
    property bool prominent: false

    pressedOpacity: 0.75
    Accessible.role: Accessible.Button
    Accessible.name: title

    Item {
        implicitWidth: Math.max(64, label.implicitWidth + 24)
        implicitHeight: 22

        ShadowItem {
            x: -1; y: -0.5
            width: parent.width + 2; height: parent.height + 2
            radius: Theme.radiusDesktopButton; blur: 1
            color: Theme.buttonShadow
        }
        SurfaceItem {
            anchors.fill: parent
            radius: Theme.radiusDesktopButton
            fill: root.prominent ? Theme.accent : Theme.light ? Theme.lightSurface : Theme.darkButton
        }
        // A normal border, inset 1 px, only for the light profile.
        Rectangle {
            anchors.fill: parent
            visible: !root.prominent && Theme.light
            color: "transparent"
            radius: Theme.radiusDesktopButton
            border.width: 1
            border.color: Theme.lightBorder
        }
        AppearanceText {
            id: label
            anchors.centerIn: parent
            text: root.title
            style: TS.sf(TS.Body, { color: root.prominent ? Theme.ink : Theme.buttonText })
        }
    }
}
