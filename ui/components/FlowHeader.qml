import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// The header card of a multi-step flow: progress segments, badge, counter, title.
Item {
    id: root

    property string title
    property string subtitle
    property string symbol
    property int step: 1
    property int count: 1

    implicitWidth: content.implicitWidth + 2 * Theme.spacingInset
    implicitHeight: content.implicitHeight + 2 * Theme.spacingInset
    Accessible.role: Accessible.Grouping
    Accessible.name: "Schritt " + step + " von " + count

    SurfaceItem {
        anchors.fill: parent
        radius: Theme.radiusCard
        fill: Theme.colorAt(Theme.highlight, 13)
        fillEnd: Theme.mapping.surface(Theme.sectionSurface)
        gradient: SurfaceItem.Horizontal
        stroke: Theme.border
    }
    SurfaceItem {
        anchors.fill: parent
        radius: Theme.radiusCard
        stripes: Theme.colorAt(Theme.highlight, 9)
        enabled: false
    }

    Column {
        id: content
        x: Theme.spacingInset; y: Theme.spacingInset
        width: root.width - 2 * Theme.spacingInset
        spacing: Theme.spacingLarge

        Row {
            id: progress
            width: parent.width
            spacing: Theme.spacingLabel
            Accessible.ignored: true
            Repeater {
                model: Math.max(0, root.count)
                Rectangle {
                    required property int index
                    width: root.count > 0 ? (progress.width - 5 * (root.count - 1)) / root.count : 0
                    height: 4
                    radius: 2
                    color: Rules.flowSegmentColor(Theme.profile, index + 1, root.step)
                }
            }
        }

        Row {
            width: parent.width
            spacing: Theme.spacingLarge
            Rectangle {
                width: 44; height: 44
                radius: Theme.radiusControl
                color: Theme.colorAt(Theme.highlight, 17)
                SfIcon {
                    anchors.centerIn: parent
                    name: root.symbol
                    size: 23
                    color: Theme.highlight
                }
            }
            Column {
                width: parent.width - 56
                AppearanceText {
                    text: root.step + " / " + root.count
                    style: TS.sf(TS.Caption2, { weight: 700, color: Theme.highlight })
                    Accessible.ignored: true
                }
                AppearanceText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.title
                    style: TS.sf(TS.Title3, { weight: 900, color: Theme.textPrimary })
                    Accessible.role: Accessible.Heading
                }
                Item { width: 1; height: 3 }
                AppearanceText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: root.subtitle
                    style: TS.sf(TS.Footnote, { color: Theme.textMuted })
                }
            }
        }
    }
}
