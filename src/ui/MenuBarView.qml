import QtQuick
import QtQuick.Layouts
import Tarn.Ui

// The panel: header, divider, the scrolling column of cards (at most 540
// high), divider, footer, on roomDeep. What shows where comes from PanelState.
Rectangle {
    id: view
    objectName: "menuBarView"

    required property TarnAppModel model
    required property WireGuardController wg
    readonly property PanelState panelState: shellState
    // The panel's own view state, kept while the panel lives.
    readonly property PanelViewState viewState: kept

    // Loads one card with what every card takes.
    function loadCard(loader: Loader, file: string, name: string) {
        loader.setSource(file, {
            "objectName": name,
            "model": view.model,
            "wg": view.wg,
            "panel": view.viewState
        })
    }
    readonly property int maximumScrollHeight: 540

    color: TarnPalette.roomDeep
    implicitWidth: 360
    implicitHeight: layout.implicitHeight

    PanelViewState {
        id: kept
    }

    PanelState {
        id: shellState
        errorMessage: view.model.errorMessage
        toastMessage: view.model.toastMessage
        isSignedIn: view.model.isSignedIn
        tokenHint: view.model.tokenHint
        newlyGeneratedToken: view.model.newlyGeneratedToken
        tunnelState: view.wg.state
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        spacing: 0

        HeaderBar {
            Layout.fillWidth: true
            panelState: shellState
        }
        Divider {}
        Flickable {
            id: scroller
            objectName: "cardScroller"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, view.maximumScrollHeight)
            contentWidth: width
            contentHeight: cardColumn.implicitHeight + 2 * cardColumn.y
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            ColumnLayout {
                id: cardColumn
                objectName: "cardColumn"
                x: 12
                y: 12
                width: scroller.width - 2 * x
                spacing: 10

                StatusBanner {
                    Layout.fillWidth: true
                    visible: shellState.bannerVisible
                    message: shellState.bannerMessage
                    symbol: shellState.bannerSymbol
                    symbolColor: shellState.bannerSymbolColor
                    fillColor: shellState.bannerFillColor
                    borderColor: shellState.bannerBorderColor
                    onDismissed: shellState.dismissBanner(view.model)
                }
                Loader {
                    Layout.fillWidth: true
                    active: shellState.showsNewAccountTokenCard
                    visible: active
                    Component.onCompleted: view.loadCard(this, "cards/NewAccountTokenCard.qml", "newAccountTokenCard")
                }
                Loader {
                    Layout.fillWidth: true
                    active: shellState.showsAnonymousAuthCard
                    visible: active
                    Component.onCompleted: view.loadCard(this, "cards/AnonymousAuthCard.qml", "anonymousAuthCard")
                }
                Loader {
                    Layout.fillWidth: true
                    active: shellState.showsVpnControlCard
                    visible: active
                    Component.onCompleted: view.loadCard(this, "cards/VpnControlCard.qml", "vpnControlCard")
                }
                Loader {
                    Layout.fillWidth: true
                    active: shellState.showsBalanceAndDepositCard
                    visible: active
                    Component.onCompleted: view.loadCard(this, "cards/BalanceAndDepositCard.qml", "balanceAndDepositCard")
                }
                Loader {
                    Layout.fillWidth: true
                    active: shellState.showsSummitApiDevBar
                    visible: active
                    Component.onCompleted: view.loadCard(this, "cards/SummitApiDevBar.qml", "summitApiDevBar")
                }
            }
        }
        Divider {}
        FooterBar {
            Layout.fillWidth: true
            showsAccountActions: shellState.showsAccountActions
            onRefreshClicked: view.model.startRefreshOverview()
            onSignOutClicked: view.model.startSignOut()
            onQuitClicked: Qt.quit()
        }
    }
}
