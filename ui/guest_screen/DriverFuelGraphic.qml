import QtQuick
import QtQuick.Layouts
import Korvelin.Theme
import Korvelin.Components
import Korvelin.GuestScreen

// The fuel gauge of the guest's own car: "Tank" with the percent, and a bar filled in the
// level's colour. One element for accessibility. The rules are FuelGaugeRules'.
ColumnLayout {
    id: root

    // The fuel percent, undefined for none.
    property var fuel: undefined
    // The bar's height.
    property real barHeight: 24

    spacing: 7
    Accessible.role: Accessible.ProgressBar
    Accessible.name: rules.accessibleName

    FuelGaugeRules {
        id: rules
        fuel: root.fuel
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall
        Accessible.ignored: true

        SLabel {
            expand: true
            maxLines: 1
            text: "Tank"
            symbol: "fuelpump.fill"
            style: TS.sf(TS.Headline, { weight: 700, color: Theme.textPrimary })
            iconColor: Theme.mapping.iconColor(rules.levelColor)
        }
        AppearanceText {
            text: rules.text
            style: rules.hasValue
                ? TS.sfSize(Theme.textPrimary, 1.1 * root.barHeight, { monospaced: true, weight: 900 })
                : TS.sf(TS.Subheadline, { color: Theme.textMuted })
        }
    }
    Rectangle {
        objectName: "fuelBar"
        visible: rules.hasValue
        Layout.fillWidth: true
        Layout.preferredHeight: root.barHeight
        radius: 7
        clip: true
        color: Theme.light ? "#D8E1ED" : "#353F4B"
        border.width: 1
        border.color: Theme.light ? Theme.lightBorder : Theme.hairline
        Accessible.ignored: true

        Rectangle {
            objectName: "fuelFill"
            width: parent.width * rules.percent / 100
            height: parent.height
            radius: 7
            color: Theme.mapping.iconColor(rules.levelColor)
        }
    }
}
