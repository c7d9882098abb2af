import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.AppUpdatePrompt

// The modal update dialog. `finished(open)` once it is closed: true only from
// "Downloads öffnen"; a tap outside or Escape counts as not now.
T.Popup {
    id: popup

    signal finished(bool open)
    property bool answered: false

    function finish(open) {
        if (answered)
            return
        answered = true
        Routes.remove(popup)
        close()
        finished(open)
    }

    width: Math.min(420, (parent ? parent.width : 420) - 40)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(20, (parent.height - height) / 2) : 0
    implicitHeight: contentItem.implicitHeight
    padding: 0
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

    onAboutToHide: finish(false)
    onClosed: destroy()

    T.Overlay.modal: Rectangle { color: Theme.alertScrim }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }

    contentItem: Panel {
        ColumnLayout {
            width: parent.width
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                RoundedImage {
                    width: 48; height: 48
                    Layout.preferredWidth: 48; Layout.preferredHeight: 48
                    source: ":/korvelin/assets/icon.png"
                    radius: 12
                    Accessible.ignored: true
                }
                AppearanceText {
                    objectName: "updateTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Update verfügbar"
                    style: TS.sf(TS.Title2, { weight: 700, color: "#EAF1F8" })
                }
            }
            AppearanceText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Für Korvelin ist eine neue Version verfügbar. Du kannst die App über die Download-Seite aktualisieren."
                style: TS.sf(TS.Body, { color: "#B5C4D4" })
            }
            RaceButtonLabel {
                objectName: "openDownloads"
                Layout.fillWidth: true
                prominent: true
                text: "Downloads öffnen"
                onActivated: popup.finish(true)
            }
            RaceButtonLabel {
                objectName: "later"
                Layout.fillWidth: true
                text: "Später aktualisieren"
                onActivated: popup.finish(false)
            }
        }
    }
}
