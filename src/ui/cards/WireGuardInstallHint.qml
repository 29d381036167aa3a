import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// Shown while wg-quick was not found: the distribution's install command,
// ready to copy.
Surface {
    id: hint

    required property TarnAppModel model
    required property WireGuardController wg
    readonly property string command: CardLogic.installCommand(wg)

    fillColor: TarnPalette.tint(TarnPalette.warn, 0.08)
    borderColor: TarnPalette.tint(TarnPalette.warn, 0.35)
    radius: 8
    implicitHeight: column.implicitHeight + 18
    implicitWidth: column.implicitWidth + 18

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 9
        spacing: 6

        RowLayout {
            spacing: 6

            SymbolIcon {
                name: "terminal"
                color: TarnPalette.warn
                size: Type.caption
            }
            Text {
                textFormat: Text.PlainText
                text: "Install wireguard-tools to connect"
                font.pointSize: Type.label
                font.weight: Font.DemiBold
                color: TarnPalette.inkMid
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Surface {
                Layout.fillWidth: true
                implicitHeight: commandText.implicitHeight + 12
                fillColor: TarnPalette.roomDeep
                borderWidth: 0
                radius: 6

                Text {
                    textFormat: Text.PlainText
                    id: commandText
                    objectName: "installCommandText"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    verticalAlignment: Text.AlignVCenter
                    text: hint.command
                    font.family: Type.mono
                    font.pointSize: Type.caption
                    font.weight: Font.Medium
                    color: TarnPalette.inkLight
                    elide: Text.ElideRight
                }
            }

            ChipButton {
                objectName: "copyInstallCommandButton"
                label: "Copy"
                textSize: Type.caption
                faceHeight: 26
                onClicked: Clipboard.copy(hint.command, "Install command copied.", hint.model)
            }
        }
    }
}
