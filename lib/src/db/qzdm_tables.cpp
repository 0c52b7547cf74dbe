// The table ids of row events. Tables that the application follows together share an id (the
// account devices and their cameras, the holder tables, the import tables); tables it never
// follows have none.
#include <array>
#include <utility>

#include "db/qzdm_migrations.h"

namespace qz {

TableId dmTableIdLookup(std::string_view table) {
    static constexpr std::array<std::pair<std::string_view, TableId>, 24> TABLES{{
        {"camera_models", TableId::CameraModels},
        {"cameras", TableId::Cameras},
        {"camera_seqnums", TableId::CameraSeqnums},
        {"photos", TableId::Photos},
        {"ratings", TableId::Ratings},
        {"renditions", TableId::Renditions},
        {"camera_property_states", TableId::CameraPropertyStates},
        {"nodes", TableId::Nodes},
        {"capture_sessions", TableId::CaptureSessions},
        {"tags", TableId::Tags},
        {"photo_sessions", TableId::PhotoSessions},
        {"pull_wanted", TableId::PullWanted},
        {"pull_misses", TableId::PullWanted},
        {"account_devices", TableId::AccountDevices},
        {"account_device_cameras", TableId::AccountDevices},
        {"photo_histograms", TableId::PhotoHistograms},
        {"library", TableId::Library},
        {"transfers", TableId::Transfers},
        {"transfer_batches", TableId::Transfers},
        {"rendition_releases", TableId::RenditionReleases},
        {"holder_checks", TableId::Holders},
        {"photo_holders", TableId::Holders},
        {"import_sources", TableId::Imports},
        {"import_objects", TableId::Imports},
    }};
    for (const auto& [name, id] : TABLES)
        if (name == table)
            return id;
    return TableId::None;
}

}  // namespace qz
