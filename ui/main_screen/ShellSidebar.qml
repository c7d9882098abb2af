import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components

// The sidebar: 64 wide, widened to its target while the pointer is over it; its
// contents keep a fixed width and are clipped by the animated box.
Item {
    id: root

    property var routes: []
    property int selected
    property real targetWidth: 64
    readonly property bool hovered: hover.hovered
    readonly property color highlight: Theme.light ? Theme.lightHighlight : Theme.highlight
    readonly property color primary: Theme.light ? Theme.lightTitle : Theme.textPrimary
    signal activated(int route)

    width: targetWidth
    clip: true
    Behavior on width {
        NumberAnimation { duration: Motion.duration(220); easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
    }

    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.panelHighlight }
            GradientStop { position: 1; color: Theme.canvas }
        }
    }

    // The box's inner margins clip the contents too.
    Item {
        x: 9
        y: 17
        width: Math.max(0, root.width - 18)
        height: Math.max(0, root.height - 34)
        clip: true

        Column {
            width: 180

            Item {
                width: 180
                height: 36
                SfIcon {
                    x: (46 - width) / 2
                    anchors.verticalCenter: parent.verticalCenter
                    name: "flag.checkered.2.crossed"
                    size: 15
                    color: Theme.highlight
                }
                SText {
                    visible: root.hovered
                    x: 46
                    width: parent.width - x
                    anchors.verticalCenter: parent.verticalCenter
                    text: "KORVELIN"
                    minScale: 0.65
                    style: TS.sf(TS.Title3, { monospaced: true, weight: 900, tracking: 1.3 })
                }
            }
            Item { width: 1; height: 26 }
            Repeater {
                model: root.routes
                delegate: Item {
                    id: slot
                    required property var modelData
                    readonly property bool selected: modelData.route === root.selected
                    width: 180
                    height: 46 + 9

                    T.AbstractButton {
                        width: 180
                        height: 46
                        focusPolicy: Qt.NoFocus
                        Accessible.role: Accessible.Button
                        Accessible.name: slot.modelData.label
                        Accessible.checkable: true
                        Accessible.checked: slot.selected
                        onClicked: root.activated(slot.modelData.route)

                        background: Rectangle {
                            radius: 7
                            color: slot.selected ? Theme.colorAt(root.highlight, 10) : "transparent"
                            Rectangle {
                                visible: slot.selected
                                y: 7
                                width: 3
                                height: parent.height - 14
                                radius: 1.5
                                color: root.highlight
                            }
                        }
                        contentItem: Item {
                            SfIcon {
                                x: (46 - width) / 2
                                anchors.verticalCenter: parent.verticalCenter
                                name: slot.modelData.symbol
                                size: TS.styleSize(TS.Subheadline)
                                weight: 600
                                color: slot.selected ? root.highlight : root.primary
                            }
                            SText {
                                visible: root.hovered
                                x: 46
                                width: parent.width - x - 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: slot.modelData.label
                                style: TS.sf(TS.Subheadline, {
                                    weight: 600,
                                    color: Theme.light ? "black" : slot.selected ? root.highlight : root.primary
                                })
                            }
                        }
                    }
                }
            }
        }
    }
}
