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

    signal closeRequested()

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
            object.serverSelected(comboServers.serverId, "", 2)
            settWindow.disableGatewayOption()
        } else {
            changeIp = false
            content.state = "disconnected"
            settWindow.enableGatewayOption()
            object.disconnecting("")
        }
    }

    Item {
        id: content
        objectName: "userContent"
        anchors.fill: parent
        focus: true

        Keys.onPressed: {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                connectButton.forceActiveFocus()
                window.pressConnect()
            } else if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && comboServers.list.enabled) {
                comboServers.list.forceActiveFocus()
            }
            event.accepted = true
        }

        Header {
            id: winHeader
            onLogoutClicked: object.logout()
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
                connectButton.forceActiveFocus()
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
                object.ipSelected(address)
                content.forceActiveFocus()
            }
        }

        Footer {
            id: footer
            anchors.bottom: parent.bottom
            onOrderClicked: object.openServicePage("/en/order/vpn/")
            onSupportClicked: object.openServicePage("/en/feedback/")
            settings.onClicked: {
                object.getLogs()
                settWindow.visible = true
            }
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
