import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "../mainQml"

// The settings window: tabs for the log, common settings, proxy, favourite servers, OpenVPN
// routing and the speed test. The root fills it through the functions below and forwards its
// signals; OK sends the proxy package and then the settings package.
Window {
    id: settingsWindow
    objectName: "settWindow"
    visible: false
    width: 630
    height: 500
    minimumWidth: 630
    maximumWidth: 630
    minimumHeight: 500
    maximumHeight: 500
    color: "#f2f2f2"
    modality: Qt.ApplicationModal
    title: "Tarnwick VPN"

    property alias autostart: commonTab.autostart
    property alias remember: commonTab.remember
    property alias dnsIp: commonTab.dnsIP
    property alias conProt: commonTab.conProt
    property alias commonTab: commonTab
    property alias proxyTab: proxyTab
    property alias favTab: favTab
    property alias ovpnTab: ovpnTab
    property alias logsTab: logsTab
    property alias speedTestTab: speedTestTab
    property alias tabBar: tabBar
    property alias okButton: okButton
    property alias settingsPackage: settingsPackage

    property int indexUDP: 1
    property int indexTCP: 2
    property int indexPPTP: 3
    property int langEnglishIndex: 0
    property int langRussianIndex: 1

    signal proxySettingsOk(var settings)
    signal settingsOk(var settings)
    signal proxySettingsCheck(var settings)
    signal getLogs()
    signal clearLogs()
    // The Autostart and Remember switches changed, by the user or by one of the functions.
    signal autostartToggled(bool status)
    signal rememberToggled(bool status)
    // The user picked an interface language.
    signal languagePicked()
    signal pingTest(bool clean)
    signal speedTest(bool clean)
    signal stopTest()
    signal stopSpeedTest()
    signal clearTable()

    // What the settings store reads, by property name; OK fills it before it is sent.
    Item {
        id: settingsPackage
        objectName: "settingsPackage"
        visible: false
        property var favServers: []
        property string dns: commonTab.dnsIP.text
        property string gtOption: "none"
        property bool favServersUse: false
        property int ovpnRoutingType: 0
        property string ovpnRoutingString: ""
        property bool veilmorph: false
        property string protocol: "udp"
        property string lang: "en"
    }

    Component.onCompleted: {
        x = Screen.width / 2 - width / 2
        y = Screen.height / 2 - height / 2
    }

    // The focus starts on the current tab: Tab moves on to the page's controls.
    onVisibleChanged: {
        if (visible && tabBar.currentItem)
            tabBar.currentItem.forceActiveFocus()
    }

    // Escape closes the window as its close button does (nothing is sent); Return and Enter
    // press OK unless the focused control takes them (a button, the routing text, an open list).
    function windowKey(event) {
        if (event.key === Qt.Key_Escape) {
            event.accepted = true
            close()
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            ok()
        }
    }

    // Left and Right show the tab beside the current one.
    function stepTab(step) {
        var index = tabBar.currentIndex + step
        if (index < 0 || index >= tabBar.count)
            return
        tabBar.currentIndex = index
        tabBar.currentItem.forceActiveFocus(Qt.TabFocusReason)
    }

    function setType(strType) {
        var index = 0
        if (String(strType).localeCompare("udp") === 0)
            index = indexUDP
        else if (String(strType).localeCompare("tcp") === 0)
            index = indexTCP
        else if (String(strType).localeCompare("pptp") === 0)
            index = indexPPTP
        commonTab.conProt.currentIndex = index
    }

    function selectGatewayOption(option) {
        if (option === "start")
            commonTab.radioAtStart.checked = true
        else if (option === "connect")
            commonTab.radioAtConnect.checked = true
        else
            commonTab.radioAtNone.checked = true
    }

    function setInterfaceEnabled(on) {
        tabBar.enabled = on
        pages.enabled = on
        okButton.enabled = on
        proxyTab.enabled = on
    }

    function enableInterface() {
        setInterfaceEnabled(true)
    }

    function disableGatewayOption() {
        commonTab.gtOptions.enabled = false
    }

    function enableGatewayOption() {
        commonTab.gtOptions.enabled = true
    }

    function setOpenVPNLogs(openvpnLogs) {
        logsTab.logsOutput.text = openvpnLogs
    }

    function setDns(address) {
        commonTab.dnsIP.text = address
    }

    function setLanguage(lang) {
        commonTab.selectLang.currentIndex = lang === "ru" ? langRussianIndex : langEnglishIndex
    }

    function setVeilmorph() {
        commonTab.veilmorph.checked = true
    }

    function setDisplayFavServers() {
        favTab.favServersRadio.checked = true
    }

    function setRouting(type, text) {
        ovpnTab.routesType.currentIndex = type
        ovpnTab.routes.text = text
    }

    function setAutostart(on) {
        commonTab.autostart.checked = on
    }

    function setRemember(on) {
        commonTab.remember.checked = on
    }

    function setProxyData(settings) {
        proxyTab.setProxyData(settings)
    }

    // The proxy check's answer: the proxy switch follows it and the window is usable again.
    function proxyChecked(answer) {
        proxyTab.proxyEnabled.checked = answer
        enableInterface()
    }

    // The favourites tab's two lists, entries { name, servId } in catalogue order.
    function setServers(favourites, others) {
        favTab.favServers.clear()
        favTab.allServers.clear()
        for (var i = 0; i < favourites.length; ++i)
            favTab.favServers.append(favourites[i])
        for (var j = 0; j < others.length; ++j)
            favTab.allServers.append(others[j])
    }

    // Values the settings store refused (field keys); they were not stored. Marks the fields,
    // shows the tab of the first one and keeps the window open so the user can correct them.
    function showRefused(fields) {
        var firstTab = -1
        for (var i = 0; i < fields.length; ++i) {
            var key = fields[i]
            var tab = -1
            if (key === "dns") {
                commonTab.dnsIP.refused = true
                tab = 1
            } else if (key === "proxyHost") {
                proxyTab.proxyHost.refused = true
                tab = 2
            } else if (key === "proxyPort") {
                proxyTab.proxyPort.refused = true
                tab = 2
            } else if (key === "proxyLogin") {
                proxyTab.proxyLogin.refused = true
                tab = 2
            } else if (key === "proxyPassword") {
                proxyTab.proxyPassword.refused = true
                tab = 2
            } else if (key === "routes") {
                ovpnTab.routes.refused = true
                tab = 4
            }
            if (firstTab < 0)
                firstTab = tab
        }
        if (fields.length > 0) {
            refusedNote.visible = true
            // The proxy package is stored before the settings package: the first refusal of
            // an OK picks the tab.
            if (!visible && firstTab >= 0)
                tabBar.currentIndex = firstTab
            visible = true
        }
    }

    function clearRefused() {
        refusedNote.visible = false
        commonTab.dnsIP.refused = false
        proxyTab.proxyHost.refused = false
        proxyTab.proxyPort.refused = false
        proxyTab.proxyLogin.refused = false
        proxyTab.proxyPassword.refused = false
        ovpnTab.routes.refused = false
    }

    function ok() {
        clearRefused()
        visible = false
        if (commonTab.radioAtStart.checked)
            settingsPackage.gtOption = "start"
        else if (commonTab.radioAtConnect.checked)
            settingsPackage.gtOption = "connect"
        else
            settingsPackage.gtOption = "none"
        settingsPackage.favServersUse = favTab.favServersRadio.checked
        var favs = []
        for (var i = 0; i < favTab.favServers.count; ++i)
            favs.push(favTab.favServers.get(i).servId)
        settingsPackage.favServers = favs
        var protocols = ["auto", "udp", "tcp", "pptp"]
        var index = commonTab.conProt.currentIndex
        settingsPackage.protocol = (index >= 0 && index < protocols.length) ? protocols[index] : "auto"
        settingsPackage.ovpnRoutingType = ovpnTab.routesType.currentIndex
        settingsPackage.ovpnRoutingString = ovpnTab.routes.text
        settingsPackage.veilmorph = commonTab.veilmorph.checked
        settingsPackage.lang = commonTab.selectLang.currentIndex === langRussianIndex ? "ru" : "en"
        proxyTab.prepareProxyData()
        proxySettingsOk(proxyTab.proxyPackage)
        settingsOk(settingsPackage)
    }

    function checkProxy() {
        setInterfaceEnabled(false)
        proxyTab.prepareProxyData()
        proxySettingsCheck(proxyTab.proxyPackage)
    }

    // A tab: filled while its page is shown, with a ring of its own while it has the keyboard
    // focus. Only the current tab is in the Tab order; Left and Right move between the tabs.
    // Each is as wide as its label, and the width left over is shared out equally.
    component SettingsTabButton: TabButton {
        id: tabButton
        height: 40
        leftPadding: 8
        rightPadding: 8
        width: implicitWidth + Math.max(0, (tabBar.width - tabBar.labelsWidth) / tabBar.count)
        // A tab that loses its page keeps its place until the focus leaves it.
        focusPolicy: checked || activeFocus ? Qt.StrongFocus : Qt.ClickFocus
        Keys.onLeftPressed: settingsWindow.stepTab(-1)
        Keys.onRightPressed: settingsWindow.stepTab(1)
        contentItem: Text {
            text: tabButton.text
            font.pixelSize: 15
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: tabButton.checked ? "white" : "#002335"
        }
        background: Rectangle {
            implicitHeight: 40
            color: tabButton.checked ? "#002335" : "white"
            border.color: "#002335"
            border.width: 1

            FocusMark {
                shown: tabButton.visualFocus
                margin: -3
                ringColor: tabButton.checked ? "white" : "#0066ff"
            }
        }
        opacity: enabled ? 1.0 : 0.3
    }

    TabBar {
        id: tabBar
        objectName: "settingsTabBar"
        x: 0
        y: 0
        width: parent.width
        height: 40
        spacing: 0
        background: Rectangle {
            color: "#f2f2f2"
        }
        // The tabs' natural widths together.
        readonly property real labelsWidth: {
            var sum = 0
            for (var i = 0; i < count; ++i)
                sum += itemAt(i).implicitWidth
            return sum
        }
        Keys.onPressed: settingsWindow.windowKey(event)

        SettingsTabButton {
            objectName: "tabLogs"
            text: qsTr("Logs")
        }
        SettingsTabButton {
            objectName: "tabCommon"
            text: qsTr("Common")
        }
        SettingsTabButton {
            objectName: "tabProxy"
            text: qsTr("Proxy")
        }
        SettingsTabButton {
            objectName: "tabFavorites"
            text: qsTr("Favorite servers")
        }
        SettingsTabButton {
            objectName: "tabOpenVPN"
            text: qsTr("OpenVPN")
        }
        SettingsTabButton {
            objectName: "tabSpeedTest"
            text: qsTr("Speed Test")
        }
    }

    StackLayout {
        id: pages
        objectName: "settingsPages"
        x: 0
        y: tabBar.height
        width: parent.width
        height: parent.height - tabBar.height - okButton.height
        currentIndex: tabBar.currentIndex
        Keys.onPressed: settingsWindow.windowKey(event)

        LogsTab {
            id: logsTab
        }
        CommonTab {
            id: commonTab
        }
        ProxyTab {
            id: proxyTab
        }
        FavServersTab {
            id: favTab
        }
        OpenVPNTab {
            id: ovpnTab
        }
        // The speed-test page keeps its own size inside the page the stack gives it.
        Item {
            SpeedTestTab {
                id: speedTestTab
                onPingTest: settingsWindow.pingTest(clean)
                onSpeedTest: settingsWindow.speedTest(clean)
                onStopTest: settingsWindow.stopTest()
                onStopSpeedTest: settingsWindow.stopSpeedTest()
                onClearTable: settingsWindow.clearTable()
            }
        }
    }

    Label {
        id: refusedNote
        objectName: "refusedNote"
        visible: false
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: okButton.left
        anchors.rightMargin: 10
        anchors.verticalCenter: okButton.verticalCenter
        color: "#d0021b"
        wrapMode: Text.WordWrap
        text: qsTr("The marked values are not valid and were not saved.")
    }

    KeyButton {
        id: okButton
        objectName: "settingsOkButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        width: 100
        height: 40
        text: qsTr("OK")
        onClicked: settingsWindow.ok()
        Keys.onEscapePressed: settingsWindow.close()
    }

    Connections {
        target: logsTab.refreshBut
        function onClicked() {
            settingsWindow.getLogs()
        }
    }
    Connections {
        target: logsTab.clearBut
        function onClicked() {
            logsTab.logsOutput.text = ""
            settingsWindow.clearLogs()
        }
    }
    Connections {
        target: proxyTab.checkButton
        function onClicked() {
            settingsWindow.checkProxy()
        }
    }
    Connections {
        target: commonTab.autostart
        function onCheckedChanged() {
            settingsWindow.autostartToggled(commonTab.autostart.checked)
        }
    }
    Connections {
        target: commonTab.remember
        function onCheckedChanged() {
            settingsWindow.rememberToggled(commonTab.remember.checked)
        }
    }
    Connections {
        target: commonTab
        function onLanguagePicked() {
            settingsWindow.languagePicked()
        }
    }
}
