import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// The on/off switch of the settings tabs: a green track with a round knob, and a ring around
// the track while it has the keyboard focus.
Switch {
    id: control
    width: 50
    height: 40
    checked: false

    indicator: Rectangle {
        implicitWidth: 48
        implicitHeight: 26
        x: control.leftPadding
        y: parent.height / 2 - height / 2
        radius: 13
        color: control.checked ? "#17a81a" : "#ffffff"
        border.color: control.checked ? "#17a81a" : "#cccccc"

        Rectangle {
            x: control.checked ? parent.width - width : 0
            width: 26
            height: 26
            radius: 13
            color: control.down ? "#cccccc" : "#ffffff"
            border.color: control.checked ? (control.down ? "#17a81a" : "#21be2b") : "#999999"
        }

        FocusMark {
            shown: control.visualFocus
            radius: height / 2
        }
    }
}
