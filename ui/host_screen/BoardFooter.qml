import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.HostScreen

// The live timing board's footer: the track's name, the start lamps and, on the race-track
// display, the timing source at the end. Readings only; the model composes them.
Rectangle {
    id: root

    required property var model
    // The race-track display's layout, which also names the timing source.
    property bool projection: false

    readonly property var captionStyle: TS.sf(TS.Caption, { weight: 700, color: Theme.textMuted })

    implicitWidth: row.implicitWidth + 2 * 16
    implicitHeight: row.implicitHeight + 2 * 9
    color: Theme.panel

    RowLayout {
        id: row
        x: 16
        y: 9
        width: root.width - 2 * 16
        height: root.height - 2 * 9
        spacing: Theme.spacingMedium

        // The name and the source share the free width alike: neither claims more for
        // being longer.
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: root.projection ? 0 : trackName.implicitWidth
            implicitHeight: trackName.implicitHeight
            SLabel {
                id: trackName
                objectName: "trackName"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width)
                text: root.model.trackName
                symbol: "point.topleft.down.to.point.bottomright.curvepath"
                style: root.captionStyle
                maxLines: 1
            }
        }
        ProjectionLights {
            phase: root.model.phase
            countdownSeconds: root.model.countdownSeconds
            light: root.model.light
            lightLamps: root.model.lightLamps
        }
        Item {
            visible: root.projection
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            implicitHeight: timingSource.implicitHeight
            SLabel {
                id: timingSource
                objectName: "timingSource"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width)
                text: root.model.timingSource
                symbol: "stopwatch"
                style: root.captionStyle
                maxLines: 1
            }
        }
    }
}
