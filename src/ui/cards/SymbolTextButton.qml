import QtQuick
import Tarn.Ui

// A pressable face holding a symbol and a text side by side, centred.
TactileButton {
    id: button

    property string symbol
    property alias label: button.text
    property real symbolSize: Type.label
    property real textSize: Type.body
    property color contentColor: TarnPalette.ink
    property color fillColor: TarnPalette.panelAlt
    property real borderWidth: 1
    property real radius: 7
    property real faceHeight: 30
    property real faceHorizontalPadding: 10

    faceRadius: button.radius

    Surface {
        id: face
        objectName: button.objectName ? button.objectName + "Face" : ""
        fillColor: button.fillColor
        borderWidth: button.borderWidth
        radius: button.radius
        implicitWidth: row.implicitWidth + 2 * button.faceHorizontalPadding
        implicitHeight: button.faceHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.symbol
                color: button.contentColor
                size: button.symbolSize
            }
            Text {
                textFormat: Text.PlainText
                id: caption
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font.pointSize: button.textSize
                font.weight: Font.DemiBold
                color: button.contentColor
            }
        }
    }
}
