import QtQuick
import Korvelin.Theme
import Korvelin.Components
import Korvelin.App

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

    Component {
        id: loaderView
        Item {
            objectName: "gateLoader"
            SProgress { anchors.centerIn: parent }
        }
    }

    Component {
        id: loginView
        Item {
            objectName: "gateLogin"
            SText { anchors.centerIn: parent; text: "Anmelden" }
        }
    }

    Component {
        id: signedInView
        Item {
            objectName: "gateSignedIn"
            SText { anchors.centerIn: parent; text: "Korvelin" }
        }
    }
}
