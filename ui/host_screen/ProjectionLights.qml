import QtQuick
import Korvelin.HostScreen

// The five start lamps of the board footer: the Control Unit's start light, else the
// app's own countdown, else the race's phase. One label speaks for the whole group.
ProjectionLamps {
    id: root

    Accessible.role: Accessible.Indicator
    Accessible.name: root.label
}
