import QtQuick
import Korvelin.Theme
import Korvelin.Components

// The column titles over the rows of the projection layout, on the rows' grid: the same
// side margins, gaps and cell widths.
Item {
    id: root

    // The board's scale.
    property real s: 1
    readonly property real fixedWidth: 46 + (127 + 60 + 104 + 104) * s + 34 + 6 * 10

    implicitHeight: title.implicitHeight

    // A title wider than its column is set smaller so that it fits whole (fonts come in
    // whole pixels, so the size is rounded down).
    component Cell: SText {
        id: cell
        property int alignment: Text.AlignHCenter
        // The column's width; the fit reads it rather than the item's own width, which
        // the text's size would otherwise feed back into.
        property real cellWidth: 0
        width: cellWidth
        readonly property real fullSize: 13 * root.s
        readonly property var options: ({ monospaced: true, weight: 700 })
        readonly property real fitScale: Math.min(1, (cellWidth - 1) / Math.max(1, metrics.advanceWidth))
        style: TS.sfSize(Theme.textMuted, (fitScale < 1 ? Math.floor(fullSize * Math.max(0.5, fitScale)) : fullSize), options)
        label.horizontalAlignment: alignment
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        TextMetrics {
            id: metrics
            text: cell.text
            font: TS.sfSize(Theme.textMuted, cell.fullSize, cell.options).font
        }
    }

    Row {
        id: cells
        x: 10
        width: root.width - 20
        spacing: 10

        Cell { cellWidth: 46; text: "POS" }
        Cell {
            id: title
            cellWidth: Math.max(0, root.width - 20 - root.fixedWidth)
            text: "FAHRER / FAHRZEUG"
            alignment: Text.AlignLeft
        }
        Cell { cellWidth: 127 * root.s; text: "TANK" }
        Cell { cellWidth: 60 * root.s; text: "RUNDEN" }
        Cell { cellWidth: 104 * root.s; text: "ZEITEN"; alignment: Text.AlignRight }
        Cell { cellWidth: 104 * root.s; text: "TEMPO"; alignment: Text.AlignRight }
        Cell { cellWidth: 34; text: "REG" }
    }
}
