// The Transfers page's side panel: the filter box, the preview of the photo pointed at (else the
// selected one) when it is listed, and the status of syncing with the transfers under way. The
// buttons that act on every transfer sit under the cards, in the side panel's footer.
import QtQuick
import Tambri
import "../components"

Column {
    id: root
    property var transfers: App.transfers
    readonly property var focusModel: transfers.focus
    objectName: "TransfersPanel"
    spacing: 14

    PanelCard {
        objectName: "TransfersFilterCard"
        heading: "Filter"
        FilterBox {
            width: parent.width - 8
            text: root.transfers.needle
            onTextChanged: if (text !== root.transfers.needle) root.transfers.needle = text
            onKeep: root.transfers.keepTyped()
            onRemoveLast: root.transfers.removeLastPill()
        }
    }
    PanelCard {
        objectName: "TransfersPhotoCard"
        heading: "Photo"
        PreviewCard {
            objectName: "TransfersPreview"
            width: parent.width - 8
            photo: {
                root.transfers.shown  // the facts follow each re-read
                const uuid = root.focusModel.hovered !== "" ? root.focusModel.hovered : root.focusModel.selected
                const facts = uuid !== "" ? root.transfers.previewFacts(uuid) : ({})
                return facts.uuid ? facts : null
            }
        }
    }
    PanelCard {
        objectName: "TransfersStatusCard"
        heading: "Status"
        StatusFigures {
            width: parent.width - 8
            transfers: root.transfers
        }
    }
}
