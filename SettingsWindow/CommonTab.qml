import QtQuick 2.14
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import QtQuick.Window 2.12

// General settings: DNS server, connection type, autostart, Remember, Veilmorph, interface
// language and the kill-switch mode.
Item {
    id: commonTab

    property alias conProt: conProt
    property alias autostart: autostart
    property alias remember: remember
    property alias dnsIP: dnsIP
    property alias radioAtStart: radioAtStart
    property alias radioAtConnect: radioAtConnect
    property alias radioAtNone: radioAtNone
    property alias gtOptions: gtOptions
    property alias veilmorph: veilmorph
    property alias selectLang: selectLang

    // Emitted when the user (not a push) picks another interface language.
    signal languagePicked()

    readonly property int labelWidth: 230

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

        GridLayout {
            anchors.fill: parent
            anchors.margins: 14
            columns: 2
            columnSpacing: 10
            rowSpacing: 0

            Label {
                Layout.preferredWidth: commonTab.labelWidth
                Layout.preferredHeight: 40
                verticalAlignment: Text.AlignVCenter
                text: qsTr("DNS server") + ":"
            }
            TextField {
                id: dnsIP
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
                objectName: "dnsIP"
                Layout.preferredWidth: 310
                Layout.preferredHeight: 40
                selectByMouse: true
                validator: RegularExpressionValidator {
                    regularExpression: /^((?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])\.){0,3}(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])$/
                }
            }

            Label {
                Layout.preferredWidth: commonTab.labelWidth
                Layout.preferredHeight: 40
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Connection type") + ":"
            }
            ComboBox {
                id: conProt
                objectName: "conProt"
                Layout.preferredWidth: 310
                Layout.preferredHeight: 40
                model: [qsTr("Auto"), qsTr("OpenVPN UDP(low ping)"), qsTr("OpenVPN TCP(compatibility)"),
                    qsTr("PPTP")]
            }

            Label {
                Layout.preferredWidth: commonTab.labelWidth
                Layout.preferredHeight: 40
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Autostart") + ":"
            }
            CommonTabSwitch {
                id: autostart
                objectName: "autostartSwitch"
            }

            Label {
                Layout.preferredWidth: commonTab.labelWidth
                Layout.preferredHeight: 40
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Remember") + ":"
            }
            CommonTabSwitch {
                id: remember
                objectName: "rememberSwitch"
            }

            Label {
                Layout.preferredWidth: commonTab.labelWidth
                Layout.preferredHeight: 40
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Veilmorph") + ":"
            }
            Item {
                Layout.preferredWidth: 310
                Layout.preferredHeight: 40
                CommonTabSwitch {
                    id: veilmorph
                    objectName: "veilmorphSwitch"
                }
                Image {
                    id: questionMark
                    objectName: "veilmorphHelp"
                    x: veilmorph.width + 20
                    anchors.verticalCenter: veilmorph.verticalCenter
                    width: 13
                    height: 13
                    source: "../images/question_mark.png"

                    MouseArea {
                        id: helpArea
                        anchors.fill: parent
                        anchors.margins: -4
                        hoverEnabled: true
                        onContainsMouseChanged: {
                            if (containsMouse) {
                                var at = questionMark.mapToGlobal(0, questionMark.height + 8)
                                veilmorphTip.x = Math.max(0, at.x - 120)
                                veilmorphTip.y = at.y
                                veilmorphTip.show()
                            } else {
                                veilmorphTip.hide()
                            }
                        }
                    }
                }
                // The help text is wider than the window: it opens as a tooltip window of its own.
                Window {
                    id: veilmorphTip
                    objectName: "veilmorphTip"
                    property alias text: tipText.text
                    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
                    visible: false
                    width: tipText.implicitWidth + 20
                    height: tipText.implicitHeight + 14
                    color: "#ffffff"

                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.color: "#8c8c8c"
                        border.width: 1
                    }
                    Text {
                        id: tipText
                        x: 10
                        y: 7
                        font.pointSize: 9
                        color: "#1a1a1a"
                        lineHeight: 1.15
                        text: qsTr("It is recommended to use when filtering traffic by Internet service provider, for example, in China.\nAllows you to bypass the ban on the use of VPN with the help of additional encryption\nof all traffic (including headers). Supported only for OpenVPN TCP connections\n(including in auto mode) may increase processor load slightly.\nThe option \"Veilmorph\" is always used when connecting to servers in China.\nChoice VPN server to which you want to connect.")
                    }
                }
            }

            Label {
                Layout.preferredWidth: commonTab.labelWidth
                Layout.preferredHeight: 40
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Inteface language") + ":"
            }
            ComboBox {
                id: selectLang
                objectName: "selectLang"
                Layout.preferredWidth: 310
                Layout.preferredHeight: 40
                model: [qsTr("English"), qsTr("Russian")]
                onActivated: commonTab.languagePicked()
            }

            Label {
                Layout.preferredWidth: commonTab.labelWidth
                Layout.preferredHeight: 40
                Layout.alignment: Qt.AlignTop
                verticalAlignment: Text.AlignVCenter
                text: qsTr("Disable main gateway") + ":"
            }
            Column {
                id: gtOptions
                objectName: "gtOptions"
                Layout.preferredWidth: 310

                ButtonGroup {
                    id: gtGroup
                    exclusive: true
                }
                RadioButton {
                    id: radioAtStart
                    objectName: "radioAtStart"
                    height: 34
                    text: qsTr("When enter program")
                    ButtonGroup.group: gtGroup
                }
                RadioButton {
                    id: radioAtConnect
                    objectName: "radioAtConnect"
                    height: 34
                    text: qsTr("When server connect")
                    ButtonGroup.group: gtGroup
                }
                RadioButton {
                    id: radioAtNone
                    objectName: "radioAtNone"
                    height: 34
                    text: qsTr("None")
                    checked: true
                    ButtonGroup.group: gtGroup
                }
            }
        }
    }
}
