import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The lower part of the balance card: loading, the address with its QR
// code, or unavailable with a retry.
ColumnLayout {
    id: sheet

    required property TarnAppModel model
    readonly property int depositState: CardLogic.depositState(model.isLoadingDeposit, model.usdcDeposit)
    readonly property string address: depositState === CardLogic.Address ? model.usdcDeposit.address : ""

    spacing: 9

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: TarnPalette.hairlineStrong
    }

    Item {
        objectName: "depositLoading"
        Layout.fillWidth: true
        visible: sheet.depositState === CardLogic.Loading
        implicitHeight: loadingRow.implicitHeight + 32

        Row {
            id: loadingRow
            anchors.centerIn: parent
            spacing: 8

            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                color: TarnPalette.inkMuted
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: "Loading USDC deposit address\u2026"
                font.pointSize: Type.label
                color: TarnPalette.inkMuted
            }
        }
    }

    RowLayout {
        objectName: "depositAddressDetails"
        Layout.fillWidth: true
        visible: sheet.depositState === CardLogic.Address
        spacing: 12

        Surface {
            objectName: "depositQrTile"
            visible: qr.available
            implicitWidth: 104 + 12
            implicitHeight: 104 + 12
            // The one white in the panel: scanners want a light backing.
            fillColor: "white"
            borderWidth: 0
            radius: 8

            QrCodeImage {
                id: qr
                objectName: "depositQrImage"
                Accessible.role: Accessible.Graphic
                Accessible.name: "QR code of the deposit address"
                x: 6
                y: 6
                width: 104
                height: 104
                payload: sheet.address
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 6

            Row {
                spacing: 5

                NetworkPill { label: "Base 8453" }
                NetworkPill { label: "HyperEVM 999" }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "minimumDeposit"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: sheet.depositState === CardLogic.Address ? CardLogic.minimumDepositText(sheet.model.usdcDeposit.minDepositUsd) : ""
                font.pointSize: Type.caption
                font.weight: Font.Medium
                color: TarnPalette.inkSecondary
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "Credits both VPN pass and Summit API."
                font.pointSize: Type.small
                color: TarnPalette.inkMuted
                wrapMode: Text.Wrap
            }
            SymbolTextButton {
                objectName: "copyAddressButton"
                Layout.fillWidth: true
                symbol: "doc.on.doc"
                symbolSize: Type.small
                label: "Copy address"
                textSize: Type.label
                contentColor: TarnPalette.roomDeep
                fillColor: TarnPalette.ink
                borderWidth: 0
                faceHeight: 28
                onClicked: Clipboard.copy(sheet.address, "Deposit address copied.", sheet.model)
            }
        }
    }

    Well {
        objectName: "depositAddressWell"
        Layout.fillWidth: true
        visible: sheet.depositState === CardLogic.Address
        radius: 6
        horizontalPadding: 8
        verticalPadding: 6

        ElidedSelectableText {
            objectName: "depositAddressText"
            text: sheet.address
            elide: Text.ElideMiddle
            font.family: Type.mono
            font.pointSize: Type.small
            font.weight: Font.Medium
            color: TarnPalette.inkLight
        }
    }

    RowLayout {
        objectName: "depositUnavailable"
        Layout.fillWidth: true
        visible: sheet.depositState === CardLogic.Unavailable

        Text {
            textFormat: Text.PlainText
            text: "Deposit address unavailable."
            font.pointSize: Type.label
            color: TarnPalette.inkMuted
        }
        Item { Layout.fillWidth: true }
        ChipButton {
            objectName: "retryDepositButton"
            label: "Retry"
            borderWidth: 0
            onClicked: sheet.model.startLoadDepositAddress()
        }
    }
}
