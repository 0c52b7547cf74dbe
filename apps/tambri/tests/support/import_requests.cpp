// Reading the import side's requests back out of their messages.
#include "support/import_requests.h"

#include "qz_generated.h"
#include "qzlib.h"

namespace tambri::test {

namespace {

// A request sender is a plain function without an object, so send() finds its recorder here.
ImportRequests* installed = nullptr;
constexpr uint64_t kDroppedIds = 1'000'000'000;  // far above any id the core gives in a test

// An absent flatbuffers string is a null pointer; here absent and empty both become "".
std::string text(const flatbuffers::String* value) { return value ? value->str() : std::string(); }

std::vector<std::string> texts(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* values) {
    std::vector<std::string> out;
    if (values)
        for (const flatbuffers::String* value : *values)
            out.push_back(value->str());
    return out;
}

// Handles become decimal text, so card and file requests share the one `keys` field: handle 12 is
// kept as "12".
std::vector<std::string> numbers(const flatbuffers::Vector<uint32_t>* values) {
    std::vector<std::string> out;
    if (values)
        for (const uint32_t value : *values)
            out.push_back(std::to_string(value));
    return out;
}

// Copies everything out, so the record doesn't depend on the sender's buffer. Each op_as_ call
// gives null unless the request holds that kind, so at most one branch runs; a kind not listed
// keeps just its name and device.
SentRequest read(const qz::Request& request) {
    SentRequest sent;
    sent.op = qz::EnumNameRequestOp(request.op_type());
    sent.device = request.device();
    if (const auto* scan = request.op_as_ScanFiles()) {
        sent.source = text(scan->source());
        sent.card = scan->card();
    } else if (const auto* files = request.op_as_ImportFiles()) {
        sent.source = text(files->source());
        sent.keys = texts(files->keys());
        sent.restore = files->restore_deleted();
        sent.reference = files->reference();
        sent.session = text(files->session_uuid());
    } else if (const auto* card = request.op_as_ImportCardObjects()) {
        sent.keys = numbers(card->handles());
        sent.restore = card->restore_deleted();
        sent.session = text(card->session_uuid());
    } else if (const auto* thumbnails = request.op_as_RequestFileThumbnails()) {
        sent.source = text(thumbnails->source());
        sent.keys = texts(thumbnails->keys());
    } else if (const auto* cardThumbnails = request.op_as_RequestCardThumbnails()) {
        sent.keys = numbers(cardThumbnails->handles());
    } else if (const auto* stop = request.op_as_StopFileImport()) {
        sent.source = text(stop->source());
    } else if (const auto* forget = request.op_as_ForgetFileSource()) {
        sent.source = text(forget->source());
    } else if (const auto* open = request.op_as_OpenSession()) {
        sent.source = text(open->name());
    } else if (const auto* current = request.op_as_SetCurrentSession()) {
        sent.source = text(current->uuid());
    }
    return sent;
}

}  // namespace

// `installed` is set before the sender is switched, so a request can't reach send() without its
// recorder being found. The destructor undoes the two in the opposite order.
ImportRequests::ImportRequests() {
    installed = this;
    m_previous = setRequestSender(&ImportRequests::send);
}

ImportRequests::~ImportRequests() {
    setRequestSender(m_previous);
    installed = nullptr;
}

std::vector<SentRequest> ImportRequests::of(const std::string& op) const {
    std::vector<SentRequest> out;
    for (const SentRequest& sent : m_sent)
        if (sent.op == op)
            out.push_back(sent);
    return out;
}

// With no recorder installed the bytes go straight on to the core.
uint64_t ImportRequests::send(const void* bytes, size_t size) {
    return installed ? installed->take(bytes, size) : qzSendRequest(bytes, size);
}

// The request is recorded before it is passed on, so one that an `after` sends in turn stands
// behind it in sent(). Its id stays 0 until the answer is known. A kind listed in both sets is
// refused, not dropped.
uint64_t ImportRequests::take(const void* bytes, size_t size) {
    const SentRequest sent = read(*flatbuffers::GetRoot<qz::Request>(bytes));
    m_sent.push_back(sent);
    // If the first request's `after` sends another, that one lands at index 1 and the vector may
    // move its elements; the index still finds the outer request, where back() or a reference
    // would not. For the same reason an `after` must not call clear().
    const size_t index = m_sent.size() - 1;  // an `after` may send more
    uint64_t id = 0;
    if (refused.count(sent.op)) {
        id = 0;
    } else if (dropped.count(sent.op)) {
        // The request itself is already counted: dropped as the first one recorded, it answers
        // 1'000'000'001. clear() starts the numbering again.
        id = kDroppedIds + m_sent.size();
    } else {
        id = qzSendRequest(bytes, size);
        // Runs even when the core answered 0, so an `after` has to expect that id.
        if (const auto then = after.find(sent.op); then != after.end())
            id = then->second(id);
    }
    m_sent[index].id = id;
    return id;
}

}  // namespace tambri::test
