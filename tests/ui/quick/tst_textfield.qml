import QtQuick
import QtTest
import Korvelin.Components

// The one-line and the multi-line editor of the text field side by side.
TestCase {
    id: testCase
    name: "TextField"
    width: 500
    height: 400
    when: windowShown
    visible: true

    property var edits: []
    property var submits: []
    function edit(value) { edits = edits.concat([value]) }
    function submit(value) { submits = submits.concat([value]) }

    Component { id: fieldComponent; STextField {
            width: 200
            placeholder: "Notiz"
            onEdited: value => testCase.edit(value)
            onSubmitted: value => testCase.submit(value)
        } }
    Component { id: digitsComponent; RegularExpressionValidator { regularExpression: /[0-9]*/ } }

    function init() {
        edits = []
        submits = []
    }

    function test_typing_data() {
        return [
            { tag: "one line", multiline: false, edits: ["a", "ab"], submits: ["a"], buffer: "ab",
              grows: false },
            { tag: "multiline", multiline: true, edits: ["a", "a\n", "a\nb"], submits: [],
              buffer: "a\nb", grows: true }
        ]
    }
    function test_typing(data) {
        const field = createTemporaryObject(fieldComponent, testCase,
                                            { text: "", multiline: data.multiline })
        const oneLine = field.implicitHeight
        field.inputItem.forceActiveFocus()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_B)
        compare(edits, data.edits)
        compare(submits, data.submits)
        compare(field.buffer, data.buffer)
        compare(field.implicitHeight > oneLine, data.grows)
    }

    // A one-line buffer takes the same texts without their line breaks.
    function test_callerText_data() {
        const rows = []
        for (const multiline of [false, true]) {
            const lines = s => multiline ? s : s.replace("\n", "")
            const kind = multiline ? "multiline" : "one line"
            rows.push({ tag: kind + ", focused with keyboard keeps typing", multiline: multiline, focused: true,
                        keyboard: Qt.ImhDigitsOnly, start: lines("1\n2"), caret: 1, text: "13", buffer: lines("1\n2"),
                        after: 1 })
            rows.push({ tag: kind + ", focused without keyboard takes the text", multiline: multiline, focused: true,
                        keyboard: -1, start: lines("1\n2"), caret: 1, text: lines("1\n25"), buffer: lines("1\n25"),
                        after: 1 })
            rows.push({ tag: kind + ", shortened text clamps the caret", multiline: multiline, focused: false,
                        keyboard: -1, start: lines("12\n345"), caret: lines("12\n345").length, text: "12", buffer: "12",
                        after: 2 })
        }
        return rows
    }
    function test_callerText(data) {
        const field = createTemporaryObject(fieldComponent, testCase,
                                            { text: data.start, multiline: data.multiline, keyboard: data.keyboard })
        compare(field.buffer, data.start)
        if (data.focused)
            field.inputItem.forceActiveFocus()
        field.inputItem.cursorPosition = data.caret
        compare(field.inputItem.cursorPosition, data.caret)
        field.text = data.text
        compare(field.buffer, data.buffer)
        compare(field.inputItem.cursorPosition, data.after)
        compare(edits, [])
    }

    function test_secureFieldKeepsOneLine() {
        const field = createTemporaryObject(fieldComponent, testCase,
                                            { text: "", secure: true, multiline: true })
        compare(field.inputItem.echoMode, TextInput.Password)
        field.inputItem.forceActiveFocus()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Return)
        compare(edits, ["a"])
        compare(submits, ["a"])
    }

    function test_filtersRejectEdits() {
        const field = createTemporaryObject(fieldComponent, testCase,
                                            { text: "", validator: createTemporaryObject(digitsComponent, testCase), maximumLength: 3 })
        field.inputItem.forceActiveFocus()
        for (const key of [Qt.Key_1, Qt.Key_A, Qt.Key_2, Qt.Key_3, Qt.Key_4])
            keyClick(key)
        compare(edits, ["1", "12", "123"])
        compare(field.buffer, "123")
    }

    function test_inputHints_data() {
        const secureHints = Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        return [
            { tag: "plain text", keyboard: -1, multiline: false, secure: false, hints: Qt.ImhNone },
            { tag: "multiline text", keyboard: -1, multiline: true, secure: false, hints: Qt.ImhMultiLine },
            { tag: "keyboard wins", keyboard: Qt.ImhFormattedNumbersOnly, multiline: true, secure: false,
              hints: Qt.ImhFormattedNumbersOnly },
            { tag: "secure", keyboard: -1, multiline: false, secure: true, hints: secureHints },
            { tag: "secure with keyboard", keyboard: Qt.ImhDigitsOnly, multiline: false, secure: true,
              hints: Qt.ImhDigitsOnly | secureHints }
        ]
    }
    function test_inputHints(data) {
        const field = createTemporaryObject(fieldComponent, testCase,
                                            { keyboard: data.keyboard, multiline: data.multiline, secure: data.secure })
        compare(field.inputItem.inputMethodHints, data.hints)
    }
}
