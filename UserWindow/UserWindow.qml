import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12

// The server window: remaining time, connection state, choice of server and exit address.
ApplicationWindow {
    id: window
    objectName: "userWindow"

    property bool current: false
    property bool changeIp: false
    // Country codes of the combo's entries, in the combo's order.
    property var symbols: []
    property alias content: content
    property alias comboServers: comboServers
    property alias info: info
    property alias publicIPs: publicIPs
    property alias winHeader: winHeader
    property alias settings: footer.settings

    // The id of the selected server entry, -1 while the list is empty.
    readonly property int selectedServerId: comboServers.serverId

    signal closeRequested()
    // The connect button started a connection to the selected server, or stopped one.
    signal connectClicked(int serverId)
    signal disconnectClicked()
    signal logoutClicked()
    signal ipChosen(string ip)
    signal orderClicked()
    signal supportClicked()
    signal settingsClicked()

    title: "Tarnwick VPN"
    width: 290
    height: 414
    minimumWidth: 290
    maximumWidth: 290
    minimumHeight: 414
    maximumHeight: 414
    visible: false
    color: "white"

    onClosing: {
        close.accepted = false
        window.closeRequested()
    }

    function pressConnect() {
        if (content.state === "disconnected") {
            if (comboServers.serverId < 0)
                return
            content.state = "connecting"
            window.connectClicked(comboServers.serverId)
        } else {
            changeIp = false
            content.state = "disconnected"
            window.disconnectClicked()
        }
    }

    // "disconnected", "connecting" or "connected".
    function setConnectionState(name) {
        content.state = name
    }

    // The server entries ({ name, serverId, code }) in the order to show; the first is selected.
    function setServers(entries) {
        var codes = []
        comboServers.servers.clear()
        for (var i = 0; i < entries.length; ++i) {
            comboServers.servers.append(entries[i])
            codes.push(entries[i].code)
        }
        symbols = codes
        selectFirstServer()
    }

    function selectFirstServer() {
        comboServers.list.currentIndex = comboServers.servers.count > 0 ? 0 : -1
    }

    // A public-address report: address, location and flag; it ends an exit-address change.
    function setNetworkData(ip, country, flag) {
        info.currentIP = ip
        info.location = country
        info.flag = flag
        if (changeIp) {
            changeIp = false
            publicIPs.state = "enabled"
        }
        if (publicIPs.state === "enabled")
            publicIPs.selectAddress(ip)
    }

    function setExitAddresses(list, index) {
        publicIPs.setAddresses(list, index)
    }

    // The gateway refused the change: the list is usable again.
    function exitAddressRefused() {
        publicIPs.state = "enabled"
    }

    function setRemainingTime(days, hours) {
        winHeader.changeExpireTime(days, hours)
    }

    function focusContent() {
        content.forceActiveFocus()
    }

    Item {
        id: content
        objectName: "userContent"
        anchors.fill: parent
        focus: true

        // The window takes every key but Tab and Shift+Tab, which move the focus through its
        // controls (a focused button takes its own Return and Space first).
        Keys.onPressed: {
            if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)
                return
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                connectButton.forceActiveFocus(Qt.ShortcutFocusReason)
                window.pressConnect()
            } else if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && comboServers.list.enabled) {
                comboServers.list.forceActiveFocus(Qt.ShortcutFocusReason)
            }
            event.accepted = true
        }

        Header {
            id: winHeader
            onLogoutClicked: window.logoutClicked()
        }

        InfoBar {
            id: info
            y: 40
        }

        ComboServer {
            id: comboServers
            x: 20
            y: 135
            onReturnPressed: {
                connectButton.forceActiveFocus(Qt.ShortcutFocusReason)
                window.pressConnect()
            }
        }

        ConnectionButton {
            id: connectButton
            objectName: "connectButton"
            x: 20
            y: comboServers.y + comboServers.height + 15
            onClicked: window.pressConnect()
        }

        ComboIp {
            id: publicIPs
            x: 20
            y: connectButton.y + connectButton.height
            onAddressChosen: {
                window.changeIp = true
                state = "changingIp"
                window.ipChosen(address)
                content.forceActiveFocus()
            }
        }

        Footer {
            id: footer
            anchors.bottom: parent.bottom
            onOrderClicked: window.orderClicked()
            onSupportClicked: window.supportClicked()
            settings.onClicked: window.settingsClicked()
        }

        onStateChanged: {
            info.state = state
            connectButton.state = state
            comboServers.list.enabled = state === "disconnected"
            if (state === "connected")
                publicIPs.state = "sync"
            else
                publicIPs.state = "disabled"
        }

        states: [
            State { name: "disconnected" },
            State { name: "connecting" },
            State { name: "connected" }
        ]
    }

    Component.onCompleted: {
        x = (Screen.desktopAvailableWidth - width) / 2
        y = (Screen.desktopAvailableHeight - height) / 2
    }
}
