// The unpaired pair page: three steps from the website to the code typed here.
import QtQuick
import QtQuick.Controls
import Tambri

Column {
    id: root
    objectName: "PairGuide"
    spacing: 16
    width: parent ? Math.min(640, parent.width) : 640

    Column {
        width: parent.width
        spacing: 4
        PlainText {
            text: "Pair this computer with your account"
            font.pointSize: Theme.bodySize * 1.5
            font.weight: Font.DemiBold
        }
        PlainText {
            width: parent.width
            text: "Paired, photos taken here go to your account and photos from your other devices come here. "
                + "Not paired, Tambri still tethers and keeps every photo on this computer."
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
    GuideStep {
        number: 1
        detail: "A phone is fine. It does not have to be this computer."
        line: Row {
            PlainText { text: "Open " }
            PlainText {
                objectName: "WebsiteLink"
                text: PairPage.website
                color: Theme.accent
                font.underline: link.hovered
                HoverHandler { id: link; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: PairPage.open(PairPage.website) }
            }
            PlainText { text: " on any device and sign in." }
        }
        control: Button {
            objectName: "OpenWebsite"
            text: "Open the website"
            onClicked: PairPage.open(PairPage.website)
        }
    }
    GuideStep {
        number: 2
        detail: "The code lasts five minutes and works once."
        line: PlainText { text: "Go to Pair. It shows a code." }
        control: null
    }
    GuideStep {
        number: 3
        line: PlainText { text: "Type the code here." }
        control: CodeEntry {}
    }
}
