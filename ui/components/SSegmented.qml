import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core

// Equal segments in a bar; every option whose value equals `selected` is shown
// selected, and pressing a segment emits `activated` with its value (also the
// selected one).
// `enabled: false` disables every segment.
Rectangle {
    id: root

    property var selected: undefined
    property var options: []     // [{ value, title, symbol }]
    signal activated(var value)

    implicitHeight: 34
    implicitWidth: 200
    radius: Theme.radiusControl
    color: Theme.mapping.surface(Theme.fieldSurface)
    border.width: 1
    border.color: Theme.border

    Row {
        id: segments
        x: Theme.segmentGap; y: Theme.segmentGap
        width: root.width - 2 * Theme.segmentGap
        height: root.height - 2 * Theme.segmentGap
        spacing: Theme.segmentGap
        Repeater {
            model: root.options
            PlainButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool isSelected: Rules.sameValue(modelData.value, root.selected)
                objectName: "segment" + index
                width: root.options.length > 0 ? (segments.width - Theme.segmentGap * (root.options.length - 1)) / root.options.length : 0
                height: segments.height
                pressedOpacity: 0.6
                onActivated: root.activated(segment.modelData.value)
                Accessible.role: Accessible.Button
                Accessible.selected: isSelected
                Accessible.name: modelData.title

                Rectangle {
                    width: segment.width
                    height: segment.height
                    radius: Theme.radiusInner
                    color: segment.isSelected ? Theme.colorAt(Theme.panelAccent, 15) : "transparent"
                    Behavior on color { ColorAnimation { duration: Motion.duration(160) } }
                    SText {
                        visible: !segment.modelData.symbol
                        anchors.centerIn: parent
                        width: Math.min(naturalWidth, parent.width - 2 * Theme.spacingSmall)
                        text: segment.modelData.title
                        minScale: 0.75
                        style: TS.sf(TS.Footnote, { weight: 600, color: segment.isSelected ? Theme.highlight : Theme.textMuted })
                    }
                    SLabel {
                        visible: !!segment.modelData.symbol
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.width - 2 * Theme.spacingSmall)
                        text: segment.modelData.title
                        symbol: segment.modelData.symbol ?? ""
                        maxLines: 1
                        style: TS.sf(TS.Footnote, { weight: 600 })
                        color: segment.isSelected ? Theme.highlight : Theme.textMuted
                    }
                }
            }
        }
    }
}
