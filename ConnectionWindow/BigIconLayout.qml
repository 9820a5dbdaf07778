import QtQuick 2.12

// The code window's top band with the logo.
Rectangle {
    width: 290
    height: 136
    color: "#003553"

    Image {
        objectName: "bigLogo"
        x: 96
        y: 19
        source: "qrc:/images/bigLogo.png"
    }
}
