import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// A footer button: optional symbol and a text on a 28-high chip.
TactileButton {
    id: button

    property string label
    property string symbol
    property color textColor: TarnPalette.inkSecondary
    property color chipColor: TarnPalette.panel
    property int textWeight: Font.Medium
    property real chipPadding: 9

    text: button.label
    faceRadius: 7

    Surface {
        implicitWidth: row.implicitWidth + 2 * button.chipPadding
        implicitHeight: 28
        radius: 7
        fillColor: button.chipColor

        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 4

            SymbolIcon {
                visible: button.symbol !== ""
                name: button.symbol
                color: button.textColor
                size: Type.small
            }
            Text {
                textFormat: Text.PlainText
                text: button.label
                color: button.textColor
                font.pointSize: Type.label
                font.weight: button.textWeight
            }
        }
    }
}
