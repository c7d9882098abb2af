import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core

// A 1 px hairline, horizontal unless `vertical`.
Rectangle {
    property var tint: undefined
    property bool vertical: false

    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1
    color: Rules.dividerColor(Theme.profile, tint)
}
