import QtQuick
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// A car photo at 58 × 36, or the car symbol. Without bytes of its own it waits
// for `photoRequest` (a Promise of bytes); a new request starts a new wait.
Rectangle {
    id: root

    property var photo: undefined
    property var photoRequest: null
    property var awaited: undefined
    readonly property bool ownPhoto: !!photo && photo.byteLength > 0
    readonly property bool showsPicture: picture.hasImage

    implicitWidth: 58
    implicitHeight: 36
    radius: Theme.radiusInner
    color: Theme.mapping.surface(Theme.canvasBase)
    Accessible.ignored: true

    function follow() {
        awaited = undefined
        const request = photoRequest
        if (request && typeof request.then === "function")
            request.then(bytes => { if (request === root.photoRequest) root.awaited = bytes },
                         () => { if (request === root.photoRequest) root.awaited = undefined })
    }
    onPhotoRequestChanged: follow()
    Component.onCompleted: follow()

    PhotoThumbnail {
        id: picture
        anchors.fill: parent
        radius: Theme.radiusInner
        photo: (root.ownPhoto || !root.photoRequest ? root.photo : root.awaited) ?? new ArrayBuffer(0)
    }
    SfIcon {
        anchors.centerIn: parent
        visible: !picture.hasImage
        name: "car.side.fill"
        size: 19
        color: Theme.textMuted
    }
}
