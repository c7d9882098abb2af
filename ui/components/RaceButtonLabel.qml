import QtQuick
import Korvelin.Theme

// A RaceButton showing its `text`, or a symbol and the text; with `expand` the label
// stays on one line.
RaceButton {
    id: root

    property string symbol

    Accessible.name: text

    // Only the label that shows exists: the button centres what its content measures, and a
    // hidden label still counts there.
    Loader {
        sourceComponent: root.symbol === "" ? plainLabel : symbolLabel
    }
    Component {
        id: plainLabel
        AppearanceText {
            text: root.text
        }
    }
    Component {
        id: symbolLabel
        SLabel {
            text: root.text
            symbol: root.symbol
            maxLines: root.expand ? 1 : 0
        }
    }
}
