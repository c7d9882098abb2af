import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme

// Text whose style passes through the current profile; without a style it shows
// the ambient font and colour unchanged.
T.Label {
    id: root

    property var style: undefined
    readonly property var mapped: style === undefined || style === null ? undefined : Theme.mapping.textStyle(style)

    // Without a style the ambient (propagated) font stays.
    Binding on font {
        when: root.mapped !== undefined
        value: root.mapped ? root.mapped.font : root.font
        restoreMode: Binding.RestoreBindingOrValue
    }
    color: mapped && mapped.hasColor ? mapped.color : palette.windowText
    lineHeightMode: mapped ? Text.FixedHeight : Text.ProportionalHeight
    lineHeight: mapped ? mapped.lineHeight : 1
    verticalAlignment: Text.AlignVCenter
    Accessible.name: text
}
