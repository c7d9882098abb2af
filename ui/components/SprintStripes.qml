import QtQuick
import Korvelin.Components.Core

// Six leaning stripes filling the parent; takes no input.
SurfaceItem {
    property color color: "#4DE6FF"

    anchors.fill: parent
    stripes: color
    enabled: false
}
