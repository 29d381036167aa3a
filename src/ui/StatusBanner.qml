import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// One message with its symbol and a close button. The message wraps onto as
// many lines as it needs.
Surface {
    id: banner
    objectName: "statusBanner"

    property string message
    property string symbol
    property color symbolColor

    signal dismissed

    radius: 9
    // Said as soon as it shows.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: banner.message
    implicitHeight: row.implicitHeight + 2 * 8

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        SymbolIcon {
            objectName: "bannerSymbol"
            name: banner.symbol
            color: banner.symbolColor
            size: Type.body
        }
        Text {
            textFormat: Text.PlainText
            objectName: "bannerMessage"
            Layout.fillWidth: true
            text: banner.message
            wrapMode: Text.Wrap
            Accessible.ignored: true
            color: TarnPalette.inkMid
            font.pointSize: Type.label
            font.weight: Font.Medium
        }
        Item {
            implicitWidth: 4
        }
        // A plain button: no press effect.
        TactileButton {
            objectName: "bannerCloseButton"
            tactile: false
            text: "Close message"
            faceRadius: 5
            onClicked: banner.dismissed()

            Surface {
                implicitWidth: 20
                implicitHeight: 20
                radius: 5
                borderWidth: 0
                fillColor: TarnPalette.panelAlt

                SymbolIcon {
                    anchors.centerIn: parent
                    name: "xmark"
                    color: TarnPalette.inkMuted
                    size: Type.fine
                }
            }
        }
    }
}
