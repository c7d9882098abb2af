import QtQuick
import Korvelin.Theme

// A vertically scrolling list of sections.
Flickable {
    id: root

    default property alias sections: column.data

    contentWidth: width
    contentHeight: column.implicitHeight + 2 * Theme.spacingLarge
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        x: Theme.spacingSheet; y: Theme.spacingLarge
        width: root.width - 2 * Theme.spacingSheet
    }
}
