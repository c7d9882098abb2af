import QtQuick
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.AppUpdatePrompt

// Wraps the home page and shows it unchanged; after the first frame it checks once
// for a newer build and offers the download page while the home page is on top.
Item {
    id: root

    required property Cloud cloud
    default property alias content: holder.data
    readonly property alias model: prompt

    Item {
        id: holder
        anchors.fill: parent
    }

    AppUpdatePromptModel {
        id: prompt
        cloud: root.cloud
        homeOnTop: Routes.depth === 0
        onUpdateOffered: {
            const dialog = Dialogs.open(updateDialog, root, {}, route => route.finished.connect(open => prompt.answer(open)))
            if (!dialog)
                prompt.answer(false)
        }
        onAlertRequested: (title, message) => Dialogs.showSorellAlert(root, message, title)
    }

    Component {
        id: updateDialog
        UpdateDialog {}
    }

    Connections {
        target: root.Window.window
        enabled: prompt.outcome === AppUpdatePromptModel.NotStarted
        function onFrameSwapped() { prompt.start() }
    }
}
