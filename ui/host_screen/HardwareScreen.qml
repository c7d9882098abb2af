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
    implicitHeight: content.implicitHeight + 2 * 24
    color: Theme.mapping.surface("#0F141A")
    palette.windowText: Theme.canvasText

    HardwareScreenModel {
        id: sheet
        store: root.store
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: content
            x: 24
            y: 24
            width: root.width - 2 * 24
            spacing: 14

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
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
                    iconColor: sheet.linked ? "#CFFC45" : "#B5C4D4"
                }
            }

            SLabel {
                visible: sheet.fuelHint !== ""
                expand: true
                text: sheet.fuelHint
                symbol: "fuelpump"
                style: TS.sf(TS.Footnote)
                color: "#B5C4D4"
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
                style: TS.sf(TS.Footnote, { color: "#FFBA4D" })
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
                style: TS.sf(TS.Footnote, { color: "#B5C4D4" })
            }
        }
    }
}
