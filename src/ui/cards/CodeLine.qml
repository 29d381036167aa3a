import QtQuick
import Tarn.Ui

// One line of the code box: selectable, cut at its end when too long.
ElidedSelectableText {
    elide: Text.ElideRight
    font.family: Type.mono
    font.pointSize: Type.small
    font.weight: Font.Medium
    color: TarnPalette.inkLight
}
