import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core

// A caption over a large monospaced value with an optional unit, scaled down
// (never up) to fit.
Column {
    id: root

    property string caption
    property string value
    property string unit
    property color color: Theme.textPrimary
    property real size: 28
    readonly property bool showsUnit: unit !== "" && value !== "—"

    spacing: Theme.spacingTight
    Accessible.role: Accessible.StaticText
    Accessible.name: unit === "" ? caption + " " + value : caption + " " + value + " " + unit

    AppearanceText {
        text: root.caption
        style: TS.sf(TS.Subheadline, { weight: 600, color: Theme.textMuted })
        Accessible.ignored: true
    }
    Item {
        width: root.width > 0 ? root.width : reading.implicitWidth
        implicitWidth: reading.implicitWidth
        height: reading.implicitHeight * reading.scale
        Row {
            id: reading
            spacing: Theme.spacingTight
            transformOrigin: Item.TopLeft
            scale: Rules.scaleDownToFit(implicitWidth, parent.width)
            Accessible.ignored: true
            AppearanceText {
                id: valueText
                text: root.value
                wrapMode: Text.NoWrap
                style: TS.sfSize(root.color, root.size, { monospaced: true, weight: 800 })
            }
            AppearanceText {
                visible: root.showsUnit
                anchors.baseline: valueText.baseline
                text: root.unit
                style: TS.sfSize(root.color, 0.42 * root.size, { weight: 700 })
            }
        }
    }
}
