import QtQuick
import QtTest
import Korvelin.Theme
import Korvelin.Components

TestCase {
    id: testCase
    name: "Buttons"
    width: 400
    height: 300
    when: windowShown
    visible: true

    property int presses: 0
    function press() { presses += 1 }

    Component {
        id: plainComponent
        PlainButton {
            pressedOpacity: 0.6
            onActivated: testCase.press()
            Rectangle { width: 120; height: 40; color: "#1D2630" }
        }
    }
    Component {
        id: raceComponent
        RaceButton {
            onActivated: testCase.press()
            AppearanceText { text: "Start" }
        }
    }

    Component { id: labelButtonComponent; RaceButtonLabel { text: "Start"; onActivated: testCase.press() } }

    function test_labelButton() {
        // One label at a time, and the button measures only it.
        const plain = createTemporaryObject(labelButtonComponent, testCase)
        const text = plain.contentItem.children[0].children[0].item
        compare(text.text, "Start")
        verify(text.symbol === undefined)
        compare(plain.implicitWidth, text.implicitWidth + plain.leftPadding + plain.rightPadding)
        const symbol = createTemporaryObject(labelButtonComponent, testCase, { y: 60, symbol: "play.fill", expand: true, width: 300 })
        const label = symbol.contentItem.children[0].children[0].item
        compare(label.symbol, "play.fill")
        compare(label.maxLines, 1)
        compare(symbol.implicitWidth, label.implicitWidth + symbol.leftPadding + symbol.rightPadding)
        mouseClick(symbol)
        compare(presses, 1)
    }

    function init() {
        presses = 0
        Motion.reduced = false
        Theme.profile = Theme.Korvelin
    }

    function test_disabledButtonDoesNotFire() {
        const button = createTemporaryObject(plainComponent, testCase, { enabled: false })
        verify(!button.enabled)
        compare(button.contentItem.children[0].opacity, 0.45)
        mouseClick(button)
        keyClick(Qt.Key_Return)
        compare(presses, 0)
        const race = createTemporaryObject(raceComponent, testCase, { y: 100, enabled: false })
        verify(!race.enabled)
        compare(race.opacity, 0.45)
        mouseClick(race)
        compare(presses, 0)
    }

    // Written the way a screen writes it: a handler on the button, no callback property.
    Component {
        id: countingComponent
        PlainButton {
            property int activations: 0
            onActivated: activations += 1
            Rectangle { width: 120; height: 40; color: "#1D2630" }
        }
    }

    function test_activatedOncePerPress_data() {
        return [
            { tag: "mouse", key: 0 },
            { tag: "space", key: Qt.Key_Space },
            { tag: "return", key: Qt.Key_Return },
            { tag: "enter", key: Qt.Key_Enter }
        ]
    }
    function test_activatedOncePerPress(data) {
        const button = createTemporaryObject(countingComponent, testCase)
        button.forceActiveFocus(Qt.TabFocusReason)
        for (let presses = 1; presses <= 3; ++presses) {
            if (data.key)
                keyClick(data.key)
            else
                mouseClick(button)
            compare(button.activations, presses)
        }
        // Disabled while it holds the focus: neither keys nor clicks reach it.
        button.enabled = false
        if (data.key)
            keyClick(data.key)
        mouseClick(button)
        compare(button.activations, 3)
        const disabled = createTemporaryObject(countingComponent, testCase, { y: 60, enabled: false })
        disabled.forceActiveFocus(Qt.TabFocusReason)
        verify(!disabled.activeFocus)
        mouseClick(disabled)
        if (data.key)
            keyClick(data.key)
        compare(disabled.activations, 0)
    }

    function test_pressedButtonFiresOnce() {
        const button = createTemporaryObject(plainComponent, testCase)
        verify(button.enabled)
        mousePress(button)
        compare(button.contentItem.children[0].opacity, 0.6)
        mouseRelease(button)
        compare(presses, 1)
        compare(button.contentItem.children[0].opacity, 1)
    }

    function test_dragOffDoesNotFire() {
        const button = createTemporaryObject(plainComponent, testCase)
        mousePress(button, 10, 10)
        mouseMove(button, 300, 200)
        mouseRelease(button, 300, 200)
        compare(presses, 0)
        verify(!button.pressed)
    }

    function test_keyboardActivatesPlainButtonOnly() {
        const button = createTemporaryObject(plainComponent, testCase)
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.visualFocus)
        keyClick(Qt.Key_Return)
        compare(presses, 1)
        const race = createTemporaryObject(raceComponent, testCase, { y: 100 })
        compare(race.focusPolicy, Qt.NoFocus)
    }

    function test_raceButtonPressWithReducedMotion() {
        Motion.reduced = true
        const race = createTemporaryObject(raceComponent, testCase)
        mousePress(race)
        compare(race.opacity, 0.73)
        compare(race.scale, 1)
        mouseRelease(race)
        compare(presses, 1)
    }

    function test_raceButtonPressAnimates() {
        const race = createTemporaryObject(raceComponent, testCase)
        mousePress(race)
        tryCompare(race, "scale", 0.98)
        tryCompare(race, "opacity", 0.73)
        mouseRelease(race)
        tryCompare(race, "scale", 1)
    }

    function test_prominentDestructiveUsesAccent() {
        Theme.profile = Theme.Graphite
        const race = createTemporaryObject(raceComponent, testCase, { prominent: true, destructive: true })
        verify(Theme.sameColor(race.look.foreground, "#17191D"))
        verify(Theme.sameColor(race.look.fill, "#FFBA69"))
        verify(!race.look.border)
    }

    function test_expandAlignment() {
        const left = createTemporaryObject(raceComponent, testCase, { width: 300, expand: true, alignment: Qt.AlignLeft | Qt.AlignVCenter })
        const right = createTemporaryObject(raceComponent, testCase, { y: 60, width: 300, expand: true, alignment: Qt.AlignRight | Qt.AlignVCenter })
        const leftHolder = left.contentItem.children[0]
        const rightHolder = right.contentItem.children[0]
        compare(leftHolder.x, 0)
        compare(rightHolder.x, (right.contentItem.width - rightHolder.width) / 2)
    }
}
