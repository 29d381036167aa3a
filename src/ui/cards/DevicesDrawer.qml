import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The account's devices against its limit; opens to list them, each with a
// Revoke button that asks nothing further.
ColumnLayout {
    id: drawer

    required property TarnAppModel model
    required property PanelViewState panel
    readonly property bool open: panel.showDevicesList

    spacing: 6

    DeviceLimit {
        id: deviceLimit
        model: drawer.model
    }

    // Each row gets the model with its device, so the rows read nothing
    // from outside their own delegate.
    function rowsFor(devices) {
        return devices.map(device => ({ "device": device, "app": drawer.model }))
    }

    TactileButton {
        objectName: "devicesDrawerHeader"
        Layout.fillWidth: true
        tactile: false
        text: CardLogic.devicesHeader(drawer.model.devices.length, deviceLimit.maximum)
        faceRadius: 7
        Accessible.description: drawer.open ? "Hides the devices" : "Shows the devices"
        onClicked: drawer.panel.showDevicesList = !drawer.panel.showDevicesList

        Surface {
            id: header
            fillColor: TarnPalette.panel
            radius: 7
            implicitHeight: headerRow.implicitHeight + 14
            implicitWidth: headerRow.implicitWidth + 20

            RowLayout {
                id: headerRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 7
                anchors.bottomMargin: 7

                Text {
                    textFormat: Text.PlainText
                    objectName: "devicesDrawerTitle"
                    text: CardLogic.devicesHeader(drawer.model.devices.length, deviceLimit.maximum)
                    font.pointSize: Type.label
                    font.weight: Font.DemiBold
                    color: TarnPalette.inkSecondary
                }
                Item { Layout.fillWidth: true }
                SymbolIcon {
                    objectName: "devicesDrawerChevron"
                    name: drawer.open ? "chevron.up" : "chevron.down"
                    color: TarnPalette.inkMuted
                    size: Type.fine
                }
            }
        }
    }

    // Grows and shrinks over 0.16 s, or at once with reduce motion.
    Item {
        id: listFrame
        objectName: "devicesList"
        Layout.fillWidth: true
        Layout.preferredHeight: drawer.open ? list.implicitHeight : 0
        visible: drawer.open || openClose.running
        opacity: drawer.open ? 1 : 0
        clip: true

        Behavior on Layout.preferredHeight {
            enabled: !Motion.reduceMotion
            NumberAnimation {
                id: openClose
                duration: 160
                easing.type: Easing.InOutQuad
            }
        }
        Behavior on opacity {
            enabled: !Motion.reduceMotion
            NumberAnimation { duration: 160; easing.type: Easing.InOutQuad }
        }

        ColumnLayout {
            id: list
            width: parent.width
            spacing: 5

            Repeater {
                model: drawer.rowsFor(drawer.model.devices)

                Surface {
                    id: deviceRow
                    required property var modelData
                    readonly property vpnDevice device: modelData.device
                    readonly property TarnAppModel app: modelData.app
                    objectName: "deviceRow_" + device.id
                    Accessible.role: Accessible.ListItem
                    Accessible.name: device.label + ", " + CardLogic.deviceDetailLine(device.regionId, device.ipv4Cidr)
                    Layout.fillWidth: true
                    fillColor: TarnPalette.panel
                    borderWidth: 0
                    radius: 7
                    implicitHeight: rowLayout.implicitHeight + 12

                    RowLayout {
                        id: rowLayout
                        anchors.fill: parent
                        anchors.leftMargin: 9
                        anchors.rightMargin: 9
                        anchors.topMargin: 6
                        anchors.bottomMargin: 6
                        spacing: 8

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 1

                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: deviceRow.device.label
                                font.pointSize: Type.label
                                font.weight: Font.Medium
                                color: TarnPalette.ink
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: CardLogic.deviceDetailLine(deviceRow.device.regionId, deviceRow.device.ipv4Cidr)
                                font.family: Type.mono
                                font.pointSize: Type.fine
                                color: TarnPalette.inkMuted
                            }
                        }

                        ChipButton {
                            objectName: "revokeButton_" + deviceRow.device.id
                            label: "Revoke"
                            Accessible.name: "Revoke device " + deviceRow.device.label
                            textSize: Type.small
                            textColor: TarnPalette.negative
                            fillColor: TarnPalette.roomDeep
                            borderColor: TarnPalette.tint(TarnPalette.negative, 0.35)
                            faceHorizontalPadding: 8
                            faceVerticalPadding: 4
                            onClicked: deviceRow.app.startRevokeDevice(deviceRow.device.id)
                        }
                    }
                }
            }
        }
    }
}
