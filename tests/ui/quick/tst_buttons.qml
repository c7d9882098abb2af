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
            Rectangle { width: 120; height: 40; color: "#1D2630" }
        }
    }
    Component {
        id: raceComponent
        RaceButton {
            AppearanceText { text: "Start" }
        }
    }

    Component { id: labelButtonComponent; RaceButtonLabel { text: "Start"; handler: testCase.press } }

    function test_labelButton() {
        const plain = createTemporaryObject(labelButtonComponent, testCase)
        verify(plain.contentItem.children[0].children[0].visible)
        const symbol = createTemporaryObject(labelButtonComponent, testCase, { y: 60, symbol: "play.fill", expand: true, width: 300 })
        const label = symbol.contentItem.children[0].children[1]
        verify(label.visible)
        compare(label.maxLines, 1)
        mouseClick(symbol)
        compare(presses, 1)
    }

    function init() {
        presses = 0
        Motion.reduced = false
        Theme.profile = Theme.Korvelin
    }

    function test_disabledButtonDoesNotFire() {
        const button = createTemporaryObject(plainComponent, testCase)
        verify(!button.enabled)
        compare(button.contentItem.children[0].opacity, 0.45)
        mouseClick(button)
        keyClick(Qt.Key_Return)
        compare(presses, 0)
        const race = createTemporaryObject(raceComponent, testCase, { y: 100 })
        verify(!race.enabled)
        compare(race.opacity, 0.45)
        mouseClick(race)
        compare(presses, 0)
    }

    function test_pressedButtonFiresOnce() {
        const button = createTemporaryObject(plainComponent, testCase, { handler: press })
        verify(button.enabled)
        mousePress(button)
        compare(button.contentItem.children[0].opacity, 0.6)
        mouseRelease(button)
        compare(presses, 1)
        compare(button.contentItem.children[0].opacity, 1)
    }

    function test_dragOffDoesNotFire() {
        const button = createTemporaryObject(plainComponent, testCase, { handler: press })
        mousePress(button, 10, 10)
        mouseMove(button, 300, 200)
        mouseRelease(button, 300, 200)
        compare(presses, 0)
        verify(!button.pressed)
    }

    function test_keyboardActivatesPlainButtonOnly() {
        const button = createTemporaryObject(plainComponent, testCase, { handler: press })
        button.forceActiveFocus(Qt.TabFocusReason)
        verify(button.visualFocus)
        keyClick(Qt.Key_Return)
        compare(presses, 1)
        const race = createTemporaryObject(raceComponent, testCase, { y: 100, handler: press })
        compare(race.focusPolicy, Qt.NoFocus)
    }

    function test_raceButtonPressWithReducedMotion() {
        Motion.reduced = true
        const race = createTemporaryObject(raceComponent, testCase, { handler: press })
        mousePress(race)
        compare(race.opacity, 0.73)
        compare(race.scale, 1)
        mouseRelease(race)
        compare(presses, 1)
    }

    function test_raceButtonPressAnimates() {
        const race = createTemporaryObject(raceComponent, testCase, { handler: press })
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
