import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The big connect / disconnect button; its look comes whole from CardLogic.
TactileButton {
    id: button

    required property TarnAppModel model
    required property WireGuardController wg
    readonly property heroButtonLook look: CardLogic.heroLook(wg.state, model.isLoading, model.isSignedIn, model.regions,
                                                   model.selectedRegionId, model.selectedRegion)
    readonly property color mainColour: look.connected ? TarnPalette.positive : TarnPalette.roomDeep

    objectName: "connectHeroButton"
    enabled: look.enabled
    text: look.title
    faceRadius: 10
    Accessible.description: look.subtitle
    opacity: look.opacity
    onClicked: model.startToggleConnection()

    Surface {
        objectName: "connectHeroFace"
        implicitHeight: row.implicitHeight + 22
        implicitWidth: row.implicitWidth + 24
        fillColor: button.look.connected ? TarnPalette.positiveWash : TarnPalette.ink
        borderColor: button.look.connected ? TarnPalette.tint(TarnPalette.positive, 0.55) : "transparent"
        borderWidth: button.look.connected ? 1 : 0
        radius: 10

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 11
            anchors.bottomMargin: 11
            spacing: 12

            Rectangle {
                objectName: "connectHeroOrb"
                implicitWidth: 38
                implicitHeight: 38
                radius: 19
                color: button.look.connected ? TarnPalette.tint(TarnPalette.positive, 0.2) : TarnPalette.tint(TarnPalette.roomDeep, 0.12)

                Spinner {
                    objectName: "connectHeroSpinner"
                    anchors.centerIn: parent
                    visible: button.look.busy
                    color: button.mainColour
                }
                SymbolIcon {
                    objectName: "connectHeroOrbSymbol"
                    anchors.centerIn: parent
                    visible: !button.look.busy
                    name: button.look.orbSymbol
                    color: button.mainColour
                    size: Type.figure
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 2

                Text {
                    textFormat: Text.PlainText
                    objectName: "connectHeroTitle"
                    text: button.look.title
                    font.pointSize: Type.display
                    font.weight: Font.Bold
                    color: button.mainColour
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "connectHeroSubtitle"
                    Layout.fillWidth: true
                    text: button.look.subtitle
                    font.pointSize: Type.caption
                    font.weight: Font.Medium
                    color: button.look.connected ? TarnPalette.tint(TarnPalette.positive, 0.8) : TarnPalette.tint(TarnPalette.roomDeep, 0.72)
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
            }

            Item { Layout.minimumWidth: 4; Layout.fillWidth: false }

            SymbolIcon {
                objectName: "connectHeroTrailingSymbol"
                name: button.look.trailingSymbol
                color: TarnPalette.tint(button.mainColour, 0.85)
                size: Type.hero
            }
        }
    }
}
