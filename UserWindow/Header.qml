import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// The server window's top band: how long the code still runs, and the Logout link.
Rectangle {
    id: header

    property int days: 0
    property int hours: 0
    property bool answered: false

    signal logoutClicked()

    width: 290
    height: 40
    color: "#002335"

    // Russian needs three forms: "1" (1, 21, 31...), "2" (2-4, 22-24...) and "3" (the rest, 5-20).
    function pluralForm(n) {
        var lastTwo = Math.abs(n) % 100
        if (lastTwo >= 5 && lastTwo <= 20)
            return "3"
        var last = lastTwo % 10
        if (last === 1)
            return "1"
        if (last >= 2 && last <= 4)
            return "2"
        return "3"
    }

    function daysText(n) {
        var form = pluralForm(n)
        if (form === "1")
            return qsTr(" days ", "1")
        if (form === "2")
            return qsTr(" days ", "2")
        return qsTr(" days ", "3")
    }

    // The singular form has no entry of its own: it is the text without a form.
    function hoursText(n) {
        var form = pluralForm(n)
        if (form === "1")
            return qsTr(" hours ")
        if (form === "2")
            return qsTr(" hours ", "2")
        return qsTr(" hours ", "3")
    }

    function changeExpireTime(d, h) {
        days = parseInt(d, 10) || 0
        hours = parseInt(h, 10) || 0
        answered = true
    }

    Text {
        id: remaining
        objectName: "remainingTime"
        x: 20
        y: 15
        width: 250
        color: "white"
        font.family: "Arial"
        font.pointSize: 9
        elide: Text.ElideRight
        text: header.answered
              ? qsTr("Left ") + header.days + header.daysText(header.days) + header.hours + header.hoursText(header.hours)
              : qsTr("Left ") + 0 + qsTr(" days ") + 0 + qsTr(" hours")
    }

    KeyButton {
        id: logout
        objectName: "logoutButton"
        anchors.right: parent.right
        anchors.rightMargin: 10
        y: 10
        width: 50
        topPadding: 5
        bottomPadding: 5
        leftPadding: 0
        rightPadding: 0
        hoverEnabled: true
        background: Item {
            FocusMark {
                shown: logout.visualFocus
                margin: 1
                ringColor: "white"
            }
        }
        contentItem: Text {
            text: qsTr("Logout")
            color: "white"
            font.family: "Arial"
            font.pointSize: 9
            font.underline: true
            horizontalAlignment: Text.AlignRight
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: header.logoutClicked()

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            acceptedButtons: Qt.NoButton
        }
    }
}
