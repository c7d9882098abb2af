import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Components.Core
import Korvelin.Symbols
import Korvelin.NewRaceScreen

// The sheet "Neues Rennen": five stages under a step header, with "Zurück" and the
// main button below. Layout and bindings only: what shows, and when, is the view
// model's; the drivers stage is the line-up's own view.
SheetScaffold {
    id: root

    required property QtObject store
    required property QtObject cloud
    // The format the sheet opens with (RaceMode).
    required property int mode
    // The race is staged, or the user cancelled; whoever shows the sheet closes it.
    signal finished()

    implicitWidth: 565
    implicitHeight: 655
    title: "Neues Rennen"
    cancelTitle: "Abbrechen"
    cancelEnabled: !sheet.busy
    onCancelled: if (!sheet.busy) root.finished()

    NewRaceScreenModel {
        id: sheet
        store: root.store
        cloud: root.cloud
        mode: root.mode
        onFinished: root.finished()
        onStageMoved: {
            flick.contentY = 0
            flick.forceActiveFocus()
            fadeIn.restart()
        }
    }

    // While the race is being created the sheet stays: neither the scrim nor Escape close it.
    readonly property bool dismissable: !sheet.busy

    Component {
        id: ghostCarsSheet
        GhostCarEditor {
            cloud: root.cloud
            cars: sheet.lineUp.ghostCarsValue()
            onChanged: cars => sheet.lineUp.takeGhostCars(cars)
            onFinished: Routes.closeTop()
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        context: Qt.WindowShortcut
        onActivated: sheet.advance()
    }

    // A card that chooses one of a few options.
    component OptionCard: Item {
        id: card

        property string title
        property string text
        property string symbol
        property bool selected: false
        signal activated()

        implicitHeight: cardRow.implicitHeight + 28
        opacity: cardArea.pressed ? 0.6 : 1
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.checkable: true
        Accessible.checked: selected

        SurfaceItem {
            anchors.fill: parent
            radius: 12
            fill: card.selected ? Qt.tint(Theme.panelHighlight, Theme.colorAt(Theme.accent, 14)) : Theme.panelHighlight
            fillEnd: Theme.panel
            gradient: SurfaceItem.Horizontal
            stroke: card.selected ? Theme.accent : Theme.border
        }
        RowLayout {
            id: cardRow
            x: 14
            y: 14
            width: card.width - 28
            spacing: 12
            SectionIcon {
                symbol: card.symbol
                size: 37
                tint: card.selected ? "#4DE6FF" : Theme.textMuted
            }
            Column {
                Layout.fillWidth: true
                spacing: 4
                AppearanceText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: card.title
                    style: TS.sf(TS.Headline, { color: Theme.textPrimary })
                }
                AppearanceText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: card.text
                    style: TS.sf(TS.Footnote, { color: Theme.textMuted })
                }
            }
            SfIcon {
                name: card.selected ? "checkmark.circle.fill" : "circle"
                size: 15
                color: card.selected ? "#4DE6FF" : "#B5C4D4"
            }
        }
        MouseArea {
            id: cardArea
            anchors.fill: parent
            onClicked: card.activated()
        }
    }

    // A labelled two-digit field of the duration.
    component DurationField: Column {
        id: field

        property string label
        property string value
        signal edited(string text)

        spacing: 4
        Accessible.name: label
        AppearanceText {
            text: field.label
            style: TS.sf(TS.Caption, { color: Theme.textMuted })
        }
        STextField {
            width: parent.width
            placeholder: field.label
            text: field.value
            maximumLength: 2
            validator: RegularExpressionValidator { regularExpression: /\d{0,2}/ }
            keyboard: Qt.ImhDigitsOnly
            style: TS.sf(TS.Body, { monospaced: true, color: Theme.textPrimary })
            onEdited: text => field.edited(text)
        }
    }

    footer: Component {
        Rectangle {
            implicitHeight: footerRow.implicitHeight + 28
            color: Theme.mapping.surface(Theme.canvasBase)
            SDivider { width: parent.width; tint: Theme.hairline }
            RowLayout {
                id: footerRow
                width: Math.min(620, parent.width - 28)
                anchors.horizontalCenter: parent.horizontalCenter
                y: 14
                spacing: 9
                RaceButtonLabel {
                    objectName: "back"
                    visible: sheet.backShown
                    enabled: sheet.backActs
                    text: "Zurück"
                    symbol: "chevron.left"
                    onActivated: sheet.move(-1)
                }
                RaceButtonLabel {
                    objectName: "main"
                    Layout.fillWidth: true
                    expand: true
                    prominent: true
                    enabled: sheet.mainActs
                    text: sheet.mainLabel
                    symbol: sheet.mainSymbol
                    onActivated: sheet.advance()
                }
            }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: content.implicitHeight + 36
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content
            width: Math.min(656, flick.width - 36)
            x: (flick.width - width) / 2
            y: 18
            spacing: 16

            // Each new stage fades in; at once when the system asks for reduced motion.
            NumberAnimation {
                id: fadeIn
                target: content
                property: "opacity"
                from: 0
                to: 1
                duration: Motion.reduced ? 0 : 180
                easing.type: Easing.InOutQuad
            }

            FlowHeader {
                width: parent.width
                title: sheet.stageTitle
                subtitle: sheet.stageSubtitle
                symbol: sheet.stageSymbol
                step: sheet.step
                count: sheet.stepCount
            }

            // The format stage.
            Column {
                visible: sheet.step === 1
                width: parent.width
                spacing: 9
                Repeater {
                    model: sheet.formatOptions
                    delegate: OptionCard {
                        required property var modelData
                        width: parent.width
                        title: modelData.title
                        text: modelData.text
                        symbol: modelData.symbol
                        selected: modelData.selected
                        onActivated: sheet.selectMode(modelData.mode)
                    }
                }
            }

            // The limit stage.
            Panel {
                visible: sheet.step === 2
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 12
                    TimingReadout {
                        width: parent.width
                        caption: sheet.raceMode === RaceMode.Timed ? "Renndauer" : sheet.lapCaption
                        value: sheet.raceMode === RaceMode.Timed ? sheet.durationText : String(sheet.laps)
                        unit: sheet.raceMode === RaceMode.Timed ? "" : "Runden"
                        color: "#4DE6FF"
                        size: 36
                    }
                    Row {
                        visible: sheet.raceMode === RaceMode.Timed
                        width: parent.width
                        spacing: 9
                        DurationField {
                            width: (parent.width - 18) / 3
                            label: "Stunden"
                            value: sheet.hours
                            onEdited: text => sheet.hours = text
                        }
                        DurationField {
                            width: (parent.width - 18) / 3
                            label: "Minuten"
                            value: sheet.minutes
                            onEdited: text => sheet.minutes = text
                        }
                        DurationField {
                            width: (parent.width - 18) / 3
                            label: "Sekunden"
                            value: sheet.seconds
                            onEdited: text => sheet.seconds = text
                        }
                    }
                    AppearanceText {
                        visible: sheet.raceMode === RaceMode.Timed && sheet.rangeText !== ""
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: sheet.rangeText
                        style: TS.sf(TS.Footnote, { color: "#FFBA4D" })
                    }
                    SStepper {
                        visible: sheet.raceMode !== RaceMode.Timed
                        width: parent.width
                        label: "Runden anpassen"
                        value: sheet.lapStepperValue
                        minimum: 1
                        maximum: 250
                        step: 1
                        onValueModified: value => sheet.stepLaps(value)
                    }
                    STextField {
                        visible: sheet.raceMode !== RaceMode.Timed
                        width: parent.width
                        placeholder: "Runden"
                        text: sheet.lapInput
                        maximumLength: 3
                        validator: RegularExpressionValidator { regularExpression: /\d{0,3}/ }
                        keyboard: Qt.ImhDigitsOnly
                        onEdited: text => sheet.lapInput = text
                    }
                }
            }

            // The drivers stage.
            DriversStage {
                visible: sheet.step === 3
                width: parent.width
                lineUp: sheet.lineUp
                cloud: root.cloud
                onGhostCarsRequested: Dialogs.presentSheet(root, ghostCarsSheet, { idealWidth: 540, idealHeight: 480 })
            }

            // The track stage.
            Column {
                visible: sheet.step === 4
                width: parent.width
                spacing: 12
                SLabel {
                    visible: sheet.simulate
                    text: "Simulation ausgewählt"
                    symbol: "checkerboard.rectangle"
                    iconColor: "#4DE6FF"
                }
                SLabel {
                    visible: !sheet.simulate && sheet.linked
                    text: "Carrera-Bahn verbunden"
                    symbol: "checkmark.circle.fill"
                    iconColor: "#CFFC45"
                }
                AppearanceText {
                    visible: !sheet.simulate && !sheet.linked
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: sheet.statusText
                    style: TS.sf(TS.Footnote, { color: Theme.textMuted })
                }
                RaceButtonLabel {
                    visible: !sheet.simulate && !sheet.linked
                    prominent: true
                    text: "Carrera-Bahn suchen"
                    symbol: "dot.radiowaves.left.and.right"
                    onActivated: sheet.searchTrack()
                }
                Repeater {
                    model: !sheet.simulate && !sheet.linked ? sheet.candidates : []
                    delegate: RaceButtonLabel {
                        required property var modelData
                        text: modelData.name + " verbinden"
                        symbol: "link"
                        onActivated: sheet.connectTrack(modelData.candidateId)
                    }
                }
                SPicker {
                    visible: sheet.trackPickerShown
                    width: parent.width
                    title: "Streckenprofil"
                    selected: sheet.trackId
                    options: sheet.trackChoices
                    onActivated: value => sheet.selectTrack(value)
                }
                SDivider { width: parent.width }
                SToggle {
                    width: parent.width
                    title: "Simulieren"
                    value: sheet.simulate
                    onToggled: on => sheet.simulate = on
                }
            }

            // The visibility stage.
            Column {
                visible: sheet.step === 5
                width: parent.width
                spacing: 0
                Panel {
                    width: parent.width
                    Column {
                        width: parent.width
                        spacing: 8
                        SLabel {
                            text: sheet.summaryTitle
                            symbol: "flag.checkered"
                            style: TS.sf(TS.Headline, { color: Theme.textPrimary })
                        }
                        SLabel {
                            text: sheet.summaryLineUp
                            symbol: "person.2.fill"
                            color: "#B5C4D4"
                        }
                        SLabel {
                            text: sheet.summarySource
                            symbol: "antenna.radiowaves.left.and.right"
                            color: "#B5C4D4"
                        }
                    }
                }
                Item { width: 1; height: 12 }
                OptionCard {
                    width: parent.width
                    title: "Privat"
                    text: "Kein Eintrag in der öffentlichen Rennsuche."
                    symbol: "lock"
                    selected: !sheet.publicRoom
                    onActivated: sheet.selectVisibility(false)
                }
                Item { width: 1; height: 9 }
                OptionCard {
                    width: parent.width
                    title: "Öffentlich"
                    text: "Zuschauer finden das Rennen auf der Website über den Benutzernamen der Rennleitung."
                    symbol: "eye"
                    selected: sheet.publicRoom
                    onActivated: sheet.selectVisibility(true)
                }
            }

            SLabel {
                visible: sheet.error !== ""
                width: parent.width
                expand: true
                text: sheet.error
                symbol: "exclamationmark.circle"
                style: TS.sf(TS.Footnote, { weight: 500 })
                color: "#FFBA4D"
            }
        }
    }
}
