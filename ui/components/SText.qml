import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core

// One line that shrinks to fit the width it is given, down to minScale, then
// ends with an ellipsis. Its implicit width is the natural width at full size,
// so without a width from its parent it never shrinks.
Item {
    id: root

    property string text
    property var style: undefined
    property real minScale: 1
    readonly property var mapped: style === undefined || style === null ? undefined : Theme.mapping.textStyle(style)
    readonly property real naturalWidth: Math.ceil(metrics.advanceWidth)
    readonly property textFit fit: Rules.fitText(naturalWidth, width, minScale)
    readonly property alias label: label

    implicitWidth: naturalWidth
    implicitHeight: label.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    T.Label {
        id: label
        width: root.width
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        color: root.mapped && root.mapped.hasColor ? root.mapped.color : palette.windowText
        lineHeightMode: root.mapped ? Text.FixedHeight : Text.ProportionalHeight
        lineHeight: root.mapped ? root.mapped.lineHeight * root.fit.scale : 1
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        elide: root.fit.elide ? Text.ElideRight : Text.ElideNone
        Binding on font {
            when: root.mapped !== undefined
            value: root.mapped ? root.mapped.withSize(root.mapped.size * root.fit.scale).font : label.font
            restoreMode: Binding.RestoreBindingOrValue
        }
    }
    TextMetrics {
        id: metrics
        text: root.text
        font: root.mapped ? root.mapped.font : label.font
    }
}
