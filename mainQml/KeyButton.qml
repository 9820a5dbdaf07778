import QtQuick 2.12
import QtQuick.Controls 2.12

// A button that Return and Enter press as well as Space while it has the keyboard focus.
Button {
    id: button

    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
}
