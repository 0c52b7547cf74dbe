# The debug and asan presets compile each target's sources in batches (CMAKE_UNITY_BUILD, eight
# sources to a batch): a batch reads the precompiled and common headers once and makes each shared
# template's code once, which about halves the processor time of a fresh build. Both batch alike, so
# a source that leans on a neighbour's include fails in neither; cmake/sources_alone.cmake checks the
# sources the other presets compile alone.
# The sources below define an internal name (a constant, a helper, a context struct) that another
# source of the same target defines too, so each compiles on its own. A new source that meets such a
# neighbour fails the debug build with "redefinition of"; list it here or give the name a home shared
# by both.
set(TAMBRI_UNITY_ALONE
  apps/tambri/src/model/app_import_flow.cpp apps/tambri/src/model/app_import_sources.cpp
  apps/tambri/src/pairing/secret_service_store.cpp
  apps/tambri/src/shell/keys.cpp apps/tambri/src/shell/scroll_help.cpp
  apps/tambri/tests/keyring/full_leak_stacks.cpp apps/tambri/tests/keyring/secret_service_store_test.cpp
  apps/tambri/tests/link/camera_rows_test.cpp apps/tambri/tests/link/event_readers_test.cpp
  apps/tambri/tests/model/camera_flow_test.cpp apps/tambri/tests/model/import_flow_test.cpp
  apps/tambri/tests/update/installer_kill_test.cpp apps/tambri/tests/update/installer_paths_test.cpp
  apps/tambri/tests/update/update_installer_test.cpp apps/tambri/tests/update/update_restart_test.cpp
  apps/tambri/tests/view/data_disk_test.cpp
  lib/src/api/qzapi_context.cpp
  lib/src/camera/qzcamera_context.cpp lib/src/camera/qzimage_hevc.cpp lib/src/camera/qzimage_jpeg_eighth.cpp
  lib/src/core/qzcore_sha256.cpp
  lib/src/event/qzevent_context.cpp
  lib/src/folder/qzfolder_watch.cpp
  lib/src/ptp/qzptp_sigma_driver_files.cpp lib/src/ptp/qzptp_sigma_driver_polling.cpp
  lib/src/ptp/qzptp_sony_driver.cpp lib/src/ptp/qzptp_sony_driver_properties.cpp
  lib/src/ptp/qzptp_standard_driver.cpp
  lib/src/router/qzrouter_context.cpp
  lib/src/sync/qzsync_context.cpp lib/src/sync/qzsync_download.cpp lib/src/sync/qzsync_pull.cpp
  lib/tests/api/card_camera_test.cpp lib/tests/api/data_folder_import_test.cpp
  lib/tests/api/folder_trouble_test.cpp lib/tests/api/intake_test.cpp lib/tests/api/keeping_frames_test.cpp
  lib/tests/api/vendor_camera_test.cpp lib/tests/api/disk_comes_back_test.cpp lib/tests/api/open_refused_test.cpp
  lib/tests/api/one_frame_one_photo_test.cpp lib/tests/api/refused_rows_test.cpp lib/tests/camera/held_frame_test.cpp
  lib/tests/camera/engine_waiting_test.cpp
  lib/tests/db/data_folder_log_test.cpp lib/tests/folder/unfinished_files_test.cpp
  lib/tests/camera/camera_naming_test.cpp lib/tests/camera/card_import_test.cpp
  lib/tests/camera/card_work_test.cpp lib/tests/camera/heif_fixtures_test.cpp
  lib/tests/camera/image_container_test.cpp lib/tests/camera/image_cr3_test.cpp
  lib/tests/camera/image_decode_memory_test.cpp lib/tests/camera/image_heif_render_test.cpp
  lib/tests/camera/image_jpeg_decode_test.cpp lib/tests/camera/image_jpeg_eighth_test.cpp
  lib/tests/ptp/canon_driver_test.cpp lib/tests/ptp/canon_operations_test.cpp
  lib/tests/ptp/nikon_operations_test.cpp lib/tests/ptp/operations_test.cpp lib/tests/ptp/sigma_blocks_test.cpp
  lib/tests/ptp/sigma_body_test.cpp lib/tests/ptp/sigma_camera_test.cpp lib/tests/ptp/sigma_driver_test.cpp
  lib/tests/ptp/sony_camera_test.cpp
  lib/tests/support/fake_usb.cpp lib/tests/support/heif_fixtures.cpp lib/tests/support/image_builders.cpp
  lib/tests/support/nikon_body.cpp lib/tests/support/sony_body.cpp lib/tests/support/vendor_body.cpp
  lib/tests/support/pulled_disk_vfs.cpp
  lib/tests/sync/devices_test.cpp lib/tests/sync/download_test.cpp lib/tests/sync/http_client_test.cpp
  lib/tests/sync/pull_limits_test.cpp lib/tests/sync/pull_test.cpp lib/tests/sync/relay_test.cpp
  lib/tests/sync/rendition_pause_test.cpp lib/tests/sync/sync_context_test.cpp
  lib/tests/sync/sync_failed_transfers_test.cpp lib/tests/sync/sync_unserved_files_test.cpp
  lib/tests/transport/icc_backend_test.cpp lib/tests/transport/virtual_backend_test.cpp
)
list(TRANSFORM TAMBRI_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/)
# Source properties belong to the folder whose targets use them: every folder that builds these.
set(TAMBRI_UNITY_FOLDERS lib apps/tambri)
if(TAMBRI_TESTS)
  list(APPEND TAMBRI_UNITY_FOLDERS lib/tests apps/tambri/tests)
endif()
if(TAMBRI_BENCH)
  list(APPEND TAMBRI_UNITY_FOLDERS bench)
endif()
set_source_files_properties(${TAMBRI_UNITY_ALONE} DIRECTORY ${TAMBRI_UNITY_FOLDERS}
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
