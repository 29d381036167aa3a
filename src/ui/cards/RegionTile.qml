import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// One region of the grid: live, selected or neither, with its latency and
// whether it is online. A screen reader meets the tiles as one choice: radio
// buttons, the picked or live one checked.
TactileControl {
    id: tile

    required property vpnRegion region
    required property TarnAppModel model
    required property WireGuardController wg
    readonly property int kind: CardLogic.tileKind(region.id, model.selectedRegionId, wg.state)
    readonly property bool live: kind === CardLogic.Live
    readonly property TactileFeel feel: TactileFeel {
        control: tile
    }

    objectName: "regionTile_" + region.id
    text: CardLogic.regionAccessibleName(region)
    // The model decides which tile is checked; a click only asks for the region.
    exclusive: true
    checked: kind !== CardLogic.Neither
    onClicked: model.startSelectRegion(region.id)

    Surface {
        id: face
        objectName: "regionTileFace_" + tile.region.id
        implicitHeight: column.implicitHeight + 16
        implicitWidth: column.implicitWidth + 18
        fillColor: tile.live ? TarnPalette.positiveWash : tile.kind === CardLogic.Selected ? TarnPalette.panelAlt : TarnPalette.panel
        borderColor: tile.live ? TarnPalette.positive : tile.kind === CardLogic.Selected ? TarnPalette.accent : TarnPalette.hairlineStrong
        borderWidth: tile.kind === CardLogic.Neither ? 1 : 1.25
        radius: 8

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.leftMargin: 9
            anchors.rightMargin: 9
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 5

                Text {
                    textFormat: Text.PlainText
                    text: tile.region.shortBadge
                    font.pointSize: Type.body
                    font.weight: Font.Bold
                    color: tile.live ? TarnPalette.positive : TarnPalette.ink
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 2 }
                Text {
                    textFormat: Text.PlainText
                    text: CardLogic.regionLatencyText(tile.region)
                    font.pointSize: Type.small
                    font.weight: Font.Medium
                    color: TarnPalette.inkMuted
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 5

                Rectangle {
                    objectName: "regionStatusDot_" + tile.region.id
                    implicitWidth: 5
                    implicitHeight: 5
                    radius: 2.5
                    color: CardLogic.regionOnline(tile.region.status) ? TarnPalette.positive : TarnPalette.negative
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: tile.region.city
                    font.pointSize: Type.caption
                    color: TarnPalette.inkSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
    }
}
