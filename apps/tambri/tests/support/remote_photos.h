// Photos of another device as the account server holds them, for the views of a paired library.
#pragma once

#include <string>

#include "support/account_server.h"

namespace tambri::test {

// The bytes of sample photo 1 to 4.
std::string samplePhoto(int number);
// Puts a photo of another device on the server: its record, named DSC_<9000 + number>.JPG, taken
// with `camera` `minute` minutes into the day of the samples, its thumbnail and, when asked, its
// original, from sample (number - 1) % 4 + 1. False when the server refused the record.
bool putRemotePhoto(qz::test::AccountServer& server, const std::string& account, const std::string& camera,
                    const std::string& uuid, int number, int minute, bool original);

}  // namespace tambri::test
