import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// The text field. It keeps only its editing buffer: a new `text` from the
// caller replaces the buffer by the update rule, edits go out through `edited`.
// Enter in a one-line field emits `submitted`.
// One line edits in a TextInput, `multiline` in a TextEdit; both share the rule,
// the style, the placeholder and the signals.
T.Control {
    id: root

    property string placeholder
    property string text
    signal edited(string text)      // after every edit, with the new text
    property bool secure: false
    property bool plain: false
    signal submitted(string text)   // on Enter in a one-line field
    property int keyboard: -1      // the kind of text as input-method hints (Qt.ImhDigitsOnly, ...); -1 for none
    // Input filters. Only the one-line editor has them: TextEdit has no validator
    // and no length limit.
    property var validator: null
    property int maximumLength: 32767
    property bool multiline: false
    property var style: undefined
    property int textAlign: Text.AlignLeft
    property bool revealed: false
    readonly property Item inputItem: editor.item
    readonly property string buffer: inputItem ? inputItem.text : ""
    readonly property var entered: Theme.mapping.textStyle(style ?? TS.sf(TS.Body, { color: Theme.textPrimary }))

    // Only the one-line editor can obscure its text, so a secure field keeps one line.
    readonly property bool lines: multiline && !secure
    readonly property int inputHints: (keyboard >= 0 ? keyboard : lines ? Qt.ImhMultiLine : Qt.ImhNone)
                                      | (secure ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                                                : Qt.ImhNone)

    // No selection yet: the caret goes to 0 when the caller replaces the text.
    property int selectionBase: -1
    property bool lastSecure: secure
    // TextEdit reports the caller's replacements as changes too; they are no edits.
    property bool replacing: false

    opacity: enabled ? 1 : 0.5
    leftPadding: plain ? 0 : Theme.light ? 11 : 5.5
    rightPadding: leftPadding + (secure ? reveal.width + 4 : 0)
    topPadding: plain ? 0 : Theme.light ? 9 : 4.25
    bottomPadding: topPadding
    implicitWidth: 120
    implicitHeight: (inputItem ? inputItem.implicitHeight : 0) + topPadding + bottomPadding

    function setBuffer(value) {
        replacing = true
        inputItem.text = value
        replacing = false
    }
    function applyCaller() {
        if (!inputItem)
            return
        const update = Rules.textFieldUpdate(inputItem.text, selectionBase, inputItem.activeFocus, lastSecure,
                                             text, secure, keyboard >= 0)
        lastSecure = secure
        if (update.hideAgain)
            revealed = false
        if (update.replace) {
            setBuffer(text)
            inputItem.cursorPosition = update.caret
        }
    }
    function reportEdit(value) {
        if (!replacing)
            edited(value)
    }
    function noteCaret(item) {
        selectionBase = item.selectionStart === item.selectionEnd ? item.cursorPosition : item.selectionStart
    }
    onTextChanged: applyCaller()
    onSecureChanged: applyCaller()

    background: Item {
        visible: !root.plain
        Rectangle {
            anchors.fill: parent
            visible: Theme.light
            color: Theme.mapping.surface(Theme.fieldSurface)
            border.width: 1
            border.color: Theme.lightBorder
            radius: Theme.radiusRow
        }
        SurfaceItem {
            visible: !Theme.light
            anchors.fill: parent
            anchors.margins: -1
            radius: Theme.radiusSmall
            fill: Theme.darkField
            stroke: Theme.darkFieldStroke
        }
    }

    contentItem: Item {
        Loader {
            id: editor
            anchors.fill: parent
            sourceComponent: root.lines ? linesEditor : lineEditor
            // A new buffer has no selection yet; its caret stands at the start.
            onLoaded: {
                root.setBuffer(root.text)
                item.cursorPosition = 0
                root.selectionBase = -1
            }
        }
        AppearanceText {
            anchors.fill: parent
            visible: root.buffer === ""
            text: root.placeholder
            style: root.entered.withColor(Theme.mapping.textColor(Theme.colorAt(Theme.textMuted, 79)))
            horizontalAlignment: root.textAlign
            verticalAlignment: root.lines ? Text.AlignTop : Text.AlignVCenter
            elide: Text.ElideRight
        }
    }

    Component {
        id: lineEditor
        TextInput {
            font: root.entered.font
            color: root.entered.hasColor ? root.entered.color : palette.windowText
            selectionColor: Theme.selectionColor
            selectByMouse: true
            readOnly: !root.enabled
            horizontalAlignment: root.textAlign
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            inputMethodHints: root.inputHints
            cursorDelegate: caret
            echoMode: root.secure && !root.revealed ? TextInput.Password : TextInput.Normal
            passwordCharacter: "•"
            validator: root.validator
            maximumLength: root.maximumLength
            onTextEdited: root.reportEdit(text)
            onAccepted: root.submitted(text)
            onCursorPositionChanged: root.noteCaret(this)
        }
    }

    Component {
        id: linesEditor
        TextEdit {
            font: root.entered.font
            color: root.entered.hasColor ? root.entered.color : palette.windowText
            selectionColor: Theme.selectionColor
            selectByMouse: true
            readOnly: !root.enabled
            horizontalAlignment: root.textAlign
            clip: true
            inputMethodHints: root.inputHints
            cursorDelegate: caret
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            onTextChanged: root.reportEdit(text)
            onCursorPositionChanged: root.noteCaret(this)
        }
    }

    Component {
        id: caret
        Rectangle {
            id: cursor
            width: 2
            radius: 2
            color: Theme.panelAccent
            visible: cursor.parent?.activeFocus === true
            SequentialAnimation on opacity {
                running: cursor.visible
                loops: Animation.Infinite
                NumberAnimation { to: 0; duration: Motion.duration(500) }
                NumberAnimation { to: 1; duration: Motion.duration(500) }
            }
        }
    }

    PlainButton {
        id: reveal
        objectName: "reveal"
        visible: root.secure
        anchors.right: parent.right
        anchors.rightMargin: root.plain ? 0 : root.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        pressedOpacity: 0.6
        onActivated: root.revealed = !root.revealed
        T.ToolTip {
            visible: reveal.hovered
            delay: 600
            padding: Theme.spacingSmall
            contentItem: AppearanceText {
                text: root.revealed ? "Passwort verbergen" : "Passwort anzeigen"
                style: TS.sf(TS.Footnote, { color: Theme.textPrimary })
            }
            background: Rectangle { color: Theme.menuSurface; radius: Theme.radiusSmall; border.color: Theme.border }
        }
        SfIcon {
            name: root.revealed ? "eye.slash" : "eye"
            size: 18
            color: Theme.textMuted
        }
    }
}
