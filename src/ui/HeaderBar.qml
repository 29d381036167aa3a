import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// Logo, title and subtitle, and the status pill.
Rectangle {
    id: header

    required property PanelState panelState
    // Where the status pill begins: a notice covers the header up to there.
    readonly property real pillLeft: row.x + pill.x

    color: TarnPalette.roomDeep
    implicitHeight: row.implicitHeight + 2 * 10

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10

        Surface {
            objectName: "logo"
            implicitWidth: 28
            implicitHeight: 28
            radius: 7
            borderWidth: 0
            fillColor: TarnPalette.accent
            fillColorEnd: TarnPalette.accentDeep

            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "T"
                color: TarnPalette.white
                font.pointSize: Type.display
                font.weight: Font.Black
            }
        }
        ColumnLayout {
            spacing: 1

            Text {
                textFormat: Text.PlainText
                objectName: "headerTitle"
                text: "TARN"
                color: TarnPalette.ink
                font.pointSize: Type.title
                font.weight: Font.Bold
            }
            Text {
                textFormat: Text.PlainText
                objectName: "headerSubtitle"
                text: header.panelState.subtitle
                color: TarnPalette.inkMuted
                font.pointSize: Type.caption
                font.family: header.panelState.subtitleIsAccountHint ? Type.mono : Type.sans
                font.weight: header.panelState.subtitleIsAccountHint ? Font.Medium : Font.Normal
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 6
        }
        EncryptedStatusPill {
            id: pill
            panelState: header.panelState
        }
    }
}
