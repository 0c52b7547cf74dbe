// An account on the loopback server that holds photos of one camera with their originals and no
// copies, as a device pulling at the originals level finds it: every copy is derived there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/account_server.h"

namespace qz::test {

// A JPEG of a smooth picture of the size, followed after its start by application segments of
// filler until it is at least `atLeastBytes` long: a large original that decodes in a moment.
std::string largeJpeg(uint32_t width, uint32_t height, size_t atLeastBytes = 0);

// Lists the camera and `count` photos of it for the account, each served `original` (held once),
// numbered from `first` on; the photos' uuids in listing order.
std::vector<std::string> listOriginals(AccountServer& server, const std::string& account, int count,
                                       const std::shared_ptr<const std::string>& original, int first = 1);

}  // namespace qz::test
