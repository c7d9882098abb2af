import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.HostScreen

// The fuel of a board row: the bar with its level under it, or "Kein Wert" in its place.
Item {
    id: root

    // Percent, or undefined without a reading.
    property var fuel
    property bool compact: false
    // Scales the bar and its texts (named so because `scale` is every item's transform).
    property real factor: 1

    implicitWidth: 96 * factor
    implicitHeight: bar.hasValue ? bar.implicitHeight + 3 + reading.implicitHeight : reading.implicitHeight
    Accessible.role: Accessible.Indicator
    Accessible.name: bar.accessibleName

    FuelBar {
        id: bar
        width: root.width
        height: implicitHeight
        visible: hasValue
        fuel: root.fuel
        compact: root.compact
        factor: root.factor
        profile: Theme.profile
    }

    SText {
        id: reading
        anchors.horizontalCenter: parent.horizontalCenter
        y: bar.hasValue ? bar.height + 3 : (root.height - height) / 2
        text: bar.text
        style: bar.hasValue ? TS.sfSize(Theme.textMuted, 17 * root.factor, { weight: 700, monospacedDigit: true })
                            : TS.sfSize(Theme.textMuted, 13 * root.factor, { weight: 500 })
        Accessible.ignored: true
    }
}
