import QtQuick
import Korvelin.Theme

// The pill that names a race's phase (a RacePhase value).
Rectangle {
    id: root

    property int phase: RacePhase.Staging
    readonly property color tint: Display.phase(phase)
    readonly property string symbol: phase === RacePhase.Paused ? "pause.fill" : "flag.fill"

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 14
    radius: height / 2
    color: Theme.colorAt(tint, 13)

    SLabel {
        id: label
        anchors.centerIn: parent
        text: Display.phaseLabel(root.phase).toUpperCase()
        symbol: root.symbol
        style: TS.sf(TS.Caption, { weight: 800, tracking: 0.8 })
        color: root.tint
    }
}
