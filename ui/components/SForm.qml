import QtQuick

// A vertically scrolling list of sections.
Flickable {
    id: root

    default property alias sections: column.data

    contentWidth: width
    contentHeight: column.implicitHeight + 24
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        x: 20; y: 12
        width: root.width - 40
    }
}
