import QtQuick 2.12
import QtQuick.Controls 2.12
import "../mainQml"

// The access-code field: digits only. Return or Enter fires the Enter button.
Item {
    id: root

    property alias text: field.text
    property alias field: field
    // Set while a code is being processed: Return then submits nothing.
    property bool busy: false
    // True when the previous key press was Return or Enter and fired the button.
    property bool lastReturnFired: false

    signal returnPressed()
    // The user edits the text (not when it is set).
    signal typed()

    width: 290
    height: 71

    TextField {
        id: field
        objectName: "codeField"
        x: 20
        y: 15
        width: 256
        height: 38
        placeholderText: qsTr("Your code")
        font.pixelSize: 20
        font.family: "Arial"
        color: "black"
        horizontalAlignment: TextInput.AlignHCenter
        verticalAlignment: TextInput.AlignVCenter
        validator: RegExpValidator { regExp: /[0-9]+/ }
        selectByMouse: true
        focus: true
        readOnly: root.state === "entering"
        onTextEdited: root.typed()

        background: Rectangle {
            implicitWidth: 256
            implicitHeight: 38
            radius: 4
            border.width: 1
            border.color: "#d4d8dd"
            color: root.state === "entering" ? "#edf3f9" : "white"

            FocusMark {
                shown: field.activeFocus
            }
        }

        Keys.onPressed: {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                if (root.lastReturnFired) {
                    root.lastReturnFired = false
                } else if (!root.busy) {
                    root.lastReturnFired = true
                    root.returnPressed()
                }
            } else {
                root.lastReturnFired = false
            }
        }
    }

    states: [
        State { name: "default" },
        State { name: "entering" }
    ]
}
