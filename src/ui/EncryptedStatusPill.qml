import QtQuick
import Tarn.Ui

// The tunnel's state as a capsule: a dot and a label.
Surface {
    id: pill
    objectName: "statusPill"

    required property PanelState panelState

    implicitWidth: row.implicitWidth + 2 * 9
    implicitHeight: row.implicitHeight + 2 * 5
    radius: height / 2
    Accessible.role: Accessible.StaticText
    Accessible.name: "Status: " + pill.panelState.pillLabel
    fillColor: panelState.pillFillColor
    borderColor: panelState.pillBorderColor

    Row {
        id: row
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Surface {
            objectName: "statusPillDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: width / 2
            borderWidth: 0
            fillColor: pill.panelState.pillDotColor
        }
        Text {
            textFormat: Text.PlainText
            objectName: "statusPillLabel"
            Accessible.ignored: true
            text: pill.panelState.pillLabel
            color: pill.panelState.pillLabelColor
            font.pointSize: Type.caption
            font.weight: Font.DemiBold
        }
    }
}
