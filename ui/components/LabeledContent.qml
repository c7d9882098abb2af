import QtQuick
import Korvelin.Theme

// A label at the left and a value at the right.
Item {
    id: root

    property string label
    property string valueText
    property Item valueView: null
    property var style: undefined

    implicitWidth: labelText.implicitWidth + Theme.spacingLarge + (valueView ? valueView.implicitWidth : valueLabel.implicitWidth)
    implicitHeight: Math.max(labelText.implicitHeight, valueView ? valueView.implicitHeight : valueLabel.implicitHeight)

    AppearanceText {
        id: labelText
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        style: root.style
    }
    Item {
        id: valueArea
        x: labelText.width + Theme.spacingLarge
        width: root.width - x
        height: root.height
        AppearanceText {
            id: valueLabel
            visible: !root.valueView
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width)
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: root.valueText
            style: (root.style ?? TS.sf(TS.Body)).withColor(Theme.textSecondary)
        }
    }
    onValueViewChanged: if (valueView) {
        valueView.parent = valueArea
        valueView.anchors.right = valueArea.right
        valueView.anchors.verticalCenter = valueArea.verticalCenter
    }
}
