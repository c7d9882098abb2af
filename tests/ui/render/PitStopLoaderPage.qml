import QtQuick
import Korvelin.Theme
import Korvelin.PitStopLoader

// The loader on the app's canvas in a given profile; `animated` false holds the tyre
// at its start position for the pictures.
Rectangle {
    id: root

    property int profile: Theme.Korvelin
    property bool animated: false
    property bool reducedMotion: false
    readonly property bool turning: loader.turning

    width: 480; height: 360
    color: Theme.canvas
    Binding { target: Theme; property: "profile"; value: root.profile }
    Binding { target: Motion; property: "reduced"; value: root.reducedMotion }

    PitStopLoader {
        id: loader
        anchors.fill: parent
        animated: root.animated
    }
}
