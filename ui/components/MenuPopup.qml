import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// The pop-up list of a menu, placed under its anchor. Private to Dialogs.
T.Popup {
    id: popup

    property Item anchorItem: null
    property var actions: []    // [{ title, handler, destructive, selected, symbol, subtitle, colour, thumbnail }]
    property string title
    // Once: the chosen index, or -1 after the route has closed without a choice.
    signal finished(int index)
    property bool reported: false

    readonly property bool anyThumbnail: actions.some(a => !!a.thumbnail)
    readonly property bool anySymbol: actions.some(a => !!a.symbol)
    readonly property bool anySelected: actions.some(a => !!a.selected)
    readonly property real leading: Rules.menuLeadingColumn(anyThumbnail, anySymbol)
    readonly property real titleHeight: title !== "" ? 41 : 0
    // Measured once when the menu opens; the rows are built then too.
    property real natural: 0
    readonly property rect place: {
        if (!parent || !anchorItem)
            return Qt.rect(0, 0, 0, 0)
        const a = anchorItem.mapToItem(parent, 0, 0, anchorItem.width, anchorItem.height)
        return Rules.menuRect(a, Qt.size(parent.width, parent.height), natural, titleHeight + 16 + rowsHeight())
    }

    function naturalWidth() {
        let widest = 0
        for (const action of actions) {
            titleMetrics.text = action.title
            subtitleMetrics.text = action.subtitle ?? ""
            widest = Math.max(widest, titleMetrics.advanceWidth, subtitleMetrics.advanceWidth)
        }
        const columns = (leading > 0 ? leading + 10 : 0) + (anySelected ? 28 : 0)
        return 12 + 22 + columns + widest
    }

    // A row is 42 high, or its two text lines and padding when taller.
    function rowsHeight() {
        const titleLine = TS.sf(TS.Body).lineHeight
        const subtitleLine = TS.sf(TS.Footnote).lineHeight
        return actions.reduce((sum, a) => sum + Math.max(42, 16 + titleLine + (a.subtitle ? subtitleLine : 0)), 0)
    }

    // A choice leaves the route registry first and is then reported in the same
    // step; a dismissal is reported once the menu has closed.
    function finish(index) {
        Routes.remove(popup)
        close()
        report(typeof index === "number" ? index : -1)
    }
    function report(index) {
        if (reported)
            return
        reported = true
        finished(index)
    }

    Component.onCompleted: natural = naturalWidth()
    x: place.x
    y: place.y
    width: place.width
    height: place.height
    modal: true
    dim: false
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    onAboutToHide: Routes.remove(popup)
    onClosed: {
        report(-1)
        destroy()
    }

    TextMetrics { id: titleMetrics; font: TS.sf(TS.Body, { weight: 500 }).font }
    TextMetrics { id: subtitleMetrics; font: TS.sf(TS.Footnote).font }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }

    background: SurfaceItem {
        radius: Theme.radiusCard
        fill: Theme.mapping.surface(Theme.menuSurface)
        stroke: Theme.border
    }

    contentItem: Column {
        Item {
            visible: popup.title !== ""
            width: parent.width
            height: 40
            AppearanceText {
                x: 18
                anchors.verticalCenter: parent.verticalCenter
                text: popup.title
                style: TS.sf(TS.Footnote, { weight: 700, color: Theme.highlight })
                Accessible.role: Accessible.Heading
            }
        }
        SDivider {
            visible: popup.title !== ""
            width: parent.width
            tint: Theme.hairline
        }
        ListView {
            id: list
            width: parent.width
            height: popup.height - popup.titleHeight
            topMargin: Theme.spacingMedium
            bottomMargin: Theme.spacingMedium
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: popup.actions
            delegate: PlainButton {
                id: row
                required property var modelData
                required property int index
                objectName: "menuRow" + index
                width: list.width
                height: Math.max(42, box.implicitHeight)
                pressedOpacity: 0.75
                onActivated: popup.finish(row.index)
                Accessible.role: Accessible.MenuItem
                Accessible.name: modelData.title
                Accessible.selected: !!modelData.selected

                Item {
                    width: row.width
                    height: row.height
                    Rectangle {
                        id: box
                        x: 6
                        width: parent.width - 12
                        height: parent.height
                        implicitHeight: line.implicitHeight + 16
                        radius: Theme.radiusRow
                        color: row.modelData.selected ? Theme.colorAt(Theme.panelAccent, 13) : "transparent"
                        border.width: row.modelData.selected && Theme.light ? 1 : 0
                        border.color: Theme.lightBorder
                        Row {
                            id: line
                            x: 11
                            width: parent.width - 22
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: Theme.spacingRow
                            Item {
                                visible: popup.leading > 0
                                width: popup.leading
                                height: Math.max(lead.height, 17)
                                anchors.verticalCenter: parent.verticalCenter
                                SfIcon {
                                    id: lead
                                    anchors.centerIn: parent
                                    visible: !row.modelData.thumbnail && !!row.modelData.symbol
                                    name: row.modelData.symbol ?? ""
                                    size: 17
                                    color: row.modelData.colour ?? (row.modelData.destructive ? Theme.destructive : Theme.textMuted)
                                }
                                CarChoiceThumbnail {
                                    visible: !!row.modelData.thumbnail
                                    anchors.centerIn: parent
                                    photo: row.modelData.thumbnail ? row.modelData.thumbnail.photo : undefined
                                    photoRequest: row.modelData.thumbnail ? row.modelData.thumbnail.photoRequest : null
                                }
                            }
                            ChoiceText {
                                width: line.width - (popup.leading > 0 ? popup.leading + 10 : 0) - (popup.anySelected ? 28 : 0)
                                anchors.verticalCenter: parent.verticalCenter
                                title: row.modelData.title
                                subtitle: row.modelData.subtitle ?? ""
                                color: row.modelData.destructive ? Theme.destructive : Theme.textPrimary
                            }
                            Item {
                                visible: popup.anySelected
                                width: 18
                                height: 18
                                anchors.verticalCenter: parent.verticalCenter
                                SfIcon {
                                    anchors.centerIn: parent
                                    visible: !!row.modelData.selected
                                    name: "checkmark"
                                    size: 15
                                    weight: 600
                                    color: Theme.action
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
