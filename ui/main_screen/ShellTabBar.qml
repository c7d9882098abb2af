import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components

// The tab bar of narrow windows: one button per route, of equal width.
Item {
    id: root

    property var routes: []
    property int selected
    readonly property color highlight: Theme.light ? Theme.lightHighlight : Theme.highlight
    readonly property color idle: Theme.light ? Theme.lightSubtitle : Theme.textMuted
    signal activated(int route)

    implicitHeight: row.implicitHeight

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.panelHighlight }
            GradientStop { position: 1; color: Theme.panel }
        }
    }

    Row {
        id: row
        width: root.width
        Repeater {
            model: root.routes
            delegate: T.AbstractButton {
                id: tab
                required property var modelData
                readonly property bool current: modelData.route === root.selected
                readonly property color tint: current ? root.highlight : root.idle
                width: row.width / Math.max(1, root.routes.length)
                implicitHeight: Math.max(51, topPadding + cell.height + 3 + caption.implicitHeight + bottomPadding)
                topPadding: 7
                bottomPadding: 7
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: current
                onClicked: root.activated(modelData.route)

                background: Rectangle {
                    visible: tab.current
                    x: (tab.width - width) / 2
                    width: 22
                    height: 2
                    radius: 1
                    color: root.highlight
                }
                contentItem: Item {
                    Rectangle {
                        id: cell
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 31
                        height: 23
                        radius: height / 2
                        color: tab.current ? Theme.colorAt(root.highlight, 14) : "transparent"
                        SfIcon {
                            anchors.centerIn: parent
                            name: tab.modelData.symbol
                            size: 17
                            weight: 600
                            color: tab.tint
                        }
                    }
                    SText {
                        id: caption
                        y: cell.height + 3
                        width: parent.width
                        text: tab.modelData.tabText
                        minScale: 0.8
                        label.horizontalAlignment: Text.AlignHCenter
                        style: TS.sfSize(Theme.light ? "black" : tab.tint, 12, { weight: 500 })
                    }
                }
            }
        }
    }
}
