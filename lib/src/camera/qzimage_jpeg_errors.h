// libjpeg's error manager as the JPEG decoders here use it: an error, and a warning too (a
// damaged stream libjpeg would patch up), jumps back to the step that called libjpeg, so that a
// decode ends with nothing rather than a half picture. The jump crosses only libjpeg's C frames
// and a step that holds no object with a destructor.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers

#include <jpeglib.h>

namespace qz {

struct JpegErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] inline void jpegJumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

// Level -1 is a warning: the stream is damaged and what would come out is not the whole picture.
// Higher levels are trace messages, which are off.
inline void jpegWarningIsError(j_common_ptr info, int level) {
    if (level < 0) jpegJumpBack(info);
}

// Sets up info's error manager to jump back.
inline void jpegJumpOnError(jpeg_decompress_struct& info, JpegErrorJump& error) {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegJumpBack;
    error.manager.emit_message = jpegWarningIsError;
}

}  // namespace qz
