import QtQuick 2.12
import "../mainQml"

// Background of the log tab's buttons, with the button's keyboard-focus ring.
Rectangle {
    implicitWidth: 100
    implicitHeight: 25
    color: "#e0e0e0"

    FocusMark {
        // The background's parent is its button.
        shown: parent.parent ? parent.parent.visualFocus === true : false
        margin: 2
    }
}
