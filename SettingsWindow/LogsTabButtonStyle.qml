import QtQuick 2.12

// Background of the log tab's buttons.
Rectangle {
    implicitWidth: 100
    implicitHeight: 25
    color: "#e0e0e0"
}
