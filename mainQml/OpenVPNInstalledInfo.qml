import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12

// Shows the output of an OpenVPN installation and its result.
Window {
    id: window

    property int result: -1

    signal okClicked()

    title: "Tarnwick VPN"
    modality: Qt.ApplicationModal
    width: 400
    height: 400
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false
    color: "#dae1e7"

    function showResult(res, output) {
        result = res
        outputText.text = res === -1 ? "" : output
        if (res === -1)
            content.state = "loading"
        else if (res === 1)
            content.state = "success"
        else
            content.state = "error"
        show()
        raise()
        requestActivate()
    }

    // Escape closes the window as its close button does; Return and Enter press OK.
    FocusScope {
        id: content
        anchors.fill: parent
        state: "loading"
        focus: true

        Keys.onEscapePressed: window.close()
        Keys.onReturnPressed: window.okClicked()
        Keys.onEnterPressed: window.okClicked()

        Text {
            x: 15
            y: 12
            font.pointSize: 11
            text: qsTr("OpenVPN installation output") + ":"
        }

        Rectangle {
            id: outputArea
            x: 15
            y: 40
            width: 370
            height: 250
            border.color: "#a8b3bd"
            color: content.state === "loading" ? "#bfbfbf" : "white"

            BusyIndicator {
                anchors.centerIn: parent
                running: content.state === "loading"
                visible: running
            }

            ScrollView {
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                TextArea {
                    id: outputText
                    objectName: "installerOutput"
                    readOnly: true
                    wrapMode: TextEdit.Wrap
                    font.pointSize: 10
                    background: null
                }
            }
        }

        Text {
            id: resultLine
            x: 15
            y: 300
            width: 370
            wrapMode: Text.WordWrap
            font.pointSize: 11
            color: content.state === "success" ? "green" : (content.state === "error" ? "red" : "black")
            text: qsTr("Installation result") + ": "
                  + (content.state === "success" ? qsTr("Success") : (content.state === "error" ? qsTr("Error") : ""))
        }

        KeyButton {
            objectName: "installerOk"
            text: qsTr("OK")
            width: 100
            anchors.right: parent.right
            anchors.rightMargin: 15
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 15
            onClicked: window.okClicked()
        }

        states: [
            State { name: "loading" },
            State { name: "success" },
            State { name: "error" }
        ]
    }

    Component.onCompleted: {
        x = (Screen.desktopAvailableWidth - width) / 2
        y = (Screen.desktopAvailableHeight - height) / 2
    }
}
