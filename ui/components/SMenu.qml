import QtQuick
import Korvelin.Theme

// A button that opens a menu of the actions it builds at that moment;
// `enabled: false` ignores presses.
PlainButton {
    id: root

    property var actions: null      // function returning the list of menu actions
    default property alias label: holder.data

    pressedOpacity: 0.6
    palette.windowText: Theme.buttonText
    enabled: !!actions
    onActivated: if (actions) Dialogs.showSorellMenu(root, actions())
    implicitWidth: Math.max(40, holder.width)
    implicitHeight: Math.max(40, holder.height)

    Item {
        width: root.width
        height: root.height
        // The label is centred in a box of at least 40 × 40.
        Item {
            id: holder
            anchors.centerIn: parent
            width: childrenRect.width
            height: childrenRect.height
        }
    }
}
