import QtQuick
import Korvelin.Theme
import Korvelin.App
import Korvelin.AppUpdatePrompt
import Korvelin.AuthMethods
import Korvelin.LegalLinks
import Korvelin.MainScreen
import Korvelin.PitStopLoader
import Korvelin.WelcomeTour

// The app frame: the current profile's theme (the canvas follows a change over 200 ms)
// and the gate's content. What the gate shows is the root's decision; this file only
// switches views when the root says so.
Item {
    id: frame

    required property AppRoot root

    Binding {
        target: Theme
        property: "profile"
        value: frame.root.profile
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.canvas
        Behavior on color {
            ColorAnimation { duration: 200; easing.type: Easing.Linear }
        }
    }

    AppUpdatePrompt {
        anchors.fill: parent
        cloud: frame.root.cloud

        // Keyed by the root: another view or another account makes the content anew.
        Repeater {
            model: [frame.root.gateKey]
            delegate: Loader {
                required property string modelData
                width: frame.width
                height: frame.height
                sourceComponent: frame.root.gate === AppRoot.Loader ? loaderView
                    : frame.root.gate === AppRoot.Welcome ? signedInView : loginView
            }
        }
    }

    Component {
        id: loaderView
        PitStopLoader {}
    }

    Component {
        id: loginView
        LoginGate {
            cloud: frame.root.cloud
        }
    }

    Component {
        id: signedInView
        WelcomeTour {
            store: frame.root.store
            cloud: frame.root.cloud
            accountId: frame.root.accountId
            tourSession: frame.root.tourSession
            legalLinks: Component {
                LegalLinks {
                    cloud: frame.root.cloud
                }
            }
            content: Component {
                MainScreen {
                    store: frame.root.store
                    guest: frame.root.guest
                    cloud: frame.root.cloud
                    sharer: frame.root.sharer
                }
            }
        }
    }
}
