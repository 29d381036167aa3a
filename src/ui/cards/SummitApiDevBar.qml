import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// Points OpenAI- and Anthropic-style tools at the gateway.
CardSurface {
    id: card

    required property TarnAppModel model
    required property WireGuardController wg
    required property PanelViewState panel

    spacing: 8

    RowLayout {
        Layout.fillWidth: true

        Text {
            textFormat: Text.PlainText
            text: "Summit API"
            font.pointSize: Type.heading
            font.weight: Font.DemiBold
            color: TarnPalette.ink
        }
        Item { Layout.fillWidth: true }
        Text {
            textFormat: Text.PlainText
            text: "OpenAI \u00B7 Anthropic"
            font.pointSize: Type.caption
            color: TarnPalette.inkMuted
        }
    }

    Well {
        Layout.fillWidth: true
        radius: 8
        horizontalPadding: 8
        verticalPadding: 8

        Column {
            spacing: 4

            CodeLine {
                objectName: "openAiCodeLine"
                width: parent.width
                text: card.model.openAiCodeLine
            }
            CodeLine {
                objectName: "anthropicCodeLine"
                width: parent.width
                text: card.model.anthropicCodeLine
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        SymbolTextButton {
            objectName: "copyExportsButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            symbol: "terminal"
            symbolSize: Type.caption
            label: "Copy exports"
            faceHeight: 31
            onClicked: Clipboard.copy(card.model.shellExports, "Shell exports copied.", card.model)
        }
        SymbolTextButton {
            objectName: "apiKeysButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            symbol: "key.fill"
            symbolSize: Type.caption
            label: "API keys"
            Accessible.role: Accessible.Link
            faceHeight: 31
            onClicked: card.model.openWebKeys()
        }
    }
}
