import QtQuick 2.14
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "../mainQml"

// Proxy for the OpenVPN connection: switch, type, host, port, credentials and the check.
Item {
    id: proxyTab

    property alias proxyEnabled: proxyEnabled
    property alias proxyType: proxyType
    property alias proxyHost: proxyHost
    property alias proxyPort: proxyPort
    property alias proxyLogin: proxyLogin
    property alias proxyPassword: proxyPassword
    property alias proxyPackage: proxyPackage
    property alias proxySettings: proxySettings
    property alias checkButton: checkButton

    readonly property int labelWidth: 150

    // What the settings store reads, by property name; filled by prepareProxyData().
    Item {
        id: proxyPackage
        objectName: "proxyPackage"
        visible: false
        property bool enabled: false
        property string type: "http"
        property string ip: ""
        property int port: 0
        property string login: ""
        property string password: ""
    }

    function prepareProxyData() {
        proxyPackage.enabled = proxyEnabled.checked
        proxyPackage.type = proxyType.currentIndex === 0 ? "HTTP" : "Socks5"
        proxyPackage.ip = proxyHost.text
        proxyPackage.port = proxyPort.value
        proxyPackage.login = proxyLogin.text
        proxyPackage.password = proxyPassword.text
    }

    // settings: enabled ("1" or "0"), type, host, port, login, password.
    function setProxyData(settings) {
        proxyEnabled.checked = settings[0] === "1"
        proxyType.currentIndex = settings[1] === "HTTP" ? 0 : 1
        proxyHost.text = settings[2]
        proxyPort.value = parseInt(settings[3], 10) || 0
        proxyLogin.text = settings[4]
        proxyPassword.text = settings[5]
    }

    Rectangle {
        id: panel
        x: 10
        y: 14
        width: parent.width - 20
        height: parent.height - 60
        color: "#f2f2f2"
        radius: 5
        border.color: "white"
        border.width: 2

        Row {
            id: switchRow
            x: 14
            y: 14
            height: 40
            spacing: 6

            CommonTabSwitch {
                id: proxyEnabled
                objectName: "proxyEnabled"
                width: 70
            }
            Label {
                height: 40
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Enable proxy")
            }
        }

        Item {
            id: proxySettings
            objectName: "proxySettings"
            x: 14
            y: switchRow.y + switchRow.height + 10
            width: parent.width - 28
            height: parent.height - y - 14
            enabled: proxyEnabled.checked
            opacity: enabled ? 1.0 : 0.5

            GridLayout {
                id: fields
                columns: 2
                columnSpacing: 14
                rowSpacing: 4

                Label {
                    Layout.preferredWidth: proxyTab.labelWidth
                    Layout.preferredHeight: 40
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Type") + ":"
                }
                ComboBox {
                    id: proxyType
                    objectName: "proxyType"
                    Layout.preferredWidth: 150
                    Layout.preferredHeight: 40
                    model: [qsTr("HTTP"), qsTr("Socks5")]
                }

                Label {
                    Layout.preferredWidth: proxyTab.labelWidth
                    Layout.preferredHeight: 40
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Host") + ":"
                }
                TextField {
                    id: proxyHost
                    property bool refused: false
                    onTextChanged: refused = false
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.color: "#d0021b"
                        border.width: 2
                        radius: 2
                        visible: parent.refused
                    }
                    objectName: "proxyHost"
                    Layout.preferredWidth: 250
                    Layout.preferredHeight: 40
                    selectByMouse: true
                    validator: RegularExpressionValidator {
                        regularExpression: /^((?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])\.){0,3}(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])$/
                    }
                }

                Label {
                    Layout.preferredWidth: proxyTab.labelWidth
                    Layout.preferredHeight: 40
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Port") + ":"
                }
                SpinBox {
                    id: proxyPort
                    property bool refused: false
                    onValueChanged: refused = false
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.color: "#d0021b"
                        border.width: 2
                        radius: 2
                        visible: parent.refused
                    }
                    objectName: "proxyPort"
                    Layout.preferredWidth: 150
                    Layout.preferredHeight: 40
                    editable: true
                    from: 0
                    to: 65535
                    value: 1080
                    // Plain digits: a grouping separator would make "1,080" out of 1080.
                    textFromValue: function (value) {
                        return value.toString()
                    }
                    valueFromText: function (text) {
                        return parseInt(text, 10) || 0
                    }
                    validator: IntValidator {
                        bottom: 0
                        top: 65535
                    }
                }

                Label {
                    Layout.preferredWidth: proxyTab.labelWidth
                    Layout.preferredHeight: 40
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Login") + ":"
                }
                TextField {
                    id: proxyLogin
                    property bool refused: false
                    onTextChanged: refused = false
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.color: "#d0021b"
                        border.width: 2
                        radius: 2
                        visible: parent.refused
                    }
                    objectName: "proxyLogin"
                    Layout.preferredWidth: 250
                    Layout.preferredHeight: 40
                    selectByMouse: true
                }

                Label {
                    Layout.preferredWidth: proxyTab.labelWidth
                    Layout.preferredHeight: 40
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Password") + ":"
                }
                TextField {
                    id: proxyPassword
                    property bool refused: false
                    onTextChanged: refused = false
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.color: "#d0021b"
                        border.width: 2
                        radius: 2
                        visible: parent.refused
                    }
                    objectName: "proxyPassword"
                    Layout.preferredWidth: 250
                    Layout.preferredHeight: 40
                    echoMode: TextInput.Password
                    selectByMouse: true
                }
            }

            KeyButton {
                id: checkButton
                objectName: "checkProxy"
                x: proxyTab.labelWidth + 14
                y: fields.y + fields.height + 16
                width: 200
                height: 40
                text: qsTr("Check proxy")
            }
        }
    }
}
