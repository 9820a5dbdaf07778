import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12

// The code window: the first window, where the access code is entered.
ApplicationWindow {
    id: window
    objectName: "conWindow"

    property bool current: true
    property alias codeInput: codeInput
    property alias buttonConnect: buttonConnect
    property alias connectionStatus: connectionStatus
    property alias content: content
    property alias checks: checks

    signal closeRequested()
    // Enter (click, Return or touch()) with the code field's text.
    signal codeEntered(string code)
    // The user edits the code field's text.
    signal codeTyped()
    signal autostartClicked(bool checked)
    signal rememberClicked(bool checked)
    signal buyCodeClicked()

    // "default" or "entering".
    function setState(name) {
        content.state = name
    }

    function clearCode() {
        codeInput.text = ""
    }

    function setAutostart(on) {
        checks.autostart.checked = on
    }

    function setRemember(on) {
        checks.remember.checked = on
    }

    // Fills the code field and submits the code at once, as Enter does.
    function submitCode(code) {
        codeInput.text = code
        buttonConnect.touch()
    }

    title: "Tarnwick VPN"
    width: 290
    height: 474
    minimumWidth: 290
    maximumWidth: 290
    minimumHeight: 474
    maximumHeight: 474
    visible: true
    color: "white"

    onClosing: {
        close.accepted = false
        window.closeRequested()
    }

    Item {
        id: content
        anchors.fill: parent

        Column {
            width: parent.width

            BigIconLayout {}

            CodeTextField {
                id: codeInput
                busy: content.state === "entering"
                onReturnPressed: buttonConnect.touch()
                onTyped: window.codeTyped()
            }

            ToggleButton {
                id: buttonConnect
                objectName: "enterButton"
                x: 20
            }

            Item {
                width: 290
                height: 45

                StatusText {
                    id: connectionStatus
                    objectName: "connectionStatus"
                    visible: false
                }

                CheckBoxes {
                    id: checks
                    objectName: "checks"
                    onAutostartClicked: window.autostartClicked(checked)
                    onRememberClicked: window.rememberClicked(checked)
                }
            }
        }

        Info {
            anchors.bottom: parent.bottom
            onBuyClicked: window.buyCodeClicked()
        }

        states: [
            State {
                name: "default"
                PropertyChanges { target: codeInput; state: "default" }
                PropertyChanges { target: buttonConnect; state: "default" }
                PropertyChanges { target: connectionStatus; visible: false }
                PropertyChanges { target: checks; visible: true }
            },
            State {
                name: "entering"
                PropertyChanges { target: codeInput; state: "entering" }
                PropertyChanges { target: buttonConnect; state: "entering" }
                PropertyChanges { target: connectionStatus; visible: true }
                PropertyChanges { target: checks; visible: false }
            }
        ]
    }

    Connections {
        target: buttonConnect
        function onTouch() {
            content.state = "entering"
            window.codeEntered(codeInput.text)
        }
    }

    Component.onCompleted: {
        x = (Screen.desktopAvailableWidth - width) / 2
        y = (Screen.desktopAvailableHeight - height) / 2
    }
}
