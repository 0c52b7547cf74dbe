// What the page of one photo, the live page and the preview cards show: a photo's detail with the
// state of its original, its stored files, the tags that can be put on, a frame of a tethered
// shoot, a device of the account, and the facts a preview card lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/row_columns.h"
#include "link/transfer_rows.h"

namespace tambri {

struct PhotoDetail {
    std::string uuid;
    std::string cameraFilename;
    int64_t capturedAt = 0;
    int64_t recordedAt = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::string seqnum;
    std::string cameraModel;
    std::string cameraSerial;
    std::string displayPath;
    std::string thumbnailPath;
    int64_t rating = 0;
    bool culled = false;
    std::string storedName;
    std::string originalPath;  // the original kept on this computer; empty when none is recorded
    std::vector<std::string> tags;
    int64_t sessionNumber = 0;
    std::string sessionName;
    TransferState state = TransferState::waiting;
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0;

    static PhotoDetail fromRow(const Row& row);
    // Model and serial, the ones not empty, joined by " · ".
    std::string camera() const;
    // "#4 Studio", "#4", the name alone without a number, or "none".
    std::string session() const;
    bool operator==(const PhotoDetail&) const = default;
};

struct PhotoFile {
    std::string kind;  // "original", "original-preview", "original-display", "original-thumbnail"
    int64_t byteSize = 0;
    std::string path;
    std::string cameraFilename;
    static PhotoFile fromRow(const Row& row);
    bool operator==(const PhotoFile&) const = default;
};

struct AddableTag {
    std::string tag;
    int64_t lastPutOn = 0;
    static AddableTag fromRow(const Row& row);
    bool operator==(const AddableTag&) const = default;
};

struct LiveFrame {
    std::string uuid;
    int64_t capturedAt = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::string displayPath;
    std::string thumbnailPath;
    int64_t rating = 0;
    std::string storedName;
    std::string originalPath;  // the original kept on this computer; empty when none is recorded
    bool culled = false;
    std::string cameraModel;
    std::string cameraUuid;
    std::string cameraFilename;
    std::string cameraSerial;
    int64_t sessionNumber = 0;
    std::string sessionName;

    static LiveFrame fromRow(const Row& row);
    // The photo page's photo shown like a frame; no camera uuid.
    static LiveFrame fromDetail(const PhotoDetail& detail);
    // Whether the viewing copy, and the original, are files on this computer now.
    bool displayHere() const;
    bool originalHere() const;
    // Whether its files lie in the photo folder the core says is missing: none can be shown, and no
    // viewing copy could be kept for it, until the folder is back.
    bool away() const;
    bool operator==(const LiveFrame&) const = default;
};

struct LiveDevice {
    std::string name;
    bool reportsCameras = false;
    std::string cameras;
    static LiveDevice fromRow(const Row& row);
    bool operator==(const LiveDevice&) const = default;
};

struct PreviewFacts {
    std::string uuid;
    std::string thumbnailPath;
    std::string file;
    std::string cameraModel;
    std::string cameraSerial;
    std::string originalName;
    int64_t capturedAt = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t sessionNumber = 0;
    std::string sessionName;

    std::string camera() const;
    // "6000 × 4000 · 24.0 MP"; empty unless both sides are above 0.
    std::string dimensions() const;
    // "#4 Studio", "#4", or the name as it is (empty or not) without a number.
    std::string session() const;
    bool operator==(const PreviewFacts&) const = default;
};

}  // namespace tambri
