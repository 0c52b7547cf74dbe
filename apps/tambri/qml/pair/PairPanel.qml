// The pair page's side panel: this computer's name and what it keeps, and while paired the
// account with its two actions.
import QtQuick
import QtQuick.Controls
import Tambri
import "../components"

Column {
    id: root
    objectName: "PairPanel"
    spacing: 14

    PanelCard {
        objectName: "ThisComputerCard"
        heading: "This computer"
        FactLine { objectName: "NameFact"; label: "Name"; value: PairPage.deviceName }
        FactLine { objectName: "KeepsFact"; label: "Keeps"; value: PairPage.keeps }
    }
    PanelCard {
        objectName: "AccountCard"
        visible: PairPage.paired
        heading: "Account"
        FactLine { objectName: "PairedAsFact"; label: "Paired as"; value: PairPage.pairedAs }
        ManageAction {
            objectName: "PairAnotherDevice"
            width: parent.width - 8
            name: "Pair another device"
            consequence: "Opens the website's Pair page, where the code comes from."
            onAct: PairPage.pairAnotherDevice()
        }
        ManageAction {
            objectName: "SignOut"
            width: parent.width - 8
            name: "Sign out of this computer"
            consequence: "Stops syncing. The photos already on this computer stay where they are."
            destructive: true
            onAct: App.confirmingSignOut = true
        }
        PlainText {
            objectName: "SignOutFailure"
            visible: PairPage.failure !== "" && PairPage.paired
            width: parent.width - 8
            leftPadding: 6
            text: PairPage.failure
            color: Theme.red
            font.pointSize: Theme.bodySize * 0.85
            wrapMode: Text.Wrap
        }
    }
}
