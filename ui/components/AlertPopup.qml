import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core

// The centred alert card. Private to Dialogs: a button closes the route first,
// then runs its action.
T.Popup {
    id: popup

    property string title
    property string message
    property var actions: []     // [{ title, handler, destructive, cancel }]
    property bool confirm: false
    property var pending: null
    // The card keeps the profile it was opened with.
    property bool lightAtOpen: false
    readonly property var buttons: Rules.alertButtons(actions.map(a => ({ title: a.title, onPressed: a.handler ?? null,
                                                                          destructive: !!a.destructive, cancel: !!a.cancel })),
                                                      confirm)

    function finish(index) {
        const button = typeof index === "number" ? buttons.find(b => b.index === index && index >= 0) : undefined
        pending = button ? actions[button.index].handler ?? null : null
        Routes.remove(popup)
        close()
        if (pending)
            pending()
    }

    Component.onCompleted: lightAtOpen = Theme.light
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: 260
    implicitHeight: contentHeight + topPadding + bottomPadding
    modal: true
    focus: true
    leftPadding: Theme.spacingCard; rightPadding: Theme.spacingCard; topPadding: Theme.spacingSheet; bottomPadding: Theme.spacingCard
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    onAboutToHide: Routes.remove(popup)
    onClosed: destroy()

    T.Overlay.modal: Rectangle { color: Theme.alertScrim }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }

    background: Item {
        ShadowItem {
            x: -30; y: -20
            width: parent.width + 60; height: parent.height + 60
            radius: Theme.radiusSheet; blur: 30
            color: Theme.shadow
        }
        SurfaceItem {
            anchors.fill: parent
            radius: Theme.radiusSheet
            fill: popup.lightAtOpen ? Theme.lightSurface : Theme.darkCard
            stroke: popup.lightAtOpen ? Theme.lightBorder : Theme.darkStroke
        }
    }

    contentItem: Column {
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64; height: 64
            source: "qrc:/korvelin/assets/icon.png"
            sourceSize: Qt.size(128, 128)
            smooth: true
            Accessible.ignored: true
        }
        Item { width: 1; height: Theme.spacingLarge }
        AppearanceText {
            objectName: "alertTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: popup.title
            style: TS.sf(TS.Body, { weight: 700, color: Theme.textPrimary })
        }
        Item { width: 1; height: Theme.spacingSmall; visible: popup.message !== "" }
        AppearanceText {
            objectName: "alertMessage"
            visible: popup.message !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: popup.message
            style: TS.sf(TS.Callout, { color: Theme.textPrimary })
        }
        Item { width: 1; height: Theme.spacingCard }
        Repeater {
            model: popup.buttons
            Column {
                required property var modelData
                width: parent.width
                AlertButton {
                    objectName: "alertButton_" + modelData.title
                    width: parent.width
                    title: modelData.title
                    prominent: modelData.prominent
                    destructive: modelData.destructive
                    onActivated: popup.finish(modelData.index)
                }
                Item { width: 1; height: Theme.spacingMedium; visible: modelData.gapAfter }
            }
        }
    }
}
