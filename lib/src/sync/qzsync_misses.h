// What the tries at files from the server come to, judged pass by pass and kept in the library
// (pull_misses), so that a restart neither starts a file's count again nor lengthens its pause. A
// file not there yet waits a growing interval and never fails for that; any other try counts
// against its file only while the server sends files, and the third running fails it. A server
// in trouble is told by several files, never one (a file it holds for certain, another each time,
// or the files of several photos); it is then tried on one growing interval, a few files at a
// time, and every file that waited is due once one comes: those its tries asked first, and the
// server then at a pace that starts slow. Trouble nothing tells from a few bad files lets their
// tries count. A file no longer waited for (failed, not wanted at the library's level, its photo
// gone) tells no trouble. Runs on the sync puller thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"
#include "qz_generated.h"
#include "sync/qzsync_http.h"

namespace qz {

// The longest a file the server does not have yet waits between two tries.
inline constexpr int64_t kLongestNotThereWaitMicros = int64_t{30} * 60 * 1'000'000;

namespace pull {

// One pass's account of its files, on the puller thread while the pass runs. Opening it, when
// files wait for the server to send files again and its next try is due, asks the server for a file
// it holds for certain and lets the pass ask a few more; closing it settles the tries of the pass.
class FileLedger {
public:
    FileLedger(HttpClient& client, std::string_view baseUrl, std::string_view token, SyncLevel level);
    ~FileLedger();
    FileLedger(const FileLedger&) = delete;
    FileLedger& operator=(const FileLedger&) = delete;
};

// A file of the photo arrived: the server sends files, and every file that waited for it is due.
// Its tries are forgotten with the rendition row the file gets; one kept without a row forgets
// them here (`photoUuid` and `kind` given).
void ledgerArrived(const String& photoUuid = String(), std::string_view kind = {});
// A try at the photo's file of the kind met a server that does not have it yet: asked again after
// a growing interval; `reason` is what the user reads.
void ledgerNotThere(const String& photoUuid, std::string_view kind, std::string_view reason);
// A try at the photo's file of the kind ended without it otherwise (an error answer, a cut, a
// stall, an empty or short body): counted or not as the pass ends, and then failed or due later.
void ledgerMissed(const String& photoUuid, std::string_view kind, std::string_view reason);
// The photo's file of the kind failed for `reason` (the server's file cannot be kept, or its
// counted tries ran out): its transfer fails with the reason, its want or copy is recorded failed,
// and it is asked again only after a pause that grows with its failures.
void ledgerFailed(const String& photoUuid, std::string_view kind, std::string_view reason);
// Whether the photo's file of the kind may be asked for now: not while the server is in trouble, but
// for the few a try at it asks (each call that says yes takes one), passing over files a try of the
// round asked already. Outside a pass (a user's ask) always.
bool ledgerMayAsk(const String& photoUuid, std::string_view kind);
// Whether the server is in trouble as this pass found it: no file is asked for now.
bool ledgerServerInTrouble();
// When the server in trouble is tried next (microseconds since the epoch); 0 when it is not in
// trouble, or is tried at every pass. The puller wakes for it.
int64_t ledgerNextServerTry();
// Whether the photo's file of the kind is not to be asked for at `now`: its next try is not due.
bool ledgerHeldBack(const String& photoUuid, std::string_view kind, int64_t now);
// Whether this pass began with files waiting for the server to send files and found it sending
// again: everything that waited is asked in it.
bool ledgerServerSendsAgain();
// A file that waited for the server to send files again: its photo and kind.
struct WaitedFile {
    String photoUuid;
    String kind;
};
// The files whose tries waited for the server, the longest held first, once this pass found it
// sending again; handed over once, for the pass to ask before anything else. Empty otherwise.
std::vector<WaitedFile> ledgerTakeWaited();

}  // namespace pull
}  // namespace qz
