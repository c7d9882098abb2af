import QtQuick
import QtQuick.Templates as T
import QtTest
import Korvelin.Theme
import Korvelin.Symbols
import Korvelin.Components
import Korvelin.Components.Core

TestCase {
    id: testCase
    name: "Text"
    width: 600
    height: 400
    when: windowShown
    visible: true

    Component { id: stextComponent; SText { text: "Rundenzeit" } }
    Component { id: labelComponent; SLabel { text: "Start"; symbol: "flag.fill" } }
    Component { id: iconComponent; SfIcon {} }
    Component { id: readoutComponent; TimingReadout { caption: "Tempo"; value: "—"; unit: "km/h" } }
    Component { id: badgeComponent; RacePhaseBadge {} }
    Component { id: flowComponent; FlowHeader { width: 400; title: "Fahrer"; subtitle: "Wer fährt?"; symbol: "person.2" } }
    Component { id: choiceComponent; ChoiceText { title: "Porsche" } }

    function init() { Theme.profile = Theme.Korvelin }

    function test_stextFits() {
        const text = createTemporaryObject(stextComponent, testCase, { style: TS.sf(TS.Body), minScale: 0.75 })
        compare(text.width, text.naturalWidth)
        compare(text.fit.scale, 1)
        verify(!text.fit.elide)
        compare(text.label.elide, Text.ElideNone)
    }

    function test_stextShrinksThenElides() {
        const text = createTemporaryObject(stextComponent, testCase, { style: TS.sf(TS.Body), minScale: 0.75 })
        text.width = text.naturalWidth / 2
        compare(text.fit.scale, 0.75)
        compare(text.label.elide, Text.ElideRight)
        compare(text.label.font.pointSize, 15 * 0.75 * 72 / 96)
    }

    function test_stextWithoutStyleOnlyElides() {
        const text = createTemporaryObject(stextComponent, testCase, { minScale: 0.5 })
        const size = text.label.font.pointSize
        text.width = text.naturalWidth / 2
        compare(text.label.font.pointSize, size)
        compare(text.label.elide, Text.ElideRight)
    }

    function test_symbolSizeAndSharing() {
        const icon = createTemporaryObject(iconComponent, testCase, { name: "car.2.fill", size: 15 })
        compare(icon.width, 17.25)
        compare(icon.height, 17.25)
        const other = createTemporaryObject(iconComponent, testCase, { name: "car.side.fill" })
        compare(icon.glyph, other.glyph)
        const detailed = createTemporaryObject(iconComponent, testCase, { name: "car.side" })
        verify(detailed.glyph !== icon.glyph)
        const unknown = createTemporaryObject(iconComponent, testCase, { name: "Car.Side" })
        compare(unknown.glyph, createTemporaryObject(iconComponent, testCase, { name: "no.such.symbol" }).glyph)
    }

    function test_symbolColoursInTheLightProfile() {
        Theme.profile = Theme.White
        const inherited = createTemporaryObject(iconComponent, testCase, { name: "flag", "palette.windowText": "#EAF1F8" })
        verify(Theme.sameColor(inherited.drawnColor, "#142133"))
        const lime = createTemporaryObject(iconComponent, testCase, { name: "flag", color: "#CFFC45" })
        verify(Theme.sameColor(lime.drawnColor, "#375E13"))
        Theme.profile = Theme.Korvelin
        verify(Theme.sameColor(lime.drawnColor, "#CFFC45"))
    }

    function test_labelDefaultsToWhite() {
        const label = createTemporaryObject(labelComponent, testCase, { "palette.windowText": "#FFFFFF" })
        verify(Theme.sameColor(label.textColor, "#FFFFFF"))
        Theme.profile = Theme.White
        verify(Theme.sameColor(label.textColor, "#142133"))
    }

    function test_readoutLabelKeepsUnitWithoutValue() {
        const readout = createTemporaryObject(readoutComponent, testCase)
        verify(!readout.showsUnit)
        compare(readout.Accessible.name, "Tempo — km/h")
        readout.unit = ""
        compare(readout.Accessible.name, "Tempo —")
    }

    function test_badgeSymbols_data() {
        return [
            { tag: "paused", phase: RacePhase.Paused, symbol: "pause.fill", label: "PAUSIERT" },
            { tag: "running", phase: RacePhase.Running, symbol: "flag.fill", label: "LÄUFT" },
            { tag: "staging", phase: RacePhase.Staging, symbol: "flag.fill", label: "STARTAUFSTELLUNG" }
        ]
    }
    function test_badgeSymbols(data) {
        const badge = createTemporaryObject(badgeComponent, testCase, { phase: data.phase })
        compare(badge.symbol, data.symbol)
        compare(badge.children[0].text, data.label)
    }

    // A number that names no phase gets the staging look, as an unknown stored name does.
    function test_phaseOutsideTheEnum() {
        for (const value of [-1, RacePhase.Cancelled + 1]) {
            compare(Display.phaseLabel(value), Display.phaseLabel(RacePhase.Staging))
            verify(Theme.sameColor(Display.phase(value), Display.phase(RacePhase.Staging)))
        }
        verify(!Theme.sameColor(Display.phase(RacePhase.Running), Display.phase(RacePhase.Staging)))
    }

    function test_flowHeaderSegments() {
        const header = createTemporaryObject(flowComponent, testCase, { step: 1, count: 3 })
        compare(header.Accessible.name, "Schritt 1 von 3")
        verify(Theme.sameColor(Rules.flowSegmentColor(Theme.profile, 1, 1), Theme.panelAccent))
        verify(Theme.sameColor(Rules.flowSegmentColor(Theme.profile, 2, 1), Theme.border))
        header.count = 0
        compare(header.Accessible.name, "Schritt 1 von 0")
    }

    function test_singletons() {
        compare(Display.time(null), "—")
        compare(Display.speed(undefined), "—")
        compare(Display.clock(3600000), "1:00:00")
        compare(Display.clock(NaN), "00:00")
        compare(Display.phaseLabel(RacePhase.Cancelled), "Abgebrochen")
        compare(TS.sf(TS.Headline).weight, 700)
        compare(TS.sf(TS.Headline, { weight: 400 }).weight, 400)
        compare(TS.styleSize(TS.Caption), 13)
        const readout = TS.sfSize("#FFFFFF", 17.25, { monospaced: true, weight: 800 })
        compare(readout.size, 17.25)
        compare(readout.weight, 800)
        verify(readout.monospaced)
        compare(readout.lineHeight, 1.193 * 17.25)
        Theme.profile = Theme.White
        verify(Theme.sameColor(Theme.mapping.textStyle(TS.sf(TS.Body, { color: "#4DE6FF" })).color, "#23588D"))
        verify(!Theme.mapping.textStyle(TS.sf(TS.Body)).hasColor)
        compare(Theme.label, "Hell")
        compare(Theme.profileName, "white")
    }

    function test_choiceTextWithoutSubtitle() {
        const choice = createTemporaryObject(choiceComponent, testCase)
        const titleHeight = choice.children[0].height
        compare(choice.height, titleHeight)
        choice.subtitle = "1:32"
        tryVerify(() => choice.height > titleHeight)
    }
}
