import QtQuick
import QtTest
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Components.Core

TestCase {
    id: testCase
    name: "Inputs"
    width: 500
    height: 400
    when: windowShown
    visible: true

    property var reported: []
    function report(value) { reported = reported.concat([value]) }

    Component {
        id: fieldComponent
        STextField {
            width: 200
            placeholder: "Name"
            onEdited: value => testCase.report(value)
            onSubmitted: value => testCase.report(value)
        }
    }
    Component { id: stepperComponent; SStepper { label: "Runden"; onValueModified: value => testCase.report(value) } }
    Component { id: toggleComponent; SToggle { title: "Ton"; onToggled: on => testCase.report(on) } }
    Component { id: segmentedComponent; SSegmented { width: 300; onActivated: value => testCase.report(value) } }

    function init() { reported = [] }

    function test_focusedFieldWithKeyboardKeepsTyping() {
        const field = createTemporaryObject(fieldComponent, testCase, { text: "12", keyboard: Qt.ImhFormattedNumbersOnly })
        field.inputItem.forceActiveFocus()
        field.text = "13"
        compare(field.buffer, "12")
    }

    function test_focusedFieldWithoutKeyboardTakesText() {
        const field = createTemporaryObject(fieldComponent, testCase, { text: "12" })
        field.inputItem.forceActiveFocus()
        field.inputItem.cursorPosition = 1
        field.text = "125"
        compare(field.buffer, "125")
        compare(field.inputItem.cursorPosition, 1)
    }

    function test_shortenedTextClampsTheCaret() {
        const field = createTemporaryObject(fieldComponent, testCase, { text: "12345" })
        field.inputItem.cursorPosition = 5
        field.text = "12"
        compare(field.buffer, "12")
        compare(field.inputItem.cursorPosition, 2)
    }

    function test_editsGoOutAndSubmit() {
        const field = createTemporaryObject(fieldComponent, testCase, { text: "" })
        field.inputItem.forceActiveFocus()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_Return)
        compare(reported, ["a", "ab", "ab"])
    }

    function test_secureFieldHidesAgainAfterFlip() {
        const field = createTemporaryObject(fieldComponent, testCase, { text: "geheim", secure: true })
        compare(field.inputItem.echoMode, TextInput.Password)
        compare(field.inputItem.passwordCharacter, "•")
        field.revealed = true
        compare(field.inputItem.echoMode, TextInput.Normal)
        field.secure = false
        field.secure = true
        verify(!field.revealed)
        compare(field.inputItem.echoMode, TextInput.Password)
    }

    function test_revealDoesNothingWhenDisabled() {
        const field = createTemporaryObject(fieldComponent, testCase, { text: "geheim", secure: true, enabled: false })
        compare(field.opacity, 0.5)
        verify(field.inputItem.readOnly)
        const reveal = findChild(field, "reveal")
        mouseClick(reveal)
        verify(!field.revealed)
    }

    function test_stepperJudgesEachHalf_data() {
        return [
            { tag: "step would pass the maximum", value: 175, step: 15, min: -180, max: 180, up: false, down: true },
            { tag: "above the range", value: 300, step: 1, min: 1, max: 250, up: false, down: true },
            { tag: "at the minimum", value: 1, step: 1, min: 1, max: 250, up: true, down: false }
        ]
    }
    function test_stepperJudgesEachHalf(data) {
        const stepper = createTemporaryObject(stepperComponent, testCase,
                                              { value: data.value, step: data.step, minimum: data.min, maximum: data.max })
        const up = findChild(stepper, "stepUp")
        const down = findChild(stepper, "stepDown")
        compare(up.enabled, data.up)
        compare(down.enabled, data.down)
        mouseClick(up)
        mouseClick(down)
        const expected = []
        if (data.up) expected.push(data.value + data.step)
        if (data.down) expected.push(data.value - data.step)
        compare(reported, expected)
    }

    function test_toggle() {
        const toggle = createTemporaryObject(toggleComponent, testCase, { value: true })
        mouseClick(toggle, toggle.width - 2, toggle.height / 2)
        compare(reported, [false])
        const disabled = createTemporaryObject(toggleComponent, testCase, { y: 50, enabled: false })
        compare(disabled.opacity, 0.5)
        mouseClick(disabled)
        compare(reported, [false])
    }

    function test_segmentedSelection() {
        const options = [{ value: false, title: "Ergebnisse" }, { value: true, title: "Statistik" }]
        const bar = createTemporaryObject(segmentedComponent, testCase, { options: options, selected: "x" })
        const first = findChild(bar, "segment0")
        const second = findChild(bar, "segment1")
        verify(!first.isSelected && !second.isSelected)
        bar.selected = true
        verify(second.isSelected)
        mouseClick(second)
        mouseClick(first)
        compare(reported, [true, false])
        bar.enabled = false
        mouseClick(first)
        compare(reported, [true, false])
        compare(first.contentItem.children[0].opacity, 0.45)
    }
}
