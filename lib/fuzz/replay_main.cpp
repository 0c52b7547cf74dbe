// The replay driver: runs a fuzz target's LLVMFuzzerTestOneInput once over each file given, or
// over every file under each folder given (in name order), without libFuzzer. It names each input
// before running it, so a crash or abort stops the run with the input at fault on the last line;
// exits 0 only when every input ran, 1 when an input could not be read or none was found.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Every regular file the argument names: the file itself, or the files under the folder, sorted.
bool collectInputs(const fs::path& given, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(given, error)) {
        inputs.push_back(given);
        return true;
    }
    if (!fs::is_directory(given, error)) {
        std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", given.c_str());
        return false;
    }
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(given, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error)) found.push_back(it->path());
    if (error) {
        std::fprintf(stderr, "replay: cannot list %s: %s\n", given.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
        if (!collectInputs(argv[i], inputs)) return 1;
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no input files given\n");
        return 1;
    }
    for (const fs::path& input : inputs) {
        // Exactly the input's size, so a read past its end is a read past the allocation.
        std::error_code error;
        const uintmax_t size = fs::file_size(input, error);
        std::vector<uint8_t> bytes(error ? 0 : size);
        std::ifstream in(input, std::ios::binary);
        if (error || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
            std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
            return 1;
        }
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", input.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "replay: %zu inputs ran clean\n", inputs.size());
    return 0;
}
