import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The shared prepaid balance, the pass, the API perk, and the deposit
// section that opens inside the card.
CardSurface {
    id: card

    required property TarnAppModel model
    required property WireGuardController wg
    required property PanelViewState panel
    readonly property bool passActive: CardLogic.passIsActive(model.activePass)

    spacing: 9

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2

            Text {
                textFormat: Text.PlainText
                objectName: "balanceText"
                text: CardLogic.balanceText(card.model.balanceUsd)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pointSize: Type.figure
                font.weight: Font.Bold
                color: TarnPalette.ink
            }

            // The perk tag moves to a line of its own rather than pushing
            // the deposit button out of the card.
            Flow {
                Layout.fillWidth: true
                spacing: 6

                Text {
                    textFormat: Text.PlainText
                    objectName: "passLine"
                    width: Math.min(implicitWidth, parent.width)
                    wrapMode: Text.Wrap
                    text: CardLogic.passLine(card.model.activePass)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pointSize: Type.caption
                    font.weight: card.passActive ? Font.Medium : Font.Normal
                    color: card.passActive ? TarnPalette.positive : TarnPalette.inkMuted
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "apiPerkTag"
                    visible: CardLogic.showsPerkTag(card.model.apiPerk)
                    text: "\u00B7 API perk"
                    font.pointSize: Type.caption
                    font.weight: Font.DemiBold
                    color: TarnPalette.positive
                }
            }
        }

        Item { implicitWidth: 6 }

        SymbolTextButton {
            objectName: "depositToggleButton"
            symbol: "qrcode"
            label: CardLogic.depositToggleLabel(card.model.showDepositSheet)
            onClicked: card.model.startToggleDepositSheet()
        }
    }

    DepositQrSheet {
        objectName: "depositQrSheet"
        Layout.fillWidth: true
        visible: card.model.showDepositSheet
        model: card.model
    }
}
