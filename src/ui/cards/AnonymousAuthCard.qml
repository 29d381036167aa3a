import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// Sign in with a 16-digit account number, or ask for a new account.
CardSurface {
    id: card

    required property TarnAppModel model
    required property WireGuardController wg
    required property PanelViewState panel

    spacing: 9

    RowLayout {
        Layout.fillWidth: true

        Text {
            textFormat: Text.PlainText
            text: "Anonymous account"
            font.pointSize: Type.heading
            font.weight: Font.DemiBold
            color: TarnPalette.ink
        }
        Item { Layout.fillWidth: true }
        Text {
            textFormat: Text.PlainText
            text: "Zero email"
            font.pointSize: Type.caption
            font.weight: Font.Medium
            color: TarnPalette.inkMuted
        }
    }

    Well {
        Layout.fillWidth: true
        radius: 8
        horizontalPadding: 10
        verticalPadding: 8

        TextInput {
            id: field
            objectName: "accountNumberField"
            font.family: Type.mono
            font.pointSize: Type.field
            font.weight: Font.Medium
            color: TarnPalette.inkLight
            selectionColor: TarnPalette.panelAlt
            selectByMouse: true
            clip: true
            activeFocusOnTab: true
            Accessible.role: Accessible.EditableText
            Accessible.name: "Account number"
            Component.onCompleted: text = card.panel.tokenInput

            // Only the user's edits are reformatted; the panel's value is
            // always in the formatted form already.
            onTextEdited: {
                const formatted = card.model.format16DigitToken(text)
                if (formatted !== text)
                    text = formatted
                card.panel.tokenInput = text
            }
            onAccepted: card.model.startSignIn(card.panel.tokenInput)

            Connections {
                target: card.panel
                function onTokenInputChanged() {
                    if (field.text !== card.panel.tokenInput)
                        field.text = card.panel.tokenInput
                }
            }

            Text {
                textFormat: Text.PlainText
                anchors.fill: parent
                visible: field.text.length === 0 && field.preeditText.length === 0
                text: "0000-0000-0000-0000"
                font: field.font
                color: TarnPalette.inkMuted
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        TactileButton {
            id: signIn
            objectName: "signInButton"
            text: "Sign in"
            Accessible.description: card.model.isSubmittingAuth ? "Signing in" : ""
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            enabled: CardLogic.signInEnabled(card.panel.tokenInput, card.model.isSubmittingAuth)
            // The dimming follows the digit count alone.
            opacity: CardLogic.signInOpacity(card.panel.tokenInput)
            onClicked: card.model.startSignIn(card.panel.tokenInput)

            Surface {
                objectName: "signInFace"
                Accessible.ignored: true
                implicitHeight: 34
                fillColor: TarnPalette.ink
                borderWidth: 0
                radius: 8

                Row {
                    anchors.centerIn: parent
                    spacing: 6

                    Spinner {
                        objectName: "signInSpinner"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.model.isSubmittingAuth
                        color: TarnPalette.roomDeep
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Sign in"
                        font.pointSize: Type.heading
                        font.weight: Font.DemiBold
                        color: TarnPalette.roomDeep
                    }
                }
            }
        }

        ChipButton {
            objectName: "generateNumberButton"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            enabled: !card.model.isSubmittingAuth
            label: "Generate number"
            textSize: Type.heading
            radius: 8
            faceHeight: 34
            onClicked: card.model.startCreateAnonymousAccount()
        }
    }
}
