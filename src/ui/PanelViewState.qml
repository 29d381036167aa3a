import QtQml

// What the panel remembers while it lives: the account number being typed
// and whether the devices list is open.
QtObject {
    property string tokenInput: ""
    property bool showDevicesList: false
}
