import QtQuick
import Korvelin.Theme

// A page's heading: large title, optional subtitle, optional badge.
Item {
    id: root

    property string title
    property string subtitle
    property string symbol
    property bool adaptive: false
    readonly property bool adaptiveLight: adaptive && Theme.light

    implicitWidth: (symbol !== "" ? badge.width + 11 : 0) + heading.implicitWidth
    implicitHeight: Math.max(symbol !== "" ? badge.height : 0, heading.implicitHeight)

    SectionIcon {
        id: badge
        visible: root.symbol !== ""
        anchors.verticalCenter: parent.verticalCenter
        symbol: root.symbol
        size: 38
        tint: root.adaptiveLight ? Theme.lightHighlight : Theme.highlight
    }
    Column {
        id: heading
        x: root.symbol !== "" ? badge.width + 11 : 0
        width: root.width - x
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacingLabel
        Accessible.role: Accessible.Heading
        Accessible.name: root.title

        AppearanceText {
            width: parent.width
            text: root.title
            wrapMode: Text.Wrap
            style: TS.sf(TS.LargeTitle, { weight: 900, tracking: -1.3, color: root.adaptiveLight ? Theme.lightTitle : Theme.textPrimary })
        }
        AppearanceText {
            visible: root.subtitle !== ""
            width: parent.width
            text: root.subtitle
            wrapMode: Text.Wrap
            style: TS.sf(TS.Subheadline, { color: root.adaptiveLight ? Theme.lightSubtitle : Theme.textMuted })
        }
    }
}
