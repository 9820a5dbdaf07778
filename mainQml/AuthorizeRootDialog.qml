import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12

// Asks for the password that sudo accepts for this user.
Window {
    id: dialog

    property alias textLabel: textLabel
    property alias pwdInput: pwdInput
    property alias pwdSave: pwdSave
    property alias errorMsg: errorMsg

    readonly property string defaultText: qsTr("Tarnwick VPN application need root access to set network congfiguration for VPN establishing. Enter please your root password.")
    readonly property string gatewayText: qsTr("To disable main gateway need your root access.Please enter root password or press Cancel.")
    readonly property string installText: qsTr("We not found OpenVPN package installed at your system, needed for correct application work.Please enter root password to install it or press Cancel and install by yourself. ")
    readonly property string firewallOffText: qsTr("The firewall is still closed by the kill switch. Enter please your root password to open it, or press Cancel to leave it closed.")
    readonly property string wrongPasswordText: qsTr("Wrong password. Please try again.")
    readonly property string changedPasswordText: qsTr("Password was changed. Please enter new one.")
    readonly property string incorrectPasswordText: qsTr("Root password is incorect. Please try again or ask admin for access.")

    signal acceptClicked()
    signal cancelClicked()

    title: qsTr("Password request")
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    width: 399
    height: 210
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false
    color: "#eff3f9"

    // Escape is Cancel; Return and Enter press the focused button, or else Accept.
    FocusScope {
        id: content
        anchors.fill: parent
        focus: true

        Keys.onEscapePressed: dialog.cancelClicked()
        Keys.onReturnPressed: dialog.acceptClicked()
        Keys.onEnterPressed: dialog.acceptClicked()

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 4
            anchors.leftMargin: 21
            anchors.rightMargin: 21
            spacing: 3

            Text {
                id: textLabel
                objectName: "textLabel"
                width: parent.width
                height: 78
                color: "black"
                font.pointSize: 9
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignBottom
                // A long text gets smaller rather than cut.
                minimumPointSize: 7
                fontSizeMode: Text.Fit
                text: dialog.defaultText
            }

            TextField {
                id: pwdInput
                objectName: "pwdInput"
                width: parent.width
                height: 25
                topPadding: 2
                bottomPadding: 2
                echoMode: TextInput.Password
                selectByMouse: true
            }

            CheckBox {
                id: pwdSave
                objectName: "pwdSave"
                text: qsTr("Save password")
                checked: false
                padding: 0
                height: 24
                font.pointSize: 9
                indicator.width: 20
                indicator.height: 20
            }

            Text {
                id: errorMsg
                objectName: "errorMsg"
                width: parent.width
                // Down to the button row: a long text gets smaller rather than cut.
                height: 26
                color: "red"
                font.pointSize: 9
                minimumPointSize: 6
                fontSizeMode: Text.Fit
                wrapMode: Text.WordWrap
                verticalAlignment: Text.AlignVCenter
                text: qsTr("")
            }
        }

        Item {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 40

            KeyButton {
                objectName: "acceptButton"
                text: qsTr("Accept")
                width: 140
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                onClicked: dialog.acceptClicked()
            }

            KeyButton {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                width: 140
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                onClicked: dialog.cancelClicked()
            }
        }
    }

    Component.onCompleted: {
        x = (Screen.desktopAvailableWidth - width) / 2
        y = (Screen.desktopAvailableHeight - height) / 2
    }
}
