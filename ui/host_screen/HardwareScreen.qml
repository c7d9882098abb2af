import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.HostScreen

// The sheet "Bahn verbinden". Layout and bindings only: what shows, and when, is the
// view model's.
Rectangle {
    id: root

    required property RaceStore store
    // The user's "Fertig"; whoever shows the sheet closes it.
    signal finished()

    implicitWidth: 490
    implicitHeight: content.implicitHeight + 2 * Theme.spacingContent
    color: Theme.mapping.surface(Theme.canvasBase)
    palette.windowText: Theme.canvasText

    HardwareScreenModel {
        id: sheet
        store: root.store
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * Theme.spacingContent
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: Theme.spacingContent
            y: Theme.spacingContent
            width: root.width - 2 * Theme.spacingContent
            spacing: Theme.spacingInset

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                PageTitle {
                    Layout.fillWidth: true
                    title: "Bahn verbinden"
                    subtitle: "DIGITAL 132 / 124 · AppConnect"
                    symbol: "antenna.radiowaves.left.and.right"
                }
                RaceButtonLabel {
                    text: "Fertig"
                    onActivated: root.finished()
                }
            }

            Panel {
                SLabel {
                    width: parent.width
                    text: sheet.statusText
                    style: TS.sf(TS.Body, { weight: 600 })
                    symbol: sheet.linked ? "checkmark.circle.fill" : "dot.radiowaves.left.and.right"
                    iconColor: sheet.linked ? Theme.action : Theme.textMuted
                }
            }

            SLabel {
                visible: sheet.fuelHint !== ""
                expand: true
                text: sheet.fuelHint
                symbol: "fuelpump"
                style: TS.sf(TS.Footnote)
                color: Theme.textMuted
            }
            SToggle {
                visible: sheet.offersAutomaticStop
                Layout.fillWidth: true
                title: "Bahn am Rennende automatisch anhalten"
                value: sheet.automaticStop
                enabled: sheet.automaticStopEditable
                onToggled: on => sheet.automaticStop = on
            }
            AppearanceText {
                visible: sheet.offersAutomaticStop && sheet.automaticStop
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Erprobe Start und Stopp unter Aufsicht an deiner Bahn, bevor du diese Funktion im Rennen einsetzt."
                style: TS.sf(TS.Footnote, { color: Theme.caution })
            }
            RaceButtonLabel {
                visible: sheet.linked
                text: "Verbindung trennen"
                onActivated: sheet.disconnectTrack()
            }

            RaceButtonLabel {
                visible: !sheet.linked
                prominent: true
                text: "Bahn suchen"
                symbol: "antenna.radiowaves.left.and.right"
                onActivated: sheet.search()
            }
            Repeater {
                model: sheet.linked ? null : sheet.candidates
                delegate: RaceButtonLabel {
                    required property string candidateId
                    required property string name
                    expand: true
                    alignment: Qt.AlignLeft
                    text: name
                    symbol: "dot.radiowaves.left.and.right"
                    onActivated: sheet.connectTo(candidateId)
                }
            }

            AppearanceText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Stecke den Dongle an die Control Unit und schalte die Bahn ein. Trenne zuvor andere Renn-Apps vom Dongle."
                style: TS.sf(TS.Footnote, { color: Theme.textMuted })
            }
        }
    }
}
