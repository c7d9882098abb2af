import QtQuick
import QtTest
import Korvelin.Theme
import Korvelin.Layout
import Korvelin.Components
import Korvelin.Components.Core

TestCase {
    id: testCase
    name: "Layout"
    width: 800
    height: 600
    when: windowShown
    visible: true

    property int rowTaps: 0

    Component {
        id: fitsComponent
        ViewThatFits {
            Rectangle {
                implicitWidth: 600; implicitHeight: 40; color: "red"
                TapHandler { onTapped: testCase.rowTaps += 1 }
            }
            Rectangle { implicitWidth: 200; implicitHeight: 120; color: "blue" }
        }
    }
    Component {
        id: sectionComponent
        SSection {
            width: 300
            LabeledContent { label: "Runden"; valueText: "25" }
        }
    }
    Component {
        id: emptySectionComponent
        SSection { width: 300 }
    }
    Component {
        id: disclosureComponent
        SDisclosureGroup {
            width: 300
            header: Component { AppearanceText { text: "Details" } }
            content: Component { Rectangle { implicitHeight: 50; implicitWidth: 100; color: "green" } }
        }
    }
    Component { id: unavailableComponent; ContentUnavailable { width: 300; title: "Keine Rennen"; symbol: "flag" } }
    Component { id: panelComponent; Panel { width: 300; Item { width: 10; height: 10 } } }

    function init() {
        rowTaps = 0
        Motion.reduced = false
    }

    function test_fittingChoice_data() {
        return [
            { tag: "exact", width: 600, shown: 0 },
            { tag: "within tolerance", width: 599.6, shown: 0 },
            { tag: "beyond tolerance", width: 599.4, shown: 1 }
        ]
    }
    function test_fittingChoice(data) {
        const view = createTemporaryObject(fitsComponent, testCase, { width: data.width })
        tryCompare(view, "shownIndex", data.shown)
        compare(view.implicitWidth, 600)
        compare(view.implicitHeight, data.shown === 0 ? 40 : 120)
    }

    function test_unboundedShowsFirst() {
        const view = createTemporaryObject(fitsComponent, testCase)
        tryCompare(view, "shownIndex", 0)
    }

    function test_hiddenChildTakesNoTap() {
        const view = createTemporaryObject(fitsComponent, testCase, { width: 300 })
        tryCompare(view, "shownIndex", 1)
        mouseClick(view, 250, 20)
        compare(rowTaps, 0)
        view.width = 700
        tryCompare(view, "shownIndex", 0)
        mouseClick(view, 250, 20)
        compare(rowTaps, 1)
    }

    function test_sectionRows() {
        const section = createTemporaryObject(sectionComponent, testCase)
        const box = section.children[1]
        // One row: a cell of at least 30 and no divider, inside a 1 px border.
        verify(box.height >= 32)
        const empty = createTemporaryObject(emptySectionComponent, testCase, { y: 100 })
        compare(empty.children[1].height, 2)
        verify(!empty.children[0].visible)
    }

    function test_disclosureUncontrolled() {
        const reported = []
        const group = createTemporaryObject(disclosureComponent, testCase)
        group.toggled.connect(shown => reported.push(shown))
        verify(!group.shown)
        const headerHeight = group.height
        Motion.reduced = true
        mouseClick(group, 20, 5)
        verify(group.shown)
        compare(reported, [true])
        tryCompare(group, "height", headerHeight + 50)
    }

    function test_disclosureControlled() {
        const group = createTemporaryObject(disclosureComponent, testCase, { expanded: true })
        verify(group.shown)
        mouseClick(group, 20, 5)
        verify(!group.shown)
        group.expanded = false
        group.expanded = true
        verify(group.shown)
    }

    function test_contentUnavailableMinHeight() {
        const block = createTemporaryObject(unavailableComponent, testCase)
        verify(block.height < 175)
        block.minHeight = 175
        compare(block.height, 175)
    }

    function test_panelPadding() {
        const panel = createTemporaryObject(panelComponent, testCase)
        compare(panel.padding, 22)   // the test window is 800 wide
        compare(Rules.panelPadding(759), 16)
    }
}
