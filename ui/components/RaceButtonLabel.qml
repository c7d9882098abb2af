import QtQuick
import Korvelin.Theme

// A RaceButton showing its `text`, or a symbol and the text; with `expand` the label
// stays on one line.
RaceButton {
    id: root

    property string symbol

    Accessible.name: text

    AppearanceText {
        visible: root.symbol === ""
        text: root.text
    }
    SLabel {
        visible: root.symbol !== ""
        text: root.text
        symbol: root.symbol
        maxLines: root.expand ? 1 : 0
    }
}
