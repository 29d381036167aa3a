import QtQuick
import Tarn.Ui

// A recessed field for machine strings: roomDeep fill and a hairline border.
// Holds one child, padded by horizontalPadding and verticalPadding; its border
// turns accent while that child has the keyboard focus.
ContentControl {
    id: well

    property real radius: 6

    horizontalPadding: 8
    verticalPadding: 6

    background: Surface {
        fillColor: TarnPalette.roomDeep
        radius: well.radius
        // The keyboard's place: a field being typed in is ringed in accent.
        borderColor: well.contentItem && well.contentItem.activeFocus ? TarnPalette.accent : TarnPalette.hairlineStrong
        borderWidth: well.contentItem && well.contentItem.activeFocus ? 1.5 : 1
    }
}
