import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// The OpenVPN log page: the log text with Refresh, Clear and Copy. Refresh and Clear are
// wired by the settings window, Copy is handled here.
Item {
    id: logsTab

    property alias logsOutput: logsOutput
    property alias refreshBut: refreshBut
    property alias clearBut: clearBut
    property alias copyBut: copyBut

    ScrollView {
        id: logsScroll
        x: 10
        y: 10
        width: parent.width - 20
        height: parent.height - 70
        clip: true

        TextArea {
            id: logsOutput
            objectName: "logsOutput"
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            wrapMode: TextEdit.NoWrap
            font.pointSize: 8
            text: ""
            background: Rectangle {
                color: "white"

                FocusMark {
                    shown: logsOutput.activeFocus
                    margin: -1
                }
            }
        }
    }

    Row {
        id: logsButtons
        x: 10
        y: logsScroll.y + logsScroll.height + 10
        spacing: 5

        KeyButton {
            id: refreshBut
            objectName: "logsRefresh"
            text: qsTr("Refresh")
            background: LogsTabButtonStyle {}
        }
        KeyButton {
            id: clearBut
            objectName: "logsClear"
            text: qsTr("Clear")
            background: LogsTabButtonStyle {}
        }
        KeyButton {
            id: copyBut
            objectName: "logsCopy"
            text: qsTr("Copy")
            background: LogsTabButtonStyle {}
            onClicked: {
                logsOutput.selectAll()
                logsOutput.copy()
            }
        }
    }

    Text {
        anchors.right: parent.right
        anchors.rightMargin: 25
        anchors.verticalCenter: logsButtons.verticalCenter
        text: qsTr("OpenVPN")
        font.pixelSize: 14
        color: "#002335"
    }
}
