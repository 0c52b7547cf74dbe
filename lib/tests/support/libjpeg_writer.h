// JPEGs written by libjpeg into memory, for tests that need a stream coded a particular way: the
// writer makes the compressor and its memory destination; the test sets the picture up on `info`,
// then writes its rows (or its coefficients) and takes the bytes. Header-only.
#pragma once

#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace qz::test {

struct LibjpegWriter {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;

    LibjpegWriter() {
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &out, &outSize);
    }
    ~LibjpegWriter() {
        jpeg_destroy_compress(&info);
        std::free(out);
    }
    LibjpegWriter(const LibjpegWriter&) = delete;
    LibjpegWriter& operator=(const LibjpegWriter&) = delete;

    // Codes the rows of input, each image_width x input_components bytes, and answers the file.
    std::vector<uint8_t> writeRows(const std::vector<uint8_t>& input) {
        jpeg_start_compress(&info, TRUE);
        const size_t rowBytes = size_t(info.image_width) * size_t(info.input_components);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(input.data()) + info.next_scanline * rowBytes;
            jpeg_write_scanlines(&info, &row, 1);
        }
        return finish();
    }

    // Ends a stream whose data was written (rows or coefficients) and answers the file.
    std::vector<uint8_t> finish() {
        jpeg_finish_compress(&info);
        return std::vector<uint8_t>(out, out + outSize);
    }
};

}  // namespace qz::test
