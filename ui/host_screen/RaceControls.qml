import QtQuick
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
    // its end, rather than opening gaps between the controls. Positioners, not layouts:
    // the model removes controls while the row may be hidden, and a hidden layout keeps
    // laying out items that are already gone.
    Item {
        id: rowVariant

        property real naturalWidth: 0
        property real naturalHeight: 0
        property int expanding: 0

        function measure() {
            let width = 0
            let height = 0
            let expanding = 0
            let shown = 0
            for (let i = 0; i < rowControls.count; ++i) {
                const control = rowControls.itemAt(i)
                if (!control)
                    continue
                width += Math.ceil(control.implicitWidth)
                height = Math.max(height, control.implicitHeight, control.minimumHeight)
                expanding += control.expands ? 1 : 0
                shown += 1
            }
            naturalWidth = width + Math.max(0, shown - 1) * Theme.spacingMedium
            naturalHeight = height
            rowVariant.expanding = expanding
        }

        implicitWidth: naturalWidth
        implicitHeight: naturalHeight

        Row {
            spacing: Theme.spacingMedium
            Repeater {
                id: rowControls
                model: root.model
                delegate: Control {
                    readonly property bool expands: model.expand
                    readonly property real share: rowVariant.expanding > 0
                        ? Math.max(0, rowVariant.width - rowVariant.naturalWidth) / rowVariant.expanding : 0
                    // Whole pixels, so that the labels sit on the pixel grid.
                    width: Math.ceil(implicitWidth) + (expands ? share : 0)
                    height: rowVariant.naturalHeight
                    onImplicitWidthChanged: rowVariant.measure()
                    onImplicitHeightChanged: rowVariant.measure()
                    onExpandsChanged: rowVariant.measure()
                }
                onItemAdded: rowVariant.measure()
                onItemRemoved: Qt.callLater(rowVariant.measure)
            }
        }
    }
    Column {
        id: columnVariant
        spacing: Theme.spacingMedium
        Repeater {
            model: root.model
            delegate: Control {
                width: columnVariant.width
                height: Math.max(implicitHeight, minimumHeight)
            }
        }
    }
}
