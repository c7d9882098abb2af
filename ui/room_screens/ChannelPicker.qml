import QtQuick
import Korvelin.Components

// The choice of a controller number: "Regler <n>" for each number offered, in order.
SPicker {
    id: root

    // The controller numbers offered.
    property var channels: []
    signal changed(int channel)

    title: "Reglernummer"
    options: channels.map(n => ({ value: n, title: "Regler " + n, symbol: "switch.2" }))
    onActivated: value => root.changed(value)
}
