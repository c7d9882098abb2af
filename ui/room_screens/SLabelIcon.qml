import QtQuick
import Korvelin.Theme
import Korvelin.Symbols

// A symbol in the look of the text around it: the text style it is given (size, weight
// and colour), else 15 px at regular weight in the ambient text colour.
SfIcon {
    property string symbol
    property var style: undefined

    name: symbol
    size: style ? style.size : 15
    weight: style ? style.weight : 400
    color: style && style.hasColor ? style.color : undefined
}
