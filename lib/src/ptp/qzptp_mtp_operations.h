// The MTP object-property operations (0x9801 to 0x9820), one transaction each through a session,
// with the same result forms as the standard operations: the 32-bit outcome, an optional parsed
// value, or a list that is empty on any failure. A value or list that does not fit its data type is
// refused before anything is sent. Nothing here throws or logs. Device thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ptp/qzptp_property.h"
#include "ptp/qzptp_session.h"
#include "ptp/qzptp_value.h"

namespace qz {

namespace PtpMtpOperation {
inline constexpr uint16_t GET_OBJECT_PROPS_SUPPORTED = 0x9801;
inline constexpr uint16_t GET_OBJECT_PROP_DESC = 0x9802;
inline constexpr uint16_t GET_OBJECT_PROP_VALUE = 0x9803;
inline constexpr uint16_t SET_OBJECT_PROP_VALUE = 0x9804;
inline constexpr uint16_t GET_OBJECT_PROP_LIST = 0x9805;
inline constexpr uint16_t SET_OBJECT_PROP_LIST = 0x9806;
inline constexpr uint16_t SEND_OBJECT_PROP_LIST = 0x9808;
inline constexpr uint16_t GET_OBJECT_REFERENCES = 0x9810;
inline constexpr uint16_t SET_OBJECT_REFERENCES = 0x9811;
inline constexpr uint16_t SKIP = 0x9820;
}  // namespace PtpMtpOperation

std::vector<uint16_t> ptpGetObjectPropsSupported(PtpSession& session, uint16_t objectFormat);
std::optional<PtpObjectPropDesc> ptpGetObjectPropDesc(PtpSession& session, uint16_t code, uint16_t objectFormat);
// The value parsed as `dataType`.
std::optional<PtpValue> ptpGetObjectPropValue(PtpSession& session, uint32_t handle, uint16_t code,
                                              uint16_t dataType);
uint32_t ptpSetObjectPropValue(PtpSession& session, uint32_t handle, uint16_t code, const PtpValue& value);
std::optional<PtpObjectPropList> ptpGetObjectPropList(PtpSession& session, uint32_t handle, uint16_t objectFormat,
                                                      uint16_t code, uint32_t groupCode, uint32_t depth);
uint32_t ptpSetObjectPropList(PtpSession& session, const PtpObjectPropList& list);
// The new object's handle (the third response parameter); the 64-bit size travels as two
// parameters, high word first.
std::optional<uint32_t> ptpSendObjectPropList(PtpSession& session, uint32_t storageId, uint32_t parentHandle,
                                              uint16_t objectFormat, uint64_t objectSize,
                                              const PtpObjectPropList& list);
std::vector<uint32_t> ptpGetObjectReferences(PtpSession& session, uint32_t handle);
uint32_t ptpSetObjectReferences(PtpSession& session, uint32_t handle, std::span<const uint32_t> references);
uint32_t ptpSkip(PtpSession& session, uint32_t skipIndex);

}  // namespace qz
