import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.Symbols

// The race's latest incidents, newest first, each marked as dealt with by the host.
// Layout and bindings only: the list and who an incident concerns are the view model's.
Panel {
    id: root

    // The IncidentsModel of the current race.
    required property var model

    ColumnLayout {
        width: parent.width
        spacing: 9

        SLabel {
            Layout.fillWidth: true
            text: "Vorfälle"
            symbol: "exclamationmark.triangle"
            iconColor: Theme.caution
            style: TS.sf(TS.Headline)
        }

        Repeater {
            model: root.model
            delegate: RowLayout {
                id: incident

                required property string incidentId
                required property string message
                required property string who
                required property bool resolved

                objectName: "incident-" + incidentId
                Layout.fillWidth: true
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppearanceText {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: incident.message
                        style: TS.sf(TS.Subheadline)
                    }
                    AppearanceText {
                        visible: incident.who !== ""
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: incident.who
                        style: TS.sf(TS.Caption, { color: Theme.textMuted })
                    }
                }
                SfIcon {
                    visible: incident.resolved
                    name: "checkmark.circle"
                    size: 15
                    color: Theme.action
                }
                RaceButtonLabel {
                    objectName: "resolve"
                    visible: !incident.resolved
                    text: "Erledigt"
                    onActivated: root.model.resolve(incident.incidentId)
                }
            }
        }
    }
}
