import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The account number just created, shown once so the user can save it.
Surface {
    id: card

    required property TarnAppModel model
    required property WireGuardController wg
    required property PanelViewState panel
    readonly property string token: model.newlyGeneratedToken ?? ""

    fillColor: TarnPalette.tint(TarnPalette.positiveWash, 0.65)
    borderColor: TarnPalette.tint(TarnPalette.positive, 0.45)
    radius: 10
    implicitHeight: column.implicitHeight + 22
    implicitWidth: column.implicitWidth + 22

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 11
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            Text {
                textFormat: Text.PlainText
                text: "Save account number"
                font.pointSize: Type.heading
                font.weight: Font.DemiBold
                color: TarnPalette.ink
            }
            Item { Layout.fillWidth: true }
            ChipButton {
                objectName: "savedButton"
                label: "Saved"
                textSize: Type.caption
                textColor: TarnPalette.inkSecondary
                faceHorizontalPadding: 8
                faceVerticalPadding: 4
                onClicked: card.model.dismissNewlyGeneratedToken()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Well {
                Layout.fillWidth: true
                radius: 7
                horizontalPadding: 9
                verticalPadding: 7

                TextInput {
                    objectName: "newAccountNumber"
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "New account number"
                            text: card.token
                    readOnly: true
                    selectByMouse: true
                    font.family: Type.mono
                    font.pointSize: Type.field
                    font.weight: Font.DemiBold
                    color: TarnPalette.inkLight
                    selectionColor: TarnPalette.panelAlt
                }
            }

            TactileButton {
                objectName: "copyAccountNumberButton"
                text: "Copy account number"
                faceRadius: 7
                onClicked: Clipboard.copy(card.token, "Account number copied.", card.model)

                Surface {
                    implicitWidth: 32
                    implicitHeight: 32
                    fillColor: TarnPalette.panelAlt
                    radius: 7

                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "doc.on.doc"
                        color: TarnPalette.ink
                        size: Type.body
                    }
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "Store this 16-digit number offline. Recovery requires it."
            font.pointSize: Type.caption
            color: TarnPalette.inkMuted
            wrapMode: Text.Wrap
        }
    }
}
