import QtQuick
import Korvelin.Theme

// The empty-state block: badge, title and optional message, centred.
Item {
    id: root

    property string title
    property string symbol
    property string message
    property real minHeight: 0
    property bool adaptive: false
    readonly property bool adaptiveLight: adaptive && Theme.light

    implicitWidth: column.implicitWidth + 2 * Theme.spacingCard
    implicitHeight: Math.max(minHeight, column.implicitHeight + 2 * Theme.spacingCard)

    Column {
        id: column
        anchors.centerIn: parent
        width: root.width - 2 * Theme.spacingCard

        SectionIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: root.symbol
            size: 52
            tint: root.adaptiveLight ? Theme.lightHighlight : Theme.highlight
        }
        Item { width: 1; height: Theme.spacingRow }
        AppearanceText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title
            style: TS.sf(TS.Title2, { weight: 700, color: root.adaptiveLight ? Theme.lightTitle : Theme.textPrimary })
        }
        Item { width: 1; height: Theme.spacingSmall; visible: root.message !== "" }
        AppearanceText {
            visible: root.message !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.message
            style: TS.sf(TS.Subheadline, { color: root.adaptiveLight ? Theme.lightSubtitle : Theme.textSecondary })
        }
    }
}
