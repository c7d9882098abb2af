import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// A label and a small up/down control; each half is judged against its own bound
// and emits `valueModified` with the stepped value.
Row {
    id: root

    property string label
    property real value: 0
    property real minimum: 0
    property real maximum: 100
    property real step: 1
    signal valueModified(real value)
    readonly property bool canIncrease: Rules.stepperCanIncrease(value, step, maximum)
    readonly property bool canDecrease: Rules.stepperCanDecrease(value, step, minimum)

    spacing: Theme.spacingSmall

    AppearanceText {
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        style: TS.sf(TS.Body, { color: Theme.textPrimary })
    }
    Rectangle {
        width: 13; height: 22
        radius: 4
        color: Theme.stepperTrack
        anchors.verticalCenter: parent.verticalCenter
        Column {
            PlainButton {
                objectName: "stepUp"
                width: 13; height: 11
                pressedOpacity: 0.6
                enabled: root.canIncrease
                onActivated: root.valueModified(root.value + root.step)
                SfIcon { x: (13 - width) / 2; y: (11 - height) / 2; name: "chevron.up"; size: 7; weight: 700 }
            }
            PlainButton {
                objectName: "stepDown"
                width: 13; height: 11
                pressedOpacity: 0.6
                enabled: root.canDecrease
                onActivated: root.valueModified(root.value - root.step)
                SfIcon { x: (13 - width) / 2; y: (11 - height) / 2; name: "chevron.down"; size: 7; weight: 700 }
            }
        }
    }
}
