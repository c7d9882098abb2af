import QtQuick
import Korvelin.Components.Core
import Korvelin.Theme

// Six leaning stripes filling the parent; takes no input.
SurfaceItem {
    property color color: Theme.highlight

    anchors.fill: parent
    stripes: color
    enabled: false
}
