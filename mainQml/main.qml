import QtQuick 2.12
import QtQuick.Window 2.12
import "../ConnectionWindow"

// The root of the views. It owns every window and the tray icon; the back-end connects to its
// signals and calls its functions by name. The windows talk only to the root: it fills them
// through their functions and turns their signals into its own.
Item {
    id: object

    property alias conWindow: conWindow
    // The message box; like the server window and the dialogs below it is made when it is
    // first needed (null until then).
    property alias message: messageLoader.item
    // The server window and the dialogs, each made by its function below on first use.
    property alias userWindow: userWindowLoader.item
    property alias pwdRequestDialog: pwdRequestLoader.item
    property alias dialogAndroid: closeDialogLoader.item
    property alias installerInfo: installerLoader.item
    // The service's web site for the order and support pages; the back-end sets it from the
    // "webSite" setting.
    property string webSite: ""

    // The settings window, made when it is first needed (it is rarely opened, and making it
    // would delay the first frame). Until then what the settings store sends it is kept in
    // pendingSettings, one entry per kind ([function name, arguments]), and applied in order
    // when it is made; autostartOn and rememberOn stand for its two switches.
    property var settWindow: null
    property var pendingSettings: ({})
    property bool autostartOn: false
    property bool rememberOn: false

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
    // The code window's first frame is drawn, or a few seconds have passed without it: what
    // the first screen does not need starts now (the tray icon, the User-Agent's look-ups).
    signal firstFrameShown()
    // The code field's text is edited by the user (each time).
    signal codeTyped()
    signal proxySettingsCheck(var settings)
    signal proxySettingsOk(var settings)
    signal pingTest(bool clean)
    signal speedTest(bool clean)
    signal stopTest()
    signal stopSpeedTest()
    signal clearTable()

    // Calls the settings window's function now, or keeps the call for when it is made.
    function withSettings(kind, name, args) {
        if (settWindow) {
            settWindow[name].apply(settWindow, args)
        } else {
            var pending = pendingSettings
            pending[kind] = [name, args]
            pendingSettings = pending
        }
    }

    // The windows that the first screen does not show, made on the first call. The code
    // window is the first screen; the server window follows it once a code is accepted.
    function serverWindow() {
        userWindowLoader.active = true
        return userWindowLoader.item
    }

    function passwordDialog() {
        pwdRequestLoader.active = true
        return pwdRequestLoader.item
    }

    function closeDialog() {
        closeDialogLoader.active = true
        return closeDialogLoader.item
    }

    function installerWindow() {
        installerLoader.active = true
        return installerLoader.item
    }

    function messageBox() {
        messageLoader.active = true
        return messageLoader.item
    }

    // The settings window, made on the first call.
    function settingsWindow() {
        if (settWindow)
            return settWindow
        var component = Qt.createComponent("../SettingsWindow/SettingsWindow.qml")
        var w = component.status === Component.Ready ? component.createObject(object) : null
        if (!w) {
            console.warn("The settings window cannot be made: " + component.errorString())
            return null
        }
        // Its state first, then its signals: applying what was kept reports nothing again.
        w.setAutostart(autostartOn)
        w.setRemember(rememberOn)
        var pending = pendingSettings
        for (var kind in pending)
            w[pending[kind][0]].apply(w, pending[kind][1])
        pendingSettings = ({})
        w.proxySettingsOk.connect(object.proxySettingsOk)
        w.settingsOk.connect(object.settingsOk)
        w.proxySettingsCheck.connect(object.proxySettingsCheck)
        w.getLogs.connect(object.getLogs)
        w.clearLogs.connect(object.clearLogs)
        w.pingTest.connect(object.pingTest)
        w.speedTest.connect(object.speedTest)
        w.stopTest.connect(object.stopTest)
        w.stopSpeedTest.connect(object.stopSpeedTest)
        w.clearTable.connect(object.clearTable)
        w.autostartToggled.connect(autostartSwitched)
        w.rememberToggled.connect(rememberSwitched)
        w.languagePicked.connect(languagePicked)
        settWindow = w
        return w
    }

    // The settings window's Autostart switch changed: the code window's box follows it and
    // the settings store hears of it.
    function autostartSwitched(on) {
        autostartOn = on
        conWindow.setAutostart(on)
        autostartChanged(on)
    }

    function rememberSwitched(on) {
        rememberOn = on
        conWindow.setRemember(on)
        rememberChanged(on)
    }

    // Sets the settings window's Autostart switch; a change reports itself as the switch does.
    function setSettingsAutostart(on) {
        if (settWindow)
            settWindow.setAutostart(on)
        else if (autostartOn !== on)
            autostartSwitched(on)
    }

    function setSettingsRemember(on) {
        if (settWindow)
            settWindow.setRemember(on)
        else if (rememberOn !== on)
            rememberSwitched(on)
    }

    function languagePicked() {
        var box = messageBox()
        box.text = box.langSwitch
        box.open()
    }

    // The server window's settings button.
    function openSettings() {
        getLogs()
        var w = settingsWindow()
        if (w)
            w.visible = true
    }

    function currentWindow() {
        return userWindow && userWindow.current ? userWindow : conWindow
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
        var pwdRequestDialog = passwordDialog()
        var userWindow = serverWindow()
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
        var userWindow = serverWindow()
        conWindow.hide()
        userWindow.x = conWindow.x
        userWindow.y = conWindow.y
        userWindow.current = true
        conWindow.current = false
        userWindow.selectFirstServer()
        userWindow.setConnectionState("disconnected")
        bringToFront(userWindow)
        userWindow.focusContent()
    }

    function logout() {
        var userWindow = serverWindow()
        conWindow.setState("default")
        userWindow.hide()
        conWindow.x = userWindow.x
        conWindow.y = userWindow.y
        bringToFront(conWindow)
        conWindow.current = true
        conWindow.clearCode()
        userWindow.current = false
        userWindow.setConnectionState("disconnected")
        disconnecting("logout")
    }

    // One pass over the servers: each is a favourite or not, and goes to the server list (all
    // of them, or the favourites only) and to one of the favourites tab's two lists.
    function setServerList(data) {
        var names = data["allServers"] || []
        var ids = data["serversId"] || []
        var codes = data["symbols"] || []
        var favIds = data["favServersId"] || []
        var onlyFavourites = data["displayFavServers"] === true
        var favourite = {}
        for (var j = 0; j < favIds.length; ++j) {
            var favId = Number(favIds[j])
            if (!isNaN(favId))
                favourite[favId] = true
        }
        var entries = []
        var favourites = []
        var others = []
        for (var i = 0; i < names.length; ++i) {
            var id = Number(ids[i])
            var isFavourite = !isNaN(id) && favourite[id] === true
            var code = codes[i] === undefined || codes[i] === null ? "" : String(codes[i])
            if (!onlyFavourites || isFavourite)
                entries.push({ "name": String(names[i]), "serverId": id, "code": code })
            var entry = { "name": String(names[i]), "servId": id }
            if (isFavourite)
                favourites.push(entry)
            else
                others.push(entry)
        }
        serverWindow().setServers(entries)
        withSettings("servers", "setServers", [favourites, others])
    }

    function setCurtNetworkData(ip, country, flag) {
        serverWindow().setNetworkData(String(ip), String(country), String(flag))
    }

    function setPublicIps(publicIps, index) {
        var list = []
        for (var i = 0; i < publicIps.length; ++i)
            list.push(String(publicIps[i]))
        serverWindow().setExitAddresses(list, Number(index))
    }

    function connectionEstablished() {
        serverWindow().setConnectionState("connected")
    }

    function disconnected() {
        serverWindow().setConnectionState("disconnected")
    }

    function changeCodeRemain(days, hours) {
        serverWindow().setRemainingTime(days, hours)
    }

    // Keys that the table does not list show the default text, never the previous message.
    // "settings left out" comes as { key, items: [{ setting, value }] }: one line per setting.
    function showErrorMessage(errorMessage) {
        var detail = errorMessage !== null && typeof errorMessage === "object" ? errorMessage : null
        var key = String(detail ? detail.key
                                : errorMessage === undefined || errorMessage === null ? "" : errorMessage)
        var message = messageBox()
        if (key === "settings left out" && detail) {
            var lines = []
            var items = detail.items || []
            for (var i = 0; i < items.length; ++i) {
                var name = items[i].setting === "dns" ? message.dnsSettingName
                                                      : message.routingSettingName
                lines.push(message.settingLeftOut.arg(name).arg(String(items[i].value)))
            }
            message.text = lines.join("\n")
        } else if (key === "unzip") {
            message.text = message.unzip
            conWindow.setState("default")
        } else if (key === "download" || key === "code") {
            message.text = key === "code" ? message.code : message.download
            conWindow.setState("default")
        } else if (key === "setIp") {
            message.text = message.download
            serverWindow().exitAddressRefused()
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
        } else if (key === "openvpn config missing") {
            message.text = message.openvpnConfigMissing
        } else if (key === "server unknown") {
            message.text = message.serverUnknown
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
        } else if (key === "dns restore") {
            message.text = message.dnsRestoreFailed
        } else if (key === "autostart") {
            message.text = message.autostartFailed
        } else if (key === "keyring locked") {
            message.text = message.keyringLocked
        } else if (key === "keyring unavailable") {
            message.text = message.keyringUnavailable
        } else {
            message.text = message.download
        }
        message.open()
    }

    function openvpnInstallerInfo(result, output) {
        installerWindow().showResult(Number(result), String(output))
    }

    function connectionEnaged() {
        var pwdRequestDialog = passwordDialog()
        var userWindow = serverWindow()
        var save = pwdRequestDialog.pwdSave.checked ? 1 : 0
        userWindow.setConnectionState("connecting")
        serverSelected(userWindow.selectedServerId, pwdRequestDialog.pwdInput.text, save)
        withSettings("gatewayGroup", "disableGatewayOption", [])
    }

    function sendLang(lang) {
        withSettings("lang", "setLanguage", [String(lang)])
    }

    function setProtocolType(strType) {
        withSettings("protocol", "setType", [strType])
    }

    function setGatewayOption(option) {
        withSettings("gatewayOption", "selectGatewayOption", [option])
    }

    function setDisplayFavServers() {
        withSettings("displayFavServers", "setDisplayFavServers", [])
    }

    function setRoutingTypeAndString(type, string) {
        withSettings("routing", "setRouting", [Number(type), String(string)])
    }

    function setVeilmorph() {
        withSettings("veilmorph", "setVeilmorph", [])
    }

    function setDNS(address) {
        withSettings("dns", "setDns", [String(address)])
    }

    function setRemember() {
        conWindow.setRemember(true)
        setSettingsRemember(true)
    }

    function setAutostart() {
        conWindow.setAutostart(true)
        setSettingsAutostart(true)
    }

    // The autostart entry is, or is not, on disk after all: both switches show it.
    function setAutostartState(on) {
        var state = on === true || on === "true"
        conWindow.setAutostart(state)
        setSettingsAutostart(state)
    }

    function setCode(code) {
        setRemember()
        conWindow.submitCode(String(code))
    }

    function setProxySettings(settings) {
        var list = []
        for (var i = 0; i < settings.length; ++i)
            list.push(String(settings[i]))
        withSettings("proxy", "setProxyData", [list])
    }

    function answerCheckProxy(answer) {
        var w = settingsWindow()
        var ok = answer === true || answer === "true"
        if (ok) {
            showErrorMessage("proxy_ok")
            if (w)
                w.proxyChecked(true)
        } else {
            if (w)
                w.proxyChecked(false)
            showErrorMessage("proxy")
        }
    }

    // Values of the settings window that the settings store refused and did not store.
    function settingsRefused(fields) {
        var w = settingsWindow()
        if (w)
            w.showRefused(fields)
    }

    function updateLogs(openvpnLogs) {
        withSettings("logs", "setOpenVPNLogs", [String(openvpnLogs)])
    }

    Loader {
        id: installerLoader
        active: false
        sourceComponent: Component {
            OpenVPNInstalledInfo {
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
                        object.serverWindow().setConnectionState("disconnected")
                }
            }
        }
    }

    // The tray icon is made after the first screen is drawn (see firstFrameShown).
    Loader {
        id: trayLoader
        active: false
        source: "TrayIcon.qml"
        // Off screen there is no desktop, so no tray either.
        onLoaded: {
            if (Qt.platform.pluginName !== "offscreen")
                item.show()
        }
    }

    Connections {
        target: trayLoader.item
        function onShowWindowClicked() { object.showWindow() }
        function onQuitClicked() { Qt.quit() }
        function onIconClicked() {
            var win = object.currentWindow()
            var screen = Qt.application.screens.length > 0 ? Qt.application.screens[0] : null
            if (screen) {
                win.x = screen.virtualX + (screen.width - win.width) / 2
                win.y = screen.virtualY + (screen.height - win.height) / 2
            }
            object.bringToFront(win)
        }
    }

    Loader {
        id: messageLoader
        active: false
        source: "MessageBox.qml"
    }

    ConnectionWindow {
        id: conWindow
        onCloseRequested: object.bringToFront(object.closeDialog())
        onCodeEntered: object.codeSubmited(code)
        onCodeTyped: object.codeTyped()
        // A box click reaches the settings store, then the settings window's switch follows.
        onAutostartClicked: {
            object.autostartChanged(checked)
            object.setSettingsAutostart(checked)
        }
        onRememberClicked: {
            object.rememberChanged(checked)
            object.setSettingsRemember(checked)
        }
        onBuyCodeClicked: object.openServicePage("/en/order/vpn/")
    }

    // The server window's file, with its parts and imports, is only read when the window is
    // first needed.
    Loader {
        id: userWindowLoader
        active: false
        source: "../UserWindow/UserWindow.qml"
    }

    Connections {
        target: userWindowLoader.item
        function onCloseRequested() { object.bringToFront(object.closeDialog()) }
        function onConnectClicked(serverId) {
            object.serverSelected(serverId, "", 2)
            object.withSettings("gatewayGroup", "disableGatewayOption", [])
        }
        function onDisconnectClicked() {
            object.withSettings("gatewayGroup", "enableGatewayOption", [])
            object.disconnecting("")
        }
        function onLogoutClicked() { object.logout() }
        function onIpChosen(ip) { object.ipSelected(ip) }
        function onOrderClicked() { object.openServicePage("/en/order/vpn/") }
        function onSupportClicked() { object.openServicePage("/en/feedback/") }
        function onSettingsClicked() { object.openSettings() }
    }

    Loader {
        id: closeDialogLoader
        active: false
        sourceComponent: Component {
            CloseAppDialog {
                objectName: "closeDialog"
                onCloseClicked: {
                    close()
                    object.closeRequest()
                }
                onStayClicked: {
                    close()
                    conWindow.hide()
                    if (object.userWindow)
                        object.userWindow.hide()
                }
            }
        }
    }

    Loader {
        id: pwdRequestLoader
        active: false
        sourceComponent: Component {
            AuthorizeRootDialog {
                objectName: "pwdRequestDialog"

                property string usage: "connect"

                function cancelHandling() {
                    object.serverWindow().setConnectionState("disconnected")
                    if (usage === "start")
                        conWindow.setState("default")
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
        }
    }

    Component.onCompleted: {
        // Windows inside a plain Item are not shown by their visible property alone.
        conWindow.show()
        firstFrameWait.start()
    }

    function firstFrameReached() {
        firstFrameWait.stop()
        firstFrameShown()
    }

    // The tray icon follows the first screen.
    onFirstFrameShown: trayLoader.active = true

    Connections {
        target: conWindow
        enabled: firstFrameWait.running
        function onFrameSwapped() { object.firstFrameReached() }
    }

    // When the code window is not drawn (a start in the tray), the first screen counts as
    // shown a few seconds after start.
    Timer {
        id: firstFrameWait
        interval: 3000
        onTriggered: object.firstFrameReached()
    }
}
