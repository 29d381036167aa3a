import QtQuick
import Tarn.Ui

// The kill-switch choice: read from the controller, changed through the
// model, which loads or lifts the block at once while a tunnel is up.
ToggleRow {
    id: row

    required property TarnAppModel model
    required property WireGuardController wg

    title: "Kill switch"
    detail: "Strict full-tunnel routing"
    toggleName: "killSwitch"
    checked: row.wg.killSwitchEnabled
    onToggled: checked => row.model.startSetKillSwitch(checked)

    // Someone removed the block's rules: one press loads them again.
    SymbolTextButton {
        objectName: "reapplyKillSwitch"
        visible: row.wg.killSwitchRulesMissing
        symbol: "arrow.clockwise"
        label: "Re-apply"
        onClicked: row.model.startReapplyKillSwitch()
    }
}
