import QtQuick
import QtTest
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Components.Core

TestCase {
    id: testCase
    name: "Pickers"
    width: 600
    height: 400
    when: windowShown
    visible: true

    property var iconBytes: null
    property var opened: []

    Component { id: thumbnailComponent; CarChoiceThumbnail {} }
    Component {
        id: menuComponent
        SMenu {
            AppearanceText { text: "…" }
        }
    }
    Component {
        id: contextComponent
        SContextMenu {
            Rectangle { width: 100; height: 40; color: "gray" }
        }
    }

    function initTestCase() {
        const request = new XMLHttpRequest()
        request.open("GET", "qrc:/korvelin/assets/icon.png")
        request.responseType = "arraybuffer"
        request.onreadystatechange = () => {
            if (request.readyState === XMLHttpRequest.DONE)
                iconBytes = request.response
        }
        request.send()
        tryVerify(() => iconBytes !== null && iconBytes.byteLength > 0)
    }

    function cleanup() {
        while (Routes.depth > 0)
            Routes.closeTop()
        tryCompare(Dialogs, "showing", 0)
    }

    // A Promise keeps its identity only when assigned directly (createObject's
    // initial properties convert it).
    function thumbnailWaitingFor(request, properties) {
        const thumbnail = createTemporaryObject(thumbnailComponent, testCase, properties ?? {})
        thumbnail.photoRequest = request
        return thumbnail
    }

    function pending() {
        let settle
        const promise = new Promise(resolve => { settle = resolve })
        promise.settle = settle
        return promise
    }

    function test_thumbnailShowsThePhoto() {
        const thumbnail = createTemporaryObject(thumbnailComponent, testCase, { photo: iconBytes })
        tryVerify(() => thumbnail.showsPicture)
    }

    function test_thumbnailWaitsForItsRequest() {
        const request = pending()
        const thumbnail = thumbnailWaitingFor(request)
        verify(!thumbnail.showsPicture)
        request.settle(iconBytes)
        tryVerify(() => thumbnail.showsPicture)
    }

    function test_requestWithoutBytesKeepsTheSymbol() {
        const request = pending()
        const thumbnail = thumbnailWaitingFor(request)
        request.settle(undefined)
        wait(0)
        verify(!thumbnail.showsPicture)
    }

    function test_ownBytesIgnoreTheRequest() {
        const request = pending()
        const thumbnail = thumbnailWaitingFor(request, { photo: new ArrayBuffer(12) })
        request.settle(iconBytes)
        wait(0)
        compare(thumbnail.children[0].photo.byteLength, 12)
        tryVerify(() => !thumbnail.children[0].decoding)
        verify(!thumbnail.showsPicture) // twelve zero bytes are no picture
    }

    function test_staleRequestIsDropped() {
        const first = pending()
        const thumbnail = thumbnailWaitingFor(first)
        thumbnail.photoRequest = pending()
        first.settle(iconBytes)
        wait(0)
        verify(thumbnail.awaited === undefined)
    }

    function test_disabledMenuIgnoresPresses() {
        let built = 0
        const menu = createTemporaryObject(menuComponent, testCase, {
            actions: () => { built += 1; return [{ title: "Löschen", destructive: true, handler: () => {} }] } })
        verify(menu.width >= 40 && menu.height >= 40)
        mouseClick(menu)
        compare(built, 1)
        compare(Routes.depth, 1)
        cleanup()
        menu.enabled = false
        mouseClick(menu)
        compare(built, 1)
        compare(Routes.depth, 0)
    }

    function test_emptyContextMenuOpensNothing() {
        let built = 0
        const area = createTemporaryObject(contextComponent, testCase, { actions: () => { built += 1; return [] } })
        mouseClick(area, 10, 10, Qt.RightButton)
        compare(built, 1)
        compare(Routes.depth, 0)
        area.actions = () => [{ title: "Umbenennen", handler: () => {} }]
        mouseClick(area, 10, 10, Qt.RightButton)
        compare(Routes.depth, 1)
        compare(Routes.top.anchorItem, area)
    }
}
