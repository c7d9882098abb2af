import QtQuick
import Korvelin.Theme

// Text-only action in lime, or red when destructive.
PlainButton {
    property bool destructive: false

    pressedOpacity: 0.6
    palette.windowText: destructive ? Theme.destructive : Theme.action
    Accessible.role: Accessible.Button
}
