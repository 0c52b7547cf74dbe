-- The application's named queries over the core's library (placeholder until written).
-- name: device_settings
SELECT sync_level FROM device_settings WHERE id = 1;
