import QtQuick
import QtQuick.Templates as T
import Tarn.Ui

// A recessed field for machine strings: roomDeep fill and a hairline border.
// Holds one child, padded by horizontalPadding and verticalPadding; its border
// turns accent while that child has the keyboard focus.
T.Control {
    id: well

    default property Item content
    property real radius: 6

    horizontalPadding: 8
    verticalPadding: 6
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: well.content
    background: Surface {
        fillColor: TarnPalette.roomDeep
        radius: well.radius
        // The keyboard's place: a field being typed in is ringed in accent.
        borderColor: well.content && well.content.activeFocus ? TarnPalette.accent : TarnPalette.hairlineStrong
        borderWidth: well.content && well.content.activeFocus ? 1.5 : 1
    }
}
