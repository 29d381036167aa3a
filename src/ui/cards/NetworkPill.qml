import QtQuick
import Tarn.Ui

// A network that accepts the deposit address.
Surface {
    property alias label: caption.text

    fillColor: TarnPalette.panel
    radius: 5
    implicitWidth: caption.implicitWidth + 12
    implicitHeight: caption.implicitHeight + 6

    Text {
        textFormat: Text.PlainText
        id: caption
        anchors.centerIn: parent
        font.pointSize: Type.fine
        font.weight: Font.DemiBold
        color: TarnPalette.inkSecondary
    }
}
