import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core

// The standard sheet layout: title bar, content, optional footer and a right-aligned
// action bar. The buttons emit `cancelled` and `confirmed`; they do not close the sheet.
Item {
    id: root

    signal cancelled()
    signal confirmed()

    property string title
    default property alias content: body.data
    property string cancelTitle
    property bool cancelEnabled: true
    property string confirmTitle
    property bool confirmEnabled: true
    property Component footer: null
    property color background: Theme.canvasBase

    // The content takes all remaining height, so a fitted sheet grows to its limit.
    implicitHeight: Number.MAX_SAFE_INTEGER
    implicitWidth: 310

    // The sheet's corners are 12; bars and background round their own outer
    // corners because a rounded clip needs a shader.
    SurfaceItem {
        anchors.fill: parent
        radius: Theme.radiusSheet
        fill: Rules.sheetBackground(Theme.profile, root.background)
    }
    SurfaceItem {
        id: titleBar
        width: parent.width
        height: titleText.implicitHeight + 26
        radius: Theme.radiusSheet
        fill: Theme.panel
        Rectangle { y: 12; width: parent.width; height: parent.height - 12; color: Theme.panel }
        AppearanceText {
            id: titleText
            x: Theme.spacingSheet; y: 13
            width: parent.width - 2 * Theme.spacingSheet
            text: root.title
            elide: Text.ElideRight
            style: TS.sf(TS.Title2, { weight: 800, color: Theme.textPrimary })
            Accessible.role: Accessible.Heading
        }
    }
    SDivider {
        id: topDivider
        anchors.top: titleBar.bottom
        width: parent.width
        tint: Theme.hairline
    }
    Item {
        id: body
        anchors.top: topDivider.bottom
        anchors.bottom: footerLoader.top
        width: parent.width
        clip: true
    }
    Loader {
        id: footerLoader
        anchors.bottom: bottomDivider.top
        width: parent.width
        height: item ? item.implicitHeight : 0
        sourceComponent: root.footer
    }
    SDivider {
        id: bottomDivider
        anchors.bottom: actionBar.top
        width: parent.width
        tint: Theme.hairline
    }
    SurfaceItem {
        id: actionBar
        anchors.bottom: parent.bottom
        width: parent.width
        height: buttons.implicitHeight + 28
        radius: Theme.radiusSheet
        fill: Theme.panel
        Rectangle { width: parent.width; height: parent.height - 12; color: Theme.panel }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingSheet
            y: 12
            spacing: Theme.spacingLarge
            MacButton {
                objectName: "sheetCancel"
                title: root.cancelTitle
                enabled: root.cancelEnabled
                onActivated: root.cancelled()
            }
            MacButton {
                objectName: "sheetConfirm"
                visible: root.confirmTitle !== ""
                title: root.confirmTitle
                prominent: true
                enabled: root.confirmEnabled
                onActivated: root.confirmed()
            }
        }
    }
}
