// Small simulated bodies for the thin drivers: a Fujifilm body with its shutter count (0xD310) in
// the property store, a Ricoh body that may refuse InitiateCapture, and a body of Sony's Umc line
// answering the Umc connect phases and extension info. Captures go to the card through the fake
// camera's built-in InitiateCapture.
#pragma once

#include <cstdint>
#include <string>

#include "support/vendor_body.h"

namespace qz::test {

inline constexpr uint16_t kFujifilmShutterCount = 0xD310;

struct FujifilmBodyOptions {
    bool listsShutterCount = true;
    uint16_t shutterCountType = 0x0006;  // UINT32
    int64_t shutterCount = 12345;
};

class FujifilmBody : public VendorBody {
public:
    explicit FujifilmBody(FujifilmBodyOptions options = {});
};

class RicohBody : public VendorBody {
public:
    // A refused capture answers GeneralError.
    explicit RicohBody(bool refuseCapture = false);
};

struct UmcBodyOptions {
    std::string model = "UMC-R10C";
    uint32_t refusedPhase = 0;  // the Umc connect phase answered GeneralError (0: none)
};

class UmcBody : public VendorBody {
public:
    explicit UmcBody(UmcBodyOptions options = {});
};

}  // namespace qz::test
