import QtQuick
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.NewRaceScreen

// The catalogue picture of a car in the box its caller sizes, fitted whole and centred.
// The symbol stands in while the picture arrives, when it fails and without an address;
// only web addresses are loaded, never a local file or resource.
Item {
    id: root

    // The picture's address (url or text), or none.
    property var image: undefined
    property string placeholder: "car.side"
    // The symbol's colour; none for the ambient text colour.
    property var color: undefined
    readonly property url source: CatalogueImage.loadable(root.image)
    readonly property bool showsPicture: picture.status === Image.Ready

    implicitWidth: 54
    implicitHeight: 32
    Accessible.ignored: true

    Image {
        id: picture
        objectName: "picture"
        anchors.fill: parent
        visible: root.showsPicture
        source: root.source
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        // Decoded at the box's size, not the picture's.
        sourceSize: Qt.size(Math.ceil(root.width * Screen.devicePixelRatio),
                            Math.ceil(root.height * Screen.devicePixelRatio))
        smooth: true
    }
    SfIcon {
        anchors.centerIn: parent
        visible: !root.showsPicture
        name: root.placeholder
        size: 15
        weight: 400
        color: root.color
    }
}
