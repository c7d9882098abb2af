import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.HostScreen

// The coloured plate at the start of a board row with the row's position on it.
Item {
    id: root

    property int position: 1
    property color color: "transparent"

    implicitWidth: 44
    implicitHeight: 36
    Accessible.role: Accessible.StaticText
    Accessible.name: plate.accessibleName(position)

    PlatePainter {
        id: plate
        anchors.fill: parent
        color: root.color
    }

    // Centred in the plate less a right margin of 4, clear of the slant.
    SText {
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: -2
        text: root.position
        style: TS.sf(TS.Title2, { monospaced: true, weight: 900, color: Qt.rgba(0, 0, 0, 0.9) })
        Accessible.ignored: true
    }
}
