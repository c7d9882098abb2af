import QtQuick
import Korvelin.Theme

// A RaceButton showing its `text`, or a symbol and the text; with `expand` the label
// stays on one line.
RaceButton {
    id: root

    property string symbol

    Accessible.name: text

    // Only the label that shows takes room: the button centres what its content measures.
    AppearanceText {
        visible: root.symbol === ""
        width: visible ? implicitWidth : 0
        height: visible ? implicitHeight : 0
        text: root.text
    }
    SLabel {
        visible: root.symbol !== ""
        width: visible ? implicitWidth : 0
        height: visible ? implicitHeight : 0
        text: root.text
        symbol: root.symbol
        maxLines: root.expand ? 1 : 0
    }
}
