import QtQuick
import Korvelin.Theme
import Korvelin.Symbols

// A header that expands and collapses its content. `expanded` (when not
// undefined) is the owner's flag and overrides the group's own on every change;
// a press on the header flips the group's own flag and emits `toggled`.
Column {
    id: root

    property Component header: null
    property Component content: null
    property var expanded: undefined
    signal toggled(bool shown)
    property bool shown: expanded === true

    function toggle() {
        shown = !shown
        toggled(shown)
    }

    onExpandedChanged: if (expanded !== undefined && expanded !== null) shown = expanded

    PlainButton {
        id: headerButton
        width: root.width
        pressedOpacity: 0.6
        onActivated: root.toggle()
        implicitHeight: headerRow.implicitHeight

        Item {
            id: headerRow
            width: headerButton.width
            implicitHeight: Math.max(chevronSlot.height, headerLoader.implicitHeight)
            Item {
                id: chevronSlot
                width: 16; height: chevron.height
                anchors.verticalCenter: parent.verticalCenter
                SfIcon {
                    id: chevron
                    anchors.centerIn: parent
                    name: "chevron.right"
                    size: 9
                    weight: 700
                    color: Theme.textSecondary
                    rotation: root.shown ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: Motion.duration(200) } }
                }
            }
            Loader {
                id: headerLoader
                x: 18
                width: parent.width - 18
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: root.header
            }
        }
    }

    Item {
        id: area
        width: root.width
        height: root.shown && contentLoader.item ? contentLoader.item.implicitHeight : 0
        clip: true
        Behavior on height { NumberAnimation { duration: Motion.duration(220); easing.type: Easing.InOutCubic } }
        Loader {
            id: contentLoader
            x: 18
            width: parent.width - 18
            active: root.shown || area.height > 0
            sourceComponent: root.content
        }
    }
}
