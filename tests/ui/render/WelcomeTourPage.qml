import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.WelcomeTour

// The welcome tour on the app's canvas, as the gate shows it, with stand-ins for the
// signed-in content and the legal links.
Rectangle {
    id: root

    required property RaceStore store
    required property Cloud cloud
    required property string accountId
    readonly property WelcomeTourModel tour: welcome.model

    color: Theme.canvas
    palette.windowText: Theme.canvasText

    WelcomeTour {
        id: welcome
        anchors.fill: parent
        store: root.store
        cloud: root.cloud
        accountId: root.accountId
        content: Component {
            Item { objectName: "signedInContent" }
        }
        legalLinks: Component {
            Row {
                spacing: 10
                RaceButtonLabel { text: "Datenschutz" }
                RaceButtonLabel { text: "Impressum" }
            }
        }
    }
}
