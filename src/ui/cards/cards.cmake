# The panel's cards: QML files and the C++ they need, relative to src/ui.
set(TARN_CARD_QML_FILES
    cards/AnonymousAuthCard.qml
    cards/NewAccountTokenCard.qml
    cards/VpnControlCard.qml
    cards/BalanceAndDepositCard.qml
    cards/SummitApiDevBar.qml
)
set(TARN_CARD_SOURCES
)
