import QtQuick
import Korvelin.Theme
import Korvelin.PitStopLoader

// The start-up screen while the sign-in is restored: the turning tyre, the app's
// name and the loading line.
Flickable {
    id: root

    // False holds the tyre at its start position (also under reduced motion).
    property bool animated: true
    // Whether the tyre turns now.
    readonly property bool turning: motion.running

    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 40)
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Column {
        id: column
        x: 20
        y: Math.max(20, (root.height - implicitHeight) / 2)
        width: root.width - 40
        spacing: 0

        TireItem {
            id: tire
            objectName: "tire"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 220; height: 100
            profile: Theme.profile
            layer.enabled: true
            Accessible.ignored: true

            NumberAnimation on phase {
                id: motion
                from: 0; to: 1
                duration: tire.turnMilliseconds
                loops: Animation.Infinite
                running: root.animated && root.visible && !Motion.reduced
                onRunningChanged: if (!running) tire.phase = 0
            }
        }
        Item { width: 1; height: 8 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Korvelin"
            font.pixelSize: 30
            font.weight: 800
            color: tire.ink
        }
        Item { width: 1; height: 4 }
        Text {
            objectName: "loadingText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Anmeldung wird geladen …"
            font.pixelSize: 17
            color: tire.ink
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
