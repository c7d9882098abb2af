import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Components.Core

// The gate's decorative panel: gradient, stripes, the app icon and the title.
Item {
    id: root

    // The app icon's bytes.
    property var icon

    implicitWidth: row.implicitWidth + 44
    implicitHeight: row.implicitHeight + 44

    SurfaceItem {
        anchors.fill: parent
        radius: 16
        fill: Theme.mapping.surface("#1D2630")
        fillEnd: Theme.mapping.surface("#131A21")
        gradient: SurfaceItem.Diagonal
        stripes: Theme.colorAt("#4DE6FF", 18)
        stroke: Theme.border
    }
    Row {
        id: row
        x: 22
        y: 22
        width: root.width - 44
        spacing: 14

        PhotoThumbnail {
            width: 58
            height: 58
            radius: 14
            photo: root.icon
            Accessible.ignored: true
        }
        PageTitle {
            width: row.width - 58 - row.spacing
            anchors.verticalCenter: parent.verticalCenter
            title: "Korvelin"
            subtitle: "Deine digitale Rennleitung"
        }
    }
}
