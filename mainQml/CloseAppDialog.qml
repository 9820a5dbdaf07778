import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12

// Asks whether to quit the program or to keep it running in the tray.
Window {
    id: dialog

    signal closeClicked()
    signal stayClicked()

    title: qsTr("Close application")
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    width: 350
    height: 100
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    visible: false
    color: "#eff3f9"

    // Escape closes the dialog as its close button does; Return and Enter press the focused
    // button, at first "Stay", which changes the least.
    FocusScope {
        id: content
        anchors.fill: parent
        focus: true

        Keys.onEscapePressed: dialog.close()
        Keys.onReturnPressed: dialog.stayClicked()
        Keys.onEnterPressed: dialog.stayClicked()

        Text {
            id: question
            objectName: "closeQuestion"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: closeButton.top
            anchors.topMargin: 6
            anchors.bottomMargin: 4
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            font.pointSize: 9
            minimumPointSize: 6
            fontSizeMode: Text.Fit
            text: qsTr("Are you sure you want completely to close\napplication or stay it to work in the background?")
        }

        KeyButton {
            id: closeButton
            objectName: "closeButton"
            text: qsTr("Close")
            width: dialog.width / 2 - 40
            height: 28
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            onClicked: dialog.closeClicked()
        }

        KeyButton {
            id: stayButton
            objectName: "stayButton"
            focus: true
            text: qsTr("Stay")
            width: dialog.width / 2 - 40
            height: 28
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            onClicked: dialog.stayClicked()
        }
    }

    onVisibleChanged: {
        if (visible)
            stayButton.forceActiveFocus(Qt.TabFocusReason)
    }

    Component.onCompleted: {
        x = (Screen.desktopAvailableWidth - width) / 2
        y = (Screen.desktopAvailableHeight - height) / 2
    }
}
