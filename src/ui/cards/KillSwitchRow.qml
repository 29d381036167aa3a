import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The kill-switch choice: read from the controller, changed through the
// model, which loads or lifts the block at once while a tunnel is up.
Surface {
    id: row

    required property TarnAppModel model
    required property WireGuardController wg

    fillColor: TarnPalette.panel
    radius: 8
    implicitHeight: layout.implicitHeight + 16
    implicitWidth: layout.implicitWidth + 20

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        ColumnLayout {
            spacing: 1

            Text {
                textFormat: Text.PlainText
                text: "Kill switch"
                font.pointSize: Type.body
                font.weight: Font.DemiBold
                color: TarnPalette.ink
            }
            Text {
                textFormat: Text.PlainText
                text: "Strict full-tunnel routing"
                font.pointSize: Type.small
                color: TarnPalette.inkMuted
            }
        }

        Item { Layout.fillWidth: true }

        // Someone removed the block's rules: one press loads them again.
        SymbolTextButton {
            objectName: "reapplyKillSwitch"
            visible: row.wg.killSwitchRulesMissing
            symbol: "arrow.clockwise"
            label: "Re-apply"
            onClicked: row.model.startReapplyKillSwitch()
        }

        TactileControl {
            id: toggle
            objectName: "killSwitch"
            readonly property TactileFeel feel: TactileFeel {
                control: toggle
                tactile: false
                faceRadius: toggle.height / 2
            }

            text: "Kill switch"
            Accessible.description: "Strict full-tunnel routing"
            checkable: true
            checked: row.wg.killSwitchEnabled
            onToggled: row.model.startSetKillSwitch(checked)

            Surface {
                objectName: "killSwitchTrack"
                implicitWidth: 32
                implicitHeight: 18
                radius: height / 2
                fillColor: toggle.checked ? TarnPalette.positive : TarnPalette.panelAlt
                borderWidth: toggle.checked ? 0 : 1

                Rectangle {
                    width: parent.height - 4
                    height: width
                    radius: width / 2
                    y: 2
                    x: toggle.checked ? parent.width - width - 2 : 2
                    color: TarnPalette.ink
                }
            }
        }
    }
}
