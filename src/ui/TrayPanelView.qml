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

    // Escape with nothing left open inside the panel.
    signal closeRequested

    // Opening the panel puts the keyboard on its first control below the
    // header and the message: the account number field, the connect button
    // or the new account's Saved button.
    function focusFirstControl() {
        const loaders = [newAccountLoader, authLoader, vpnLoader, balanceLoader, apiLoader]
        for (const loader of loaders) {
            if (loader.item) {
                const first = loader.item.nextItemInFocusChain(true)
                if (first) {
                    first.forceActiveFocus(Qt.TabFocusReason)
                    return
                }
            }
        }
        view.nextItemInFocusChain(true)?.forceActiveFocus(Qt.TabFocusReason)
    }

    // Keeps the focused control in view while the keyboard walks the cards.
    function reveal(item: Item) {
        if (!item || !cardColumn.contains(cardColumn.mapFromItem(item, 0, 0)))
            return
        const top = cardColumn.mapFromItem(item, 0, 0).y + cardColumn.y
        const bottom = top + item.height
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top - 6)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(scroller.contentHeight - scroller.height, bottom - scroller.height + 6)
    }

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
    focus: true
    implicitWidth: 360
    implicitHeight: layout.implicitHeight

    PanelViewState {
        id: kept
    }

    // Escape closes what is open inside the panel first, then the panel.
    Keys.onEscapePressed: {
        switch (shellState.escapeAction(kept.showDevicesList, view.model.showDepositSheet)) {
        case PanelState.CloseDevices:
            kept.showDevicesList = false
            break
        case PanelState.CloseDepositSheet:
            view.model.startToggleDepositSheet()
            break
        default:
            view.closeRequested()
        }
    }

    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() {
            view.reveal(view.Window.window?.activeFocusItem ?? null)
        }
    }

    PanelState {
        id: shellState
        errorMessage: view.model.errorMessage
        toastMessage: view.model.toastMessage
        isSignedIn: view.model.isSignedIn
        keychainUnreadable: view.model.keychainUnreadable
        tokenHint: view.model.tokenHint
        newlyGeneratedToken: view.model.newlyGeneratedToken
        tunnelState: view.wg.state
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        spacing: 0

        HeaderBar {
            id: header
            Layout.fillWidth: true
            panelState: shellState
        }
        Divider {}
        Flickable {
            id: scroller
            objectName: "cardScroller"
            Layout.fillWidth: true
            // Whatever height the window really has goes to the cards, which
            // scroll within it: a compositor that holds the window's size
            // never pushes the footer out or puts cards over it.
            Layout.fillHeight: true
            Layout.minimumHeight: 0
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

                // An error stays until it is closed, so it takes its place
                // above the cards.
                Item {
                    id: errorSlot
                    objectName: "errorBannerSlot"
                    Layout.fillWidth: true
                    visible: shellState.bannerVisible && shellState.bannerIsError
                    implicitHeight: banner.implicitHeight
                }
                Loader {
                    id: newAccountLoader
                    Layout.fillWidth: true
                    active: shellState.showsNewAccountTokenCard
                    visible: active
                    Component.onCompleted: view.loadCard(newAccountLoader, "cards/NewAccountTokenCard.qml", "newAccountTokenCard")
                }
                Loader {
                    id: authLoader
                    Layout.fillWidth: true
                    active: shellState.showsAnonymousAuthCard
                    visible: active
                    Component.onCompleted: view.loadCard(authLoader, "cards/AnonymousAuthCard.qml", "anonymousAuthCard")
                }
                Loader {
                    id: vpnLoader
                    Layout.fillWidth: true
                    active: shellState.showsVpnControlCard
                    visible: active
                    Component.onCompleted: view.loadCard(vpnLoader, "cards/VpnControlCard.qml", "vpnControlCard")
                }
                Loader {
                    id: balanceLoader
                    Layout.fillWidth: true
                    active: shellState.showsBalanceAndDepositCard
                    visible: active
                    Component.onCompleted: view.loadCard(balanceLoader, "cards/BalanceAndDepositCard.qml", "balanceAndDepositCard")
                }
                Loader {
                    id: apiLoader
                    Layout.fillWidth: true
                    active: shellState.showsSummitApiDevBar
                    visible: active
                    Component.onCompleted: view.loadCard(apiLoader, "cards/SummitApiDevBar.qml", "summitApiDevBar")
                }
            }
        }
        Divider {}
        FooterBar {
            objectName: "footerBar"
            Layout.fillWidth: true
            showsAccountActions: shellState.showsAccountActions
            showsRefresh: shellState.showsRefresh
            onRefreshClicked: view.model.startRefreshOverview()
            onSignOutClicked: view.model.startSignOut()
            onQuitClicked: Qt.quit()
        }
    }

    // A notice comes and goes on its own timer: it covers the logo and the
    // title, where nothing can be clicked, so the controls under the pointer
    // never move when it shows or clears.
    Rectangle {
        id: noticeSlot
        objectName: "noticeBannerSlot"
        x: 12
        width: Math.max(0, header.pillLeft - 8 - x)
        height: header.height
        color: TarnPalette.roomDeep
        visible: shellState.bannerVisible && !shellState.bannerIsError
    }

    StatusBanner {
        id: banner
        parent: shellState.bannerIsError ? errorSlot : noticeSlot
        x: 0
        y: Math.max(0, (parent.height - height) / 2)
        width: parent.width
        height: implicitHeight
        visible: shellState.bannerVisible
        message: shellState.bannerMessage
        symbol: shellState.bannerSymbol
        symbolColor: shellState.bannerSymbolColor
        fillColor: shellState.bannerFillColor
        borderColor: shellState.bannerBorderColor
        onDismissed: shellState.dismissBanner(view.model)
    }
}
