// Scripted camera building blocks; the shipped profile folder comes from the build.
#include "support/ptp_camera.h"

#include <algorithm>
#include <cstdlib>

#include "ptp/qzptp_context.h"
#include "ptp/qzptp_operations.h"
#include "support/ptp_wire.h"

namespace qz::test {

// Fields not set here keep the defaults of PtpDeviceInfo; a test that needs other operations or
// events changes the returned value before scripting with it.
PtpDeviceInfo cameraInfo(const char* manufacturer, const char* model, uint32_t vendorExtensionId) {
    PtpDeviceInfo info;
    info.standardVersion = 100;
    info.vendorExtensionId = vendorExtensionId;
    info.operations = {0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x100E};
    info.events = {0x4002};
    info.manufacturer = manufacturer;
    info.model = model;
    info.serialNumber = "SN-0001";
    return info;
}

// The payload is written out while the steps are built, so they hold no reference to info, and
// later changes to it do not reach them.
std::vector<ScriptedStep> connectSteps(const PtpDeviceInfo& info) {
    return {
        {PtpOperation::OPEN_SESSION, std::vector<uint32_t>{1}},
        {PtpOperation::GET_DEVICE_INFO, std::vector<uint32_t>{}, PTP_OK, {},
         written([&](PtpBuffer::Writer& w) { writeDeviceInfo(info, w); })},
    };
}

PtpContainer cameraEvent(uint16_t code, std::vector<uint32_t> params) {
    PtpContainer container;
    container.type = PtpContainerType::EVENT;
    container.code = code;
    // Parameters past PTP_MAX_PARAMS are dropped, which keeps the copy below inside the
    // container's fixed array.
    container.paramCount = std::min(params.size(), PTP_MAX_PARAMS);
    std::copy_n(params.begin(), container.paramCount, container.params.begin());
    return container;
}

std::vector<uint8_t> objectInfoPayload(const PtpObjectInfo& info) {
    return written([&](PtpBuffer::Writer& w) { ptpSerialiseObjectInfo(info, w); });
}

std::vector<uint8_t> propDescPayload(const PtpDevicePropDesc& desc) {
    return written([&](PtpBuffer::Writer& w) { writeDevicePropDesc(desc, w); });
}

// The values must not be empty: at(0) throws otherwise. Each value carries the descriptor's own
// data type, so that the default, the current value and the list agree when written.
PtpDevicePropDesc enumeratedDesc(uint16_t code, std::vector<uint64_t> values, uint16_t dataType) {
    PtpDevicePropDesc desc;
    desc.code = code;
    desc.dataType = dataType;
    desc.getSet = 1;
    PtpPropEnumeration enumeration;
    for (uint64_t value : values)
        enumeration.values.push_back(PtpValue{value, dataType});
    desc.factoryDefault = enumeration.values.at(0);
    desc.current = enumeration.values.at(0);
    // Form flag 2 means an enumeration in PTP. It must match the form stored below, because the
    // writer sends the flag and the form separately.
    desc.formFlag = 2;
    desc.form = enumeration;
    return desc;
}

// The files are all in place and the variable is set before ptpOpen, which opens the profile
// folder. Layers are named by their position: layer0.toml, layer1.toml and so on.
ProfileFolder::ProfileFolder(const std::vector<std::string>& layers) {
    writeFile(m_folder / "standard.toml",
              readFile(std::filesystem::path(QZ_SHIPPED_PROFILE_DIR) / "standard.toml"));
    for (size_t i = 0; i < layers.size(); ++i)
        writeFile(m_folder / ("layer" + std::to_string(i) + ".toml"), layers[i]);
    setenv("QZ_PTP_DATA", m_folder.path().c_str(), 1);
    ptpOpen(false);
}

ProfileFolder::~ProfileFolder() {
    // The PTP layer closes while its folder still exists: m_folder is destroyed only after this
    // body has run.
    ptpClose();
    unsetenv("QZ_PTP_DATA");
}

}  // namespace qz::test
