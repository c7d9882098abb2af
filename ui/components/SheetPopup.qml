import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core

// A sheet hanging from the window's top edge, centred. Private to Dialogs; the
// content closes it with Routes.closeTop(value); `result` holds that value once
// `closed` is emitted.
T.Popup {
    id: popup

    property Component builder: null
    property var options: ({})
    property var result: undefined
    // The frame keeps the colours of the profile it was opened with.
    property color frameFill: "transparent"
    property color frameStroke: "transparent"
    readonly property size sheet: Rules.sheetSize(Qt.size(parent ? parent.width : 0, parent ? parent.height : 0),
                                                  options, loader.item ? loader.item.implicitHeight : 0)

    function finish(value) {
        result = value
        Routes.remove(popup)
        close()
    }

    Component.onCompleted: {
        frameFill = Theme.canvas
        frameStroke = Theme.light ? Theme.lightBorder : Theme.darkStroke
    }
    x: parent ? (parent.width - width) / 2 : 0
    y: 0
    width: sheet.width
    height: sheet.height
    modal: true
    focus: true
    padding: 0
    // Content that must not be dismissed right now (say, while it saves) sets
    // `dismissable` to false; it still closes itself.
    closePolicy: loader.item && loader.item.dismissable === false ? T.Popup.NoAutoClose
                                                                  : T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    onAboutToHide: Routes.remove(popup)
    onClosed: destroy()

    T.Overlay.modal: Rectangle { color: Theme.sheetScrim }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }

    background: Item {
        ShadowItem {
            x: -30; y: -18
            width: parent.width + 60; height: parent.height + 60
            radius: Theme.radiusSheet; blur: 30
            color: Theme.shadow
        }
        SurfaceItem {
            anchors.fill: parent
            radius: Theme.radiusSheet
            fill: popup.frameFill
        }
    }
    contentItem: Loader {
        id: loader
        sourceComponent: popup.builder
    }
    // The stroke lies over the content's edge.
    SurfaceItem {
        parent: popup.contentItem ? popup.contentItem.parent : null
        anchors.fill: parent
        z: 10
        radius: Theme.radiusSheet
        stroke: popup.frameStroke
        enabled: false
    }
}
