import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// One setting with its switch: a title, a line saying what it does, and
// room for an action of its own before the switch.
Surface {
    id: row

    required property string title
    required property string detail
    required property bool checked
    // The switch's object name, for the keyboard's order and for tests.
    property string toggleName
    // Items placed between the words and the switch.
    default property alias extras: extrasRow.data

    signal toggled(bool checked)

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

        // The words take what the switch leaves and wrap there, so a long
        // line never pushes the switch past the card's edge.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1

            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                text: row.title
                font.pointSize: Type.body
                font.weight: Font.DemiBold
                color: TarnPalette.ink
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                text: row.detail
                font.pointSize: Type.small
                color: TarnPalette.inkMuted
            }
        }

        RowLayout {
            id: extrasRow
            spacing: 8
        }

        TactileControl {
            id: toggle
            objectName: row.toggleName
            readonly property TactileFeel feel: TactileFeel {
                control: toggle
                tactile: false
                faceRadius: toggle.height / 2
            }

            text: row.title
            Accessible.description: row.detail
            checkable: true
            checked: row.checked
            onToggled: row.toggled(checked)

            Surface {
                objectName: row.toggleName + "Track"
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
