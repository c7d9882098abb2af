import QtQuick
import Korvelin.Theme
import Korvelin.HostScreen

// The race-track display's small visuals side by side, one part at a time: the lamps in
// their states, fuel readings, position plates and the circuit backdrop.
Rectangle {
    id: root

    property string part: "lights"
    property int profile: Theme.Korvelin

    width: part === "backdrop" ? 480 : content.implicitWidth + 32
    height: part === "backdrop" ? 220 : content.implicitHeight + 32
    color: Theme.canvas

    Binding { target: Theme; property: "profile"; value: root.profile }

    CircuitBackdrop {
        anchors.fill: parent
        visible: root.part === "backdrop"
    }

    Item {
        id: content
        x: 16
        y: 16
        implicitWidth: lights.visible ? lights.implicitWidth : fuel.visible ? fuel.implicitWidth : plates.implicitWidth
        implicitHeight: lights.visible ? lights.implicitHeight
                                       : fuel.visible ? fuel.implicitHeight : plates.implicitHeight

        Grid {
            id: lights
            visible: root.part === "lights"
            columns: 3
            spacing: 12
            // The Control Unit's light: ready, three lamps of its countdown, released.
            ProjectionLights { phase: RacePhase.Staging; light: RaceControlsModel.ReadyLight }
            ProjectionLights { phase: RacePhase.Staging; light: RaceControlsModel.CountdownLight; lightLamps: 3 }
            ProjectionLights { phase: RacePhase.Running; light: RaceControlsModel.RunningLight }
            // The app's countdown at 2 s, a pause over a released light, a finished race.
            ProjectionLights { phase: RacePhase.Staging; countdownSeconds: 2 }
            ProjectionLights { phase: RacePhase.Paused; light: RaceControlsModel.RunningLight }
            ProjectionLights { phase: RacePhase.Finished; light: RaceControlsModel.StoppedLight }
        }

        Row {
            id: fuel
            visible: root.part === "fuel"
            spacing: 14
            ProjectionFuel { fuel: 80 }
            ProjectionFuel { fuel: 35 }
            ProjectionFuel { fuel: 10 }
            ProjectionFuel { fuel: 60; compact: true }
            ProjectionFuel { fuel: undefined }
            ProjectionFuel { fuel: 130; factor: 1.4 }
        }

        Row {
            id: plates
            visible: root.part === "plates"
            spacing: 10
            PositionPlate { position: 1; color: "#CFFC45" }
            PositionPlate { position: 2; color: "#FF9F0A" }
            PositionPlate { position: 3; color: "#BF5AF2" }
            PositionPlate { position: 12; color: "#64D2FF"; width: 64; height: 44 }
        }
    }
}
