import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Dialogs 1.2
import Qt.labs.platform 1.0 as Platform
import "../ConnectionWindow"
import "../UserWindow"
import "../SettingsWindow"

// The root of the views. It owns every window and the tray icon; the back-end connects to its
// signals and calls its functions by name.
Item {
    id: object

    property alias conWindow: conWindow
    property alias message: message
    // The service's web site for the order and support pages; the back-end sets it from the
    // "webSite" setting.
    property string webSite: ""

    signal codeSubmited(string text)
    signal serverSelected(int index, string pwd, int save)
    signal ipSelected(string ip)
    signal disconnecting(string situation)
    signal refreshInfo()
    signal settingsOk(var settings)
    signal autostartChanged(bool status)
    signal rememberChanged(bool status)
    signal closeRequest()
    signal getLogs()
    signal clearLogs()
    signal sendPassword(string pwd, bool save)
    // The password dialog's answer when it asks to open the firewall at logout or quit.
    signal sendOffPassword(string pwd, bool save)
    // Its Cancel: the firewall stays closed as the dialog says.
    signal offPasswordCancelled()
    signal proxySettingsCheck(var settings)
    signal proxySettingsOk(var settings)
    signal pingTest(bool clean)
    signal speedTest(bool clean)
    signal stopTest()
    signal stopSpeedTest()
    signal clearTable()

    function currentWindow() {
        return userWindow.current ? userWindow : conWindow
    }

    function bringToFront(win) {
        win.show()
        win.raise()
        win.requestActivate()
    }

    function openServicePage(path) {
        if (webSite !== "")
            Qt.openUrlExternally(webSite + path)
    }

    function needAuthorization(msg) {
        var reason = String(msg === undefined || msg === null ? "" : msg)
        if (reason === "") {
            pwdRequestDialog.textLabel.text = pwdRequestDialog.defaultText
            pwdRequestDialog.errorMsg.text = ""
            pwdRequestDialog.usage = "connect"
        } else if (reason === "pwd_changed") {
            pwdRequestDialog.errorMsg.text = pwdRequestDialog.wrongPasswordText
            pwdRequestDialog.usage = "connect"
        } else if (reason === "start") {
            pwdRequestDialog.textLabel.text = pwdRequestDialog.gatewayText
            pwdRequestDialog.usage = "start"
        } else if (reason === "start_pwd_incorrect") {
            pwdRequestDialog.errorMsg.text = pwdRequestDialog.wrongPasswordText
            pwdRequestDialog.usage = "start"
        } else if (reason === "off") {
            pwdRequestDialog.textLabel.text = pwdRequestDialog.firewallOffText
            pwdRequestDialog.errorMsg.text = ""
            pwdRequestDialog.usage = "off"
        } else if (reason === "off_pwd_incorrect") {
            pwdRequestDialog.errorMsg.text = pwdRequestDialog.wrongPasswordText
            pwdRequestDialog.usage = "off"
        } else if (reason === "openvpn_install") {
            pwdRequestDialog.textLabel.text = pwdRequestDialog.installText
            pwdRequestDialog.usage = "connect"
        } else {
            pwdRequestDialog.errorMsg.text = pwdRequestDialog.wrongPasswordText
            pwdRequestDialog.usage = "connect"
        }
        pwdRequestDialog.x = userWindow.x - 50
        pwdRequestDialog.y = userWindow.y - 50
        bringToFront(pwdRequestDialog)
        pwdRequestDialog.pwdInput.forceActiveFocus()
    }

    function showWindow() {
        bringToFront(currentWindow())
    }

    function setConWindowStatus(text) {
    }

    function login() {
        conWindow.hide()
        userWindow.x = conWindow.x
        userWindow.y = conWindow.y
        userWindow.current = true
        conWindow.current = false
        userWindow.comboServers.list.currentIndex = userWindow.comboServers.servers.count > 0 ? 0 : -1
        userWindow.content.state = "disconnected"
        bringToFront(userWindow)
        userWindow.content.forceActiveFocus()
    }

    function logout() {
        conWindow.content.state = "default"
        userWindow.hide()
        conWindow.x = userWindow.x
        conWindow.y = userWindow.y
        bringToFront(conWindow)
        conWindow.current = true
        conWindow.codeInput.text = ""
        userWindow.current = false
        userWindow.content.state = "disconnected"
        disconnecting("logout")
    }

    function setServerList(data) {
        var servers = userWindow.comboServers.servers
        servers.clear()
        var symbols = []
        settWindow.favTab.favServers.clear()
        settWindow.favTab.allServers.clear()
        var names = data["allServers"] || []
        var ids = data["serversId"] || []
        var codes = data["symbols"] || []
        var favIds = data["favServersId"] || []
        var onlyFavourites = data["displayFavServers"] === true
        for (var i = 0; i < names.length; ++i) {
            var id = Number(ids[i])
            var favourite = false
            for (var j = 0; j < favIds.length; ++j) {
                if (Number(favIds[j]) === id) {
                    favourite = true
                    break
                }
            }
            var code = codes[i] === undefined || codes[i] === null ? "" : String(codes[i])
            if (!onlyFavourites || favourite) {
                servers.append({ "name": String(names[i]), "serverId": id, "code": code })
                symbols.push(code)
            }
            var entry = { "name": String(names[i]), "servId": id }
            if (favourite)
                settWindow.favTab.favServers.append(entry)
            else
                settWindow.favTab.allServers.append(entry)
        }
        userWindow.symbols = symbols
        userWindow.comboServers.list.currentIndex = servers.count > 0 ? 0 : -1
    }

    function setCurtNetworkData(ip, country, flag) {
        userWindow.info.currentIP = String(ip)
        userWindow.info.location = String(country)
        userWindow.info.flag = String(flag)
        if (userWindow.changeIp) {
            userWindow.changeIp = false
            userWindow.publicIPs.state = "enabled"
        }
        if (userWindow.publicIPs.state === "enabled")
            userWindow.publicIPs.selectAddress(String(ip))
    }

    function setPublicIps(publicIps, index) {
        var list = []
        for (var i = 0; i < publicIps.length; ++i)
            list.push(String(publicIps[i]))
        userWindow.publicIPs.setAddresses(list, Number(index))
    }

    function connectionEstablished() {
        userWindow.content.state = "connected"
    }

    function disconnected() {
        userWindow.content.state = "disconnected"
    }

    function changeCodeRemain(days, hours) {
        userWindow.winHeader.changeExpireTime(days, hours)
    }

    // Keys that the table does not list show the default text, never the previous message.
    function showErrorMessage(errorMessage) {
        var key = String(errorMessage === undefined || errorMessage === null ? "" : errorMessage)
        if (key === "unzip") {
            message.text = message.unzip
            conWindow.content.state = "default"
        } else if (key === "download" || key === "code") {
            message.text = key === "code" ? message.code : message.download
            conWindow.content.state = "default"
        } else if (key === "setIp") {
            message.text = message.download
            userWindow.publicIPs.state = "enabled"
        } else if (key === "proxy") {
            message.text = message.proxy
        } else if (key === "proxy_ok") {
            message.text = message.proxy_ok
        } else if (key === "pptp auth") {
            message.text = message.pptp_auth
        } else if (key === "pptp credentials") {
            message.text = message.pptpCredentials
        } else if (key === "openvpn config") {
            message.text = message.openvpn_config
        } else if (key === "openvpn missing") {
            message.text = message.openvpnMissing
        } else if (key === "openvpn") {
            message.text = message.openvpnFailed
        } else if (key === "killswitch") {
            message.text = message.killSwitchFailed
        } else if (key === "killswitch closed") {
            message.text = message.killSwitchClosed
        } else if (key === "tunnel dropped") {
            message.text = message.tunnelDropped
        } else {
            message.text = message.download
        }
        message.open()
    }

    function openvpnInstallerInfo(result, output) {
        installerInfo.showResult(Number(result), String(output))
    }

    function connectionEnaged() {
        var save = pwdRequestDialog.pwdSave.checked ? 1 : 0
        userWindow.content.state = "connecting"
        serverSelected(userWindow.comboServers.serverId, pwdRequestDialog.pwdInput.text, save)
        settWindow.disableGatewayOption()
    }

    function sendLang(lang) {
        settWindow.commonTab.selectLang.currentIndex = String(lang) === "ru" ? settWindow.langRussianIndex
                                                                             : settWindow.langEnglishIndex
    }

    function setProtocolType(strType) {
        settWindow.setType(strType)
    }

    function setGatewayOption(option) {
        settWindow.selectGatewayOption(option)
    }

    function setDisplayFavServers() {
        settWindow.favTab.favServersRadio.checked = true
    }

    function setRoutingTypeAndString(type, string) {
        settWindow.ovpnTab.routesType.currentIndex = Number(type)
        settWindow.ovpnTab.routes.text = String(string)
    }

    function setVeilmorph() {
        settWindow.commonTab.veilmorph.checked = true
    }

    function setDNS(address) {
        settWindow.dnsIp.text = String(address)
    }

    function setRemember() {
        conWindow.checks.remember.checked = true
        settWindow.remember.checked = true
    }

    function setAutostart() {
        conWindow.checks.autostart.checked = true
        settWindow.autostart.checked = true
    }

    function setCode(code) {
        conWindow.codeInput.text = String(code)
        setRemember()
        conWindow.buttonConnect.touch()
    }

    function setProxySettings(settings) {
        settWindow.proxyTab.setProxyData(settings)
    }

    function answerCheckProxy(answer) {
        if (answer === true || answer === "true") {
            showErrorMessage("proxy_ok")
            settWindow.proxyTab.proxyEnabled.checked = true
        } else {
            settWindow.proxyTab.proxyEnabled.checked = false
            showErrorMessage("proxy")
        }
        settWindow.enableInterface()
    }

    // Values of the settings window that the settings store refused and did not store.
    function settingsRefused(fields) {
        settWindow.showRefused(fields)
    }

    function updateLogs(openvpnLogs) {
        settWindow.setOpenVPNLogs(String(openvpnLogs))
    }

    OpenVPNInstalledInfo {
        id: installerInfo
        objectName: "installerInfo"
        onOkClicked: {
            result = 0
            hide()
            object.connectionEnaged()
        }
        onClosing: {
            if (result === 1)
                object.connectionEnaged()
            else
                userWindow.content.state = "disconnected"
        }
    }

    Platform.SystemTrayIcon {
        id: tray
        objectName: "trayIcon"
        // Shown once the icon is set (Component.onCompleted below).
        visible: false
        iconSource: "qrc:/tarnwick.png"
        tooltip: "Tarnwick VPN"

        menu: Platform.Menu {
            Platform.MenuItem {
                objectName: "showWindowItem"
                text: qsTr("Show window")
                onTriggered: object.showWindow()
            }
            Platform.MenuItem {
                objectName: "quitItem"
                text: qsTr("Quit")
                onTriggered: Qt.quit()
            }
        }

        onActivated: {
            if (reason === Platform.SystemTrayIcon.Context)
                return
            var win = object.currentWindow()
            var screen = Qt.application.screens.length > 0 ? Qt.application.screens[0] : null
            if (screen) {
                win.x = screen.virtualX + (screen.width - win.width) / 2
                win.y = screen.virtualY + (screen.height - win.height) / 2
            }
            object.bringToFront(win)
        }
    }

    MessageDialog {
        id: message
        objectName: "message"

        readonly property string download: qsTr("Something wrong - check your internet connection\nand try again later.")
        readonly property string unzip: qsTr("Can't extract certifications archive, \nplease cheack if you have \"unzip\" package.")
        readonly property string code: qsTr("Wrong code.")
        readonly property string proxy: qsTr("Proxy settings incorrect or server not response.")
        readonly property string proxy_ok: qsTr("Proxy response.")
        readonly property string langSwitch: qsTr("Language change will appear after application restart.")
        readonly property string pptp_auth: qsTr("Authentication failed.")
        readonly property string pptpCredentials: qsTr("The access code or the PPTP password holds a character that the PPTP tools cannot take. The connection was not started.")
        readonly property string openvpn_config: qsTr("The server's configuration holds options that are not allowed. The connection was not started.")
        readonly property string openvpnMissing: qsTr("The OpenVPN program /usr/bin/openvpn-obfuscate is not installed.")
        readonly property string openvpnFailed: qsTr("OpenVPN could not set up the connection. The OpenVPN log in the settings tells more.")
        readonly property string killSwitchFailed: qsTr("A firewall (kill switch) command failed. The firewall is not as the kill switch setting asks.")
        readonly property string tunnelDropped: qsTr("The VPN tunnel dropped.")
        readonly property string killSwitchClosed: qsTr("The VPN tunnel dropped. The kill switch keeps the internet closed until you connect again, log out or quit.")

        title: qsTr("Error happen")
        text: download
        icon: StandardIcon.Warning
        standardButtons: StandardButton.Ok
        modality: Qt.ApplicationModal
        visible: false
        onAccepted: close()
    }

    ConnectionWindow {
        id: conWindow
        onCloseRequested: object.bringToFront(dialogAndroid)
    }

    UserWindow {
        id: userWindow
        onCloseRequested: object.bringToFront(dialogAndroid)
    }

    CloseAppDialog {
        id: dialogAndroid
        objectName: "closeDialog"
        onCloseClicked: {
            close()
            object.closeRequest()
        }
        onStayClicked: {
            close()
            conWindow.hide()
            userWindow.hide()
        }
    }

    AuthorizeRootDialog {
        id: pwdRequestDialog
        objectName: "pwdRequestDialog"

        property string usage: "connect"

        function cancelHandling() {
            userWindow.content.state = "disconnected"
            if (usage === "start")
                conWindow.content.state = "default"
        }

        onVisibleChanged: {
            if (!visible)
                cancelHandling()
        }
        onAcceptClicked: {
            close()
            if (usage === "start")
                object.sendPassword(pwdInput.text, pwdSave.checked)
            else if (usage === "off")
                object.sendOffPassword(pwdInput.text, pwdSave.checked)
            else
                object.connectionEnaged()
        }
        onCancelClicked: {
            cancelHandling()
            close()
            if (usage === "off")
                object.offPasswordCancelled()
        }
    }

    SettingsWindow {
        id: settWindow
    }

    Component.onCompleted: {
        // Windows inside a plain Item are not shown by their visible property alone.
        conWindow.show()
        // After the tray icon has completed and loaded its image. Off screen there is no
        // desktop, so no tray either.
        if (Qt.platform.pluginName !== "offscreen")
            Qt.callLater(tray.show)
    }
}
