import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components

// The selected driver's panel below the live board. Layout and bindings only: the texts,
// the lap list and what may be done are the view model's.
Panel {
    id: root

    // The EntryPanelModel of the selected entry.
    required property var model

    ColumnLayout {
        width: parent.width
        spacing: 10

        AppearanceText {
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: root.model.driverName
            style: TS.sf(TS.Title3, { weight: 700 })
        }
        AppearanceText {
            Layout.fillWidth: true
            text: root.model.speedText
            style: TS.sf(TS.Body, { color: Theme.textMuted })
        }
        AppearanceText {
            visible: root.model.penaltyText !== ""
            Layout.fillWidth: true
            text: root.model.penaltyText
            style: TS.sf(TS.Body, { color: Theme.caution, monospacedDigit: true })
        }
        RaceButtonLabel {
            objectName: "penalize"
            visible: root.model.canPenalize
            text: "+5 s Zeitstrafe"
            onActivated: root.model.penalize()
        }

        Repeater {
            model: root.model.laps
            delegate: RowLayout {
                id: lap

                required property string lapId
                required property string title
                required property string sectors
                required property string time
                required property bool valid
                required property bool canInvalidate

                objectName: "lap-" + lapId
                Layout.fillWidth: true
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppearanceText {
                        Layout.fillWidth: true
                        text: lap.title
                        style: TS.sf(TS.Subheadline)
                    }
                    AppearanceText {
                        visible: lap.sectors !== ""
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: lap.sectors
                        style: TS.sf(TS.Caption2, { color: Theme.textMuted, monospacedDigit: true })
                    }
                }
                // An annulled lap keeps its place and number, struck through in the warning colour.
                AppearanceText {
                    objectName: "time"
                    text: lap.time
                    style: TS.sf(TS.Body, {
                        weight: 600,
                        monospacedDigit: true,
                        strikethrough: !lap.valid,
                        color: lap.valid ? undefined : Theme.caution
                    })
                }
                LinkButton {
                    objectName: "invalidate"
                    visible: lap.canInvalidate
                    destructive: true
                    Accessible.name: "Annullieren"
                    onActivated: root.model.invalidate(lap.lapId)
                    AppearanceText {
                        text: "Annullieren"
                        style: TS.sf(TS.Footnote, { weight: 600 })
                    }
                }
            }
        }
    }
}
