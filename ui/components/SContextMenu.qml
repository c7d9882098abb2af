import QtQuick

// Opens a menu under its content on a right click or a long press.
Item {
    id: root

    property var actions: null      // function returning the list of menu actions
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function openMenu() {
        const list = actions ? actions() : []
        if (list.length > 0)
            Dialogs.showSorellMenu(root, list)
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: root.openMenu()
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        gesturePolicy: TapHandler.DragThreshold
        onLongPressed: root.openMenu()
    }
}
