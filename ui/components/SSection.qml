import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme

// A titled rounded box of rows separated by inset dividers; 14 px below.
Column {
    id: root

    property string title
    default property list<Item> rows

    bottomPadding: Theme.spacingInset

    AppearanceText {
        visible: root.title !== ""
        leftPadding: Theme.spacingRow; rightPadding: Theme.spacingCard; bottomPadding: Theme.spacingSmall
        text: root.title
        style: TS.sf(TS.Body, { weight: 700, color: Theme.highlight })
    }
    // A normal border: the rows sit 1 px inside it.
    Rectangle {
        width: root.width
        height: box.implicitHeight + 2
        radius: Theme.radiusSheet
        color: Theme.mapping.surface(Theme.sectionSurface)
        border.width: 1
        border.color: Theme.border

        Column {
            id: box
            x: 1; y: 1
            width: parent.width - 2
            Repeater {
                model: root.rows.length
                Item {
                    id: cellFrame
                    required property int index
                    readonly property Item row: root.rows[index]
                    width: box.width
                    height: cell.height + (index > 0 ? 1 : 0)

                    SDivider {
                        visible: cellFrame.index > 0
                        x: Theme.spacingRow
                        width: parent.width - 2 * Theme.spacingRow
                        tint: Theme.hairline
                    }
                    T.Control {
                        id: cell
                        y: cellFrame.index > 0 ? 1 : 0
                        width: parent.width
                        height: Math.max(30, (cellFrame.row ? cellFrame.row.implicitHeight : 0) + 12)
                        palette.windowText: Theme.canvasText
                        font: TS.sf(TS.Body).font
                    }
                    Component.onCompleted: {
                        row.parent = cell
                        row.x = Theme.spacingRow
                        row.width = Qt.binding(() => cell.width - 2 * Theme.spacingRow)
                        row.anchors.verticalCenter = cell.verticalCenter
                    }
                }
            }
        }
    }
}
