import QtQuick 2.12
import QtQuick.Controls 2.12

// OpenVPN routing: send everything via or around the tunnel, except the listed entries.
Item {
    id: ovpnTab

    property alias routes: routes
    property alias routesType: routesType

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

        Column {
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 10

            Label {
                text: qsTr("OpenVPN routing settings")
                font.pixelSize: 16
                font.bold: true
            }
            Label {
                text: qsTr("Send all connections")
            }
            Row {
                spacing: 6
                ComboBox {
                    id: routesType
                    objectName: "routesType"
                    width: 200
                    height: 40
                    model: [qsTr("via VPN"), qsTr("bypassing VPN")]
                }
                Label {
                    height: 40
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr(" except") + ":"
                }
            }
            ScrollView {
                width: parent.width
                height: 150
                clip: true
                TextArea {
                    id: routes
                    objectName: "routes"
                    // Set when the settings store refused the entries; typing clears it.
                    property bool refused: false
                    onTextChanged: refused = false
                    font.pointSize: 8
                    wrapMode: TextEdit.Wrap
                    selectByKeyboard: true
                    selectByMouse: true
                    // The entries are separated by commas: Tab and Shift+Tab move the focus on
                    // instead of writing a tab.
                    Keys.onTabPressed: routes.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed: routes.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    placeholderText: qsTr("Enter the list of IP addresses and domains separated by commas.\nFor example: 123.222.156.126, 56.145.67.89/4, domain.com")
                    background: Rectangle {
                        color: "white"
                        border.color: routes.refused ? "#d0021b"
                                                     : routes.activeFocus ? "#002335" : "#cccccc"
                        border.width: routes.refused ? 2 : 1
                    }
                }
            }
        }
    }
}
