import QtQuick
import QtQuick.Templates as T
import Tarn.Ui

// A recessed field for machine strings: roomDeep fill and a hairline border.
// Holds one child, padded by horizontalPadding and verticalPadding.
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
    }
}
