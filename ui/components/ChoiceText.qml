import QtQuick
import Korvelin.Theme

// A title (two lines) over an optional one-line subtitle.
Column {
    id: root

    property string title
    property string subtitle
    property var color: undefined

    AppearanceText {
        width: Math.min(implicitWidth, root.width > 0 ? root.width : implicitWidth)
        text: root.title
        style: TS.sf(TS.Body, { weight: 500, color: root.color ?? Theme.textPrimary })
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    AppearanceText {
        visible: root.subtitle !== ""
        width: Math.min(implicitWidth, root.width > 0 ? root.width : implicitWidth)
        text: root.subtitle
        style: TS.sf(TS.Footnote, { color: Theme.textMuted })
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
