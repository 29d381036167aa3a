# The panel's cards: QML files and the C++ they need, relative to src/ui.
set(TARN_CARD_QML_FILES
    cards/AnonymousAuthCard.qml
    cards/NewAccountTokenCard.qml
    cards/VpnControlCard.qml
    cards/ConnectHeroButton.qml
    cards/WireGuardInstallHint.qml
    cards/RegionTile.qml
    cards/KillSwitchRow.qml
    cards/DevicesDrawer.qml
    cards/BalanceAndDepositCard.qml
    cards/DepositQrSheet.qml
    cards/NetworkPill.qml
    cards/SummitApiDevBar.qml
    cards/CodeLine.qml
    cards/ChipButton.qml
    cards/SymbolTextButton.qml
    cards/ElidedSelectableText.qml
)
set(TARN_CARD_SOURCES
    cards/CardLogic.h cards/CardLogic.cpp
    cards/QrCodeRenderer.h cards/QrCodeRenderer.cpp
    cards/QrCodeImage.h cards/QrCodeImage.cpp
)
# What the card sources link against beyond Qt Quick and the model.
set(TARN_CARD_LIBS PkgConfig::QRENCODE)
