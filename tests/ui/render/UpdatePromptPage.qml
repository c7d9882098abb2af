import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.AppUpdatePrompt

// The update prompt around a stand-in home page on the app's canvas.
Rectangle {
    id: root

    required property Cloud cloud
    property int profile: Theme.Korvelin
    readonly property AppUpdatePromptModel prompt: wrapper.model

    // Something over the home page, as a screen's own alert would be.
    function coverHome() { Dialogs.showSorellAlert(root, "Ein anderer Dialog", "Hinweis") }

    width: 640; height: 480
    color: Theme.canvas
    palette.windowText: Theme.canvasText
    Binding { target: Theme; property: "profile"; value: root.profile }

    AppUpdatePrompt {
        id: wrapper
        anchors.fill: parent
        cloud: root.cloud

        PageTitle {
            x: 24; y: 24
            width: parent.width - 48
            title: "Start"
            symbol: "house.fill"
        }
    }
}
