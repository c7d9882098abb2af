import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Layout
import Korvelin.Components
import Korvelin.HostScreen

// The host's command strip under the live timing board: one row, the expanding controls
// sharing what is left over; stacked in the same order when the row does not fit. Which
// controls show and what they do is the model's; a press hands the control's id back.
ViewThatFits {
    id: root

    required property var model

    // One control, drawn by its kind. Bound to the row's roles, so a row that the model
    // changes in place keeps its item.
    component Control: Loader {
        id: control

        required property var model
        readonly property int minimumHeight: model.minimumHeight

        Layout.minimumHeight: minimumHeight
        sourceComponent: model.kind === RaceControlsModel.RaceButton ? raceButton : pitWallTile

        Component {
            id: raceButton
            RaceButtonLabel {
                text: control.model.label
                symbol: control.model.symbol
                prominent: control.model.prominent
                // One line: a label that wrapped would make its control taller than the strip.
                expand: true
                enabled: control.model.enabled
                onActivated: root.model.activate(control.model.controlId)
            }
        }
        Component {
            id: pitWallTile
            PitWallAction {
                text: control.model.label
                color: control.model.kind === RaceControlsModel.AmberTile ? Theme.caution : Theme.destructive
                enabled: control.model.enabled
                implicitWidth: tileLabel.implicitWidth + 2 * Theme.controlPadding
                implicitHeight: Math.max(control.minimumHeight, tileLabel.implicitHeight + 2 * Theme.spacingRow)
                Accessible.name: text
                onActivated: root.model.activate(control.model.controlId)

                SLabel {
                    id: tileLabel
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 2 * Theme.controlPadding)
                    text: control.model.label
                    symbol: control.model.symbol
                    style: TS.sf(TS.Headline, { weight: 800 })
                    color: Theme.ink
                    maxLines: 1
                }
            }
        }
    }

    // Every control as tall as the tallest, so the row reads as one strip. Without a control
    // that expands, the row keeps its natural width and what is left over stays empty at
    // its end, rather than opening gaps between the controls.
    Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        RowLayout {
            id: row
            width: rowControls.expanding > 0 ? parent.width : Math.min(implicitWidth, parent.width)
            height: parent.height
            spacing: Theme.spacingMedium
            Repeater {
                id: rowControls

                // The shown controls that expand.
                property int expanding: 0

                model: root.model
                delegate: Control {
                    readonly property bool expands: model.expand
                    Layout.fillWidth: expands
                    Layout.fillHeight: true
                    onExpandsChanged: rowControls.expanding += expands ? 1 : -1
                }
                onItemAdded: (index, item) => rowControls.expanding += item.expands ? 1 : 0
                onItemRemoved: (index, item) => rowControls.expanding -= item.expands ? 1 : 0
            }
        }
    }
    ColumnLayout {
        spacing: Theme.spacingMedium
        Repeater {
            model: root.model
            delegate: Control {
                Layout.fillWidth: true
            }
        }
    }
}
