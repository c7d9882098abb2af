import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// The current choice as a framed button; pressing it opens the menu of options
// with every matching option marked; a choice emits `activated` with its value.
T.AbstractButton {
    id: root

    property string title
    property var selected: undefined
    property var options: []     // [{ value, title, subtitle, colour, symbol, thumbnail }]
    signal activated(var value)
    property bool borderless: false
    readonly property int currentIndex: Rules.currentOption(options, selected)
    readonly property var current: currentIndex >= 0 ? options[currentIndex] : null
    readonly property string shownText: Rules.pickerShownText(options.length, current ? current.title : null)
    readonly property bool hasOptions: options.length > 0

    function openMenu() {
        const actions = options.map(option => ({
            title: option.title, subtitle: option.subtitle, symbol: option.symbol, colour: option.colour,
            thumbnail: option.thumbnail, selected: Rules.sameValue(option.value, selected), destructive: false,
            handler: () => root.activated(option.value)
        }))
        return Dialogs.showSorellMenu(root, actions, title)
    }

    enabled: hasOptions
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    leftPadding: borderless ? 4 : 12
    rightPadding: leftPadding
    topPadding: Theme.spacingMedium
    bottomPadding: Theme.spacingMedium
    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(42, row.implicitHeight + topPadding + bottomPadding)
    Accessible.role: Accessible.Button
    Accessible.name: shownText

    onClicked: openMenu()
    Keys.onReturnPressed: openMenu()

    background: Rectangle {
        radius: Theme.radiusControl
        color: root.borderless ? "transparent" : Theme.mapping.surface(Theme.fieldSurface)
        border.width: root.borderless ? 0 : 1
        border.color: Theme.border
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusControl
            color: Theme.colorAt(Theme.action, root.pressed || root.visualFocus ? 10 : 8)
            visible: root.pressed || root.visualFocus || root.hovered
        }
    }

    contentItem: Item {
        Row {
            id: row
            width: parent.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Item {
                id: leadingView
                visible: !!root.current && (!!root.current.thumbnail || !!root.current.symbol)
                width: visible ? leadingContent.width + 10 : 0
                height: leadingContent.height
                anchors.verticalCenter: parent.verticalCenter
                Item {
                    id: leadingContent
                    width: thumb.visible ? thumb.width : icon.width
                    height: thumb.visible ? thumb.height : icon.height
                    CarChoiceThumbnail {
                        id: thumb
                        visible: !!root.current && !!root.current.thumbnail
                        photo: visible ? root.current.thumbnail.photo : undefined
                        photoRequest: visible ? root.current.thumbnail.photoRequest ?? null : null
                    }
                    SfIcon {
                        id: icon
                        visible: !thumb.visible
                        name: root.current && root.current.symbol ? root.current.symbol : ""
                        size: 17
                        color: root.current && root.current.colour ? root.current.colour : Theme.textMuted
                    }
                }
            }
            Column {
                width: row.width - leadingView.width - Theme.spacingLarge - chevron.width
                anchors.verticalCenter: parent.verticalCenter
                AppearanceText {
                    visible: root.title !== ""
                    text: root.title
                    style: TS.sf(TS.Footnote, { color: Theme.textMuted })
                }
                ChoiceText {
                    objectName: "pickerText"
                    width: parent.width
                    title: root.shownText
                    subtitle: root.current && root.current.subtitle ? root.current.subtitle : ""
                    color: root.hasOptions ? Theme.textPrimary : Theme.textMuted
                }
            }
            Item { width: Theme.spacingLarge; height: 1 }
            SfIcon {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                size: 14
                weight: 600
                color: root.hasOptions ? Theme.action : Theme.textMuted
            }
        }
    }
}
