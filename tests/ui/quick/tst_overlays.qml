import QtQuick
import QtTest
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Components.Core

TestCase {
    id: testCase
    name: "Overlays"
    width: 800
    height: 600
    when: windowShown
    visible: true

    property var log: []
    function note(entry) { log = log.concat([entry]) }

    Component { id: pickerComponent; SPicker { width: 240 } }
    Component {
        id: sheetContent
        SheetScaffold {
            title: "Neues Rennen"
            cancelTitle: "Abbrechen"
            confirmTitle: "Speichern"
            onCancelled: Routes.closeTop()
            onConfirmed: Routes.closeTop(42)
        }
    }

    Component {
        id: busySheetContent
        SheetScaffold {
            property bool dismissable: false
            title: "Neues Rennen"
            cancelTitle: "Abbrechen"
            onCancelled: Routes.closeTop()
        }
    }

    function init() { log = [] }
    function cleanup() {
        while (Routes.depth > 0)
            Routes.closeTop()
        tryCompare(Routes, "depth", 0)
        tryCompare(Dialogs, "showing", 0)
    }

    function test_pickerShowsAndChooses() {
        const options = [{ value: 1, title: "Eins" }, { value: 2, title: "Zwei", subtitle: "zweite" }, { value: 2, title: "Zwo" }]
        const picker = createTemporaryObject(pickerComponent, testCase, { options: options, selected: 2 })
        picker.activated.connect(note)
        compare(picker.shownText, "Zwei")
        compare(picker.currentIndex, 1)
        mouseClick(picker)
        compare(Routes.depth, 1)
        const menu = Routes.top
        compare(menu.actions.filter(a => a.selected).length, 2)
        const row = findChild(menu.contentItem, "menuRow0")
        verify(row)
        waitForRendering(row)
        mouseClick(row)
        tryCompare(testCase, "log", [1])
        compare(Routes.depth, 0)
    }

    function test_pickerTexts() {
        const none = createTemporaryObject(pickerComponent, testCase, { options: [] })
        none.activated.connect(note)
        compare(none.shownText, "Keine Auswahl verfügbar")
        verify(!none.enabled)
        mouseClick(none)
        compare(Routes.depth, 0)
        const unmatched = createTemporaryObject(pickerComponent, testCase, { y: 60, options: [{ value: 1, title: "Eins" }], selected: 5 })
        compare(unmatched.shownText, "Auswählen")
        const absent = createTemporaryObject(pickerComponent, testCase, { y: 120, options: [{ value: 1, title: "Eins" }, { value: null, title: "Ohne Auto" }] })
        compare(absent.shownText, "Ohne Auto")
    }

    function test_alertClosesBeforeItsActionRuns() {
        let depthInAction = -1
        let done = false
        Dialogs.showConfirmationDialog(testCase, [{ title: "Entfernen", destructive: true, handler: () => { depthInAction = Routes.depth } }],
                                       "Auto entfernen?").then(() => { done = true })
        compare(Routes.depth, 1)
        const alert = Routes.top
        compare(alert.buttons.map(b => b.title), ["Entfernen", "Abbrechen"])
        verify(!alert.buttons[0].prominent)
        verify(alert.buttons[0].destructive)
        const button = findChild(alert.contentItem, "alertButton_Entfernen")
        waitForRendering(button)
        mouseClick(button)
        compare(depthInAction, 0)
        tryVerify(() => done)
    }

    function test_cancelOnlyCloses() {
        let ran = false
        Dialogs.showConfirmationDialog(testCase, [{ title: "Link erstellen", handler: () => { ran = true } },
                                                  { title: "Zurück", cancel: true }], "Teilen")
        const alert = Routes.top
        compare(alert.buttons.map(b => b.title), ["Link erstellen", "Zurück"])
        verify(alert.buttons[0].prominent)
        const cancel = findChild(alert.contentItem, "alertButton_Zurück")
        waitForRendering(cancel)
        mouseClick(cancel)
        compare(Routes.depth, 0)
        verify(!ran)
    }

    function test_escapeDismissesAlert() {
        let done = false
        Dialogs.showSorellAlert(testCase, "Keine Verbindung", "Fehler").then(() => { done = true })
        compare(Routes.top.buttons.map(b => b.title), ["OK"])
        tryVerify(() => Routes.top.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => done)
        compare(Routes.depth, 0)
    }

    function test_alertSpacing_data() {
        return [
            { tag: "without message", message: "", gap: 16 },
            { tag: "with message", message: "Die Setups gehen verloren.", gap: 6 }
        ]
    }
    function test_alertSpacing(data) {
        Dialogs.showSorellAlert(testCase, data.message, "Gespeichert")
        const alert = Routes.top
        tryVerify(() => alert.opened)
        const title = findChild(alert.contentItem, "alertTitle")
        const next = data.message === "" ? findChild(alert.contentItem, "alertButton_OK")
                                         : findChild(alert.contentItem, "alertMessage")
        const nextY = next.mapToItem(alert.contentItem, 0, 0).y
        compare(nextY - (title.y + title.height), data.gap)
        compare(alert.width, 260)
    }

    function test_sheetCompletesWithItsValue() {
        let result = "pending"
        Dialogs.presentSheet(testCase, sheetContent, {}).then(value => { result = value })
        compare(Routes.depth, 1)
        const sheet = Routes.top
        compare(sheet.width, 520)
        compare(sheet.height, 560)
        compare(sheet.y, 0)
        compare(sheet.x, (800 - 520) / 2)
        const confirm = findChild(sheet.contentItem, "sheetConfirm")
        waitForRendering(confirm)
        mouseClick(confirm)
        tryCompare(testCase, "log", [])
        tryVerify(() => result === 42)
    }

    function test_dismissedSheetCompletesWithNothing() {
        let result = "pending"
        Dialogs.presentSheet(testCase, sheetContent, { fitContent: true }).then(value => { result = value })
        const sheet = Routes.top
        compare(sheet.height, 560) // a scaffold takes all the height it may
        tryVerify(() => sheet.opened)
        keyClick(Qt.Key_Escape)
        tryVerify(() => result === undefined)
    }

    // Content that is busy keeps its sheet against Escape and the scrim, and still closes
    // itself; once it may be dismissed again, Escape closes it.
    function test_busySheetStays() {
        let result = "pending"
        Dialogs.presentSheet(testCase, busySheetContent, {}).then(value => { result = value })
        const sheet = Routes.top
        tryVerify(() => sheet.opened)
        keyClick(Qt.Key_Escape)
        mouseClick(testCase, 5, 590)
        wait(50)
        compare(result, "pending")
        compare(Routes.depth, 1)
        sheet.contentItem.item.dismissable = true
        keyClick(Qt.Key_Escape)
        tryVerify(() => result === undefined)
    }

    function test_menuRunsNothingWhenItsAnchorIsGone() {
        const anchor = createTemporaryObject(pickerComponent, testCase, { options: [{ value: 1, title: "Eins" }] })
        anchor.activated.connect(note)
        mouseClick(anchor)
        const menu = Routes.top
        anchor.visible = false
        menu.finish(0)
        tryCompare(Routes, "depth", 0)
        wait(0)
        compare(log, [])
    }

    function test_emptyMenuOpensNothing() {
        let done = false
        Dialogs.showSorellMenu(testCase, [], "").then(() => { done = true })
        compare(Routes.depth, 0)
        tryVerify(() => done)
    }
}
