import QtQuick
import Tarn.Ui

// A pressable text chip: the text on a rounded fill, sized by its padding
// unless a face height is given.
TactileButton {
    id: button

    property alias label: button.text
    property real textSize: Type.label
    property int textWeight: Font.DemiBold
    property color textColor: TarnPalette.ink
    property color fillColor: TarnPalette.panelAlt
    property color borderColor: TarnPalette.hairlineStrong
    property real borderWidth: 1
    property real radius: 6
    property real faceHorizontalPadding: 9
    property real faceVerticalPadding: 4
    // 0 lets the text and vertical padding decide.
    property real faceHeight: 0

    faceRadius: button.radius
    implicitWidth: face.implicitWidth
    implicitHeight: face.implicitHeight

    Surface {
        id: face
        objectName: button.objectName ? button.objectName + "Face" : ""
        fillColor: button.fillColor
        borderColor: button.borderColor
        borderWidth: button.borderWidth
        radius: button.radius
        implicitWidth: caption.implicitWidth + 2 * button.faceHorizontalPadding
        implicitHeight: button.faceHeight > 0 ? button.faceHeight : caption.implicitHeight + 2 * button.faceVerticalPadding

        Text {
            textFormat: Text.PlainText
            id: caption
            anchors.centerIn: parent
            text: button.text
            font.pointSize: button.textSize
            font.weight: button.textWeight
            color: button.textColor
        }
    }
}
