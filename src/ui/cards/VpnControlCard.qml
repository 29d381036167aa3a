import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// Connect and disconnect, pick the region, arm the kill switch, and see the
// account's devices.
CardSurface {
    id: card

    required property TarnAppModel model
    required property WireGuardController wg
    required property PanelViewState panel

    spacing: 10

    // Each tile gets the model and the controller with its region, so the
    // tiles read nothing from outside their own delegate.
    function tilesFor(regions) {
        return regions.map(region => ({ "region": region, "app": card.model, "tunnel": card.wg }))
    }

    ConnectHeroButton {
        Layout.fillWidth: true
        model: card.model
        wg: card.wg
    }

    // Locked down with no tunnel: why the network is gone.
    Text {
        objectName: "lockdownLine"
        Layout.fillWidth: true
        visible: card.model.lockdownLine.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: card.model.lockdownLine
        font.pointSize: Type.small
        color: TarnPalette.warn
    }

    // A reconnect under way, or a server that stopped answering.
    Text {
        objectName: "tunnelHealth"
        Layout.fillWidth: true
        readonly property string line: CardLogic.healthLine(card.wg.state, card.model.isReconnecting)
        visible: line.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: line
        font.pointSize: Type.small
        color: TarnPalette.warn
    }

    WireGuardInstallHint {
        objectName: "wireGuardInstallHint"
        Layout.fillWidth: true
        visible: !card.wg.hasWgQuick
        model: card.model
        wg: card.wg
    }

    GridLayout {
        id: regionGrid
        objectName: "regionGrid"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 6
        rowSpacing: 6

        // Arrow keys move the focus between the tiles.
        Keys.onPressed: event => {
            let current = -1
            for (let index = 0; index < tiles.count; ++index) {
                if (tiles.itemAt(index).activeFocus)
                    current = index
            }
            const next = CardLogic.gridNeighbour(current, tiles.count, regionGrid.columns, event.key)
            if (next >= 0) {
                tiles.itemAt(next).forceActiveFocus(Qt.TabFocusReason)
                event.accepted = true
            }
        }

        Repeater {
            id: tiles
            model: card.tilesFor(card.model.regions)

            RegionTile {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumWidth: 10
                region: modelData.region
                model: modelData.app
                wg: modelData.tunnel
            }
        }
    }

    KillSwitchRow {
        Layout.fillWidth: true
        model: card.model
        wg: card.wg
    }

    ToggleRow {
        Layout.fillWidth: true
        title: "Lockdown"
        detail: "Block all traffic without the tunnel"
        toggleName: "lockdown"
        checked: card.model.lockdown
        onToggled: checked => card.model.startSetLockdown(checked)
    }

    ToggleRow {
        Layout.fillWidth: true
        title: "Allow local network"
        detail: "Printers, shares and devices on this network pass the block"
        toggleName: "allowLocalNetwork"
        checked: card.model.allowLocalNetwork
        onToggled: checked => card.model.startSetAllowLocalNetwork(checked)
    }

    ToggleRow {
        Layout.fillWidth: true
        title: "Connect at start"
        detail: "Connect when TARN starts signed in"
        toggleName: "autoConnect"
        checked: card.model.autoConnect
        onToggled: checked => card.model.autoConnect = checked
    }

    ToggleRow {
        Layout.fillWidth: true
        title: "Auto-reconnect"
        detail: "Bring back a tunnel that stops answering"
        toggleName: "autoReconnect"
        checked: card.model.autoReconnect
        onToggled: checked => card.model.autoReconnect = checked
    }

    ToggleRow {
        Layout.fillWidth: true
        title: "Notifications"
        detail: "Tell me about drops while the panel is closed"
        toggleName: "notifications"
        checked: card.model.notificationsEnabled
        onToggled: checked => card.model.notificationsEnabled = checked
    }

    DevicesDrawer {
        objectName: "devicesDrawer"
        Layout.fillWidth: true
        visible: CardLogic.showsDevicesDrawer(card.model.isSignedIn, card.model.devices.length)
        model: card.model
        panel: card.panel
    }

    ExcludedAppsView {
        objectName: "excludedAppsView"
        Layout.fillWidth: true
        visible: card.model.isSignedIn
        apps: card.model.excludedApps
    }

    LeakCheckView {
        objectName: "leakCheckView"
        Layout.fillWidth: true
        visible: card.model.isSignedIn
        leakCheck: card.model.leakCheck
    }
}
