import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Symbols

// A symbol, a 6 px gap and the text; colours through the profile's mapping.
T.Control {
    id: root

    property string text
    property string symbol
    property var style: undefined
    property var color: undefined
    property var iconColor: undefined
    property int maxLines: 0
    property bool expand: false
    Layout.fillWidth: expand
    readonly property color textColor: Theme.mapping.textColor(color ?? (style && style.hasColor ? style.color : palette.windowText))

    padding: 0
    // Rounded up so that a label given exactly its implicit width does not wrap.
    implicitWidth: icon.implicitWidth + Theme.spacingSmall + Math.ceil(label.implicitWidth + 1)
    implicitHeight: Math.max(icon.implicitHeight, label.implicitHeight)
    Accessible.name: text

    SfIcon {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        name: root.symbol
        size: root.style ? root.style.size : label.fontInfo.pixelSize > 0 ? label.fontInfo.pixelSize : 17
        weight: root.style ? root.style.weight : label.font.weight
        color: root.iconColor ?? root.textColor
    }
    AppearanceText {
        id: label
        x: icon.width + Theme.spacingSmall
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, root.width - x)
        text: root.text
        style: root.style ? root.style.withColor(root.textColor) : undefined
        color: root.textColor
        wrapMode: root.maxLines === 1 ? Text.NoWrap : Text.Wrap
        maximumLineCount: root.maxLines > 0 ? root.maxLines : undefined
        elide: root.maxLines > 0 ? Text.ElideRight : Text.ElideNone
    }
}
