import QtQuick
import QtQuick.Templates as T
import Korvelin.Theme
import Korvelin.Components.Core
import Korvelin.Symbols

// The text field. It keeps only its editing buffer: a new `text` from the
// caller replaces the buffer by the update rule, edits go out through `edited`.
T.Control {
    id: root

    property string placeholder
    property string text
    property var edited: null      // called with the new text after every edit
    property bool secure: false
    property bool plain: false
    property var submitted: null   // called with the text on Enter
    property int keyboard: -1      // an input-method hint; -1 for none
    property var validator: null
    property int maximumLength: 32767
    property var style: undefined
    property int textAlign: Text.AlignLeft
    property bool revealed: false
    readonly property alias buffer: input.text
    readonly property alias inputItem: input
    readonly property var entered: Theme.mapping.textStyle(style ?? TS.sf(TS.Body, { color: "#EAF1F8" }))

    // No selection yet: the caret goes to 0 when the caller replaces the text.
    property int selectionBase: -1
    property bool lastSecure: secure

    opacity: enabled ? 1 : 0.5
    leftPadding: plain ? 0 : Theme.light ? 11 : 5.5
    rightPadding: leftPadding + (secure ? reveal.width + 4 : 0)
    topPadding: plain ? 0 : Theme.light ? 9 : 4.25
    bottomPadding: topPadding
    implicitWidth: 120
    implicitHeight: input.implicitHeight + topPadding + bottomPadding

    function applyCaller() {
        const update = Rules.textFieldUpdate({ buffer: input.text, selectionBase: selectionBase,
                                               focused: input.activeFocus, secure: lastSecure },
                                             text, secure, keyboard >= 0)
        lastSecure = secure
        if (update.hideAgain)
            revealed = false
        if (update.replace) {
            input.text = text
            input.cursorPosition = update.caret
        }
    }
    onTextChanged: applyCaller()
    onSecureChanged: applyCaller()

    background: Item {
        visible: !root.plain
        Rectangle {
            anchors.fill: parent
            visible: Theme.light
            color: Theme.mapping.surface("#10171F")
            border.width: 1
            border.color: "#71849D"
            radius: 9
        }
        SurfaceItem {
            visible: !Theme.light
            anchors.fill: parent
            anchors.margins: -1
            radius: 6
            fill: "#1B1B1C"
            stroke: Qt.rgba(1, 1, 1, 0.07)
        }
    }

    contentItem: Item {
        TextInput {
            id: input
            anchors.fill: parent
            font: root.entered.font
            color: root.entered.hasColor ? root.entered.color : palette.windowText
            selectionColor: Theme.selectionColor
            selectByMouse: true
            readOnly: !root.enabled
            horizontalAlignment: root.textAlign
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            echoMode: root.secure && !root.revealed ? TextInput.Password : TextInput.Normal
            passwordCharacter: "•"
            inputMethodHints: root.keyboard >= 0 ? root.keyboard
                              : root.secure ? (Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase) : Qt.ImhNone
            validator: root.validator
            maximumLength: root.maximumLength
            // A new buffer has no selection yet.
            Component.onCompleted: {
                text = root.text
                root.selectionBase = -1
            }
            onTextEdited: if (root.edited) root.edited(text)
            onAccepted: if (root.submitted) root.submitted(text)
            onCursorPositionChanged: root.selectionBase = selectionStart === selectionEnd ? cursorPosition : selectionStart
            cursorDelegate: Rectangle {
                width: 2
                radius: 2
                color: Theme.panelAccent
                visible: input.activeFocus
                SequentialAnimation on opacity {
                    running: input.activeFocus
                    loops: Animation.Infinite
                    NumberAnimation { to: 0; duration: Motion.duration(500) }
                    NumberAnimation { to: 1; duration: Motion.duration(500) }
                }
            }
        }
        AppearanceText {
            anchors.fill: parent
            visible: input.text === ""
            text: root.placeholder
            style: root.entered.withColor(Theme.mapping.textColor(Theme.colorAt("#B5C4D4", 79)))
            horizontalAlignment: root.textAlign
            elide: Text.ElideRight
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
        handler: root.enabled ? function () { root.revealed = !root.revealed } : null
        T.ToolTip {
            visible: reveal.hovered
            delay: 600
            padding: 6
            contentItem: AppearanceText {
                text: root.revealed ? "Passwort verbergen" : "Passwort anzeigen"
                style: TS.sf(TS.Footnote, { color: "#EAF1F8" })
            }
            background: Rectangle { color: "#1B2530"; radius: 6; border.color: Theme.border }
        }
        SfIcon {
            name: root.revealed ? "eye.slash" : "eye"
            size: 18
            color: "#B5C4D4"
        }
    }
}
