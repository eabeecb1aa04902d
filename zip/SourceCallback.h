#pragma once

#include "os/Error.h"

#include <zip.h>

// What the program's own libzip sources share: the error libzip asks for after a command failed,
// and the one callback libzip calls, through which nothing may unwind into libzip's C.
class SourceState {
public:
    SourceState() { zip_error_init(&error_); }
    ~SourceState() { zip_error_fini(&error_); }
    SourceState(const SourceState&) = delete;
    SourceState& operator=(const SourceState&) = delete;

    // Answers libzip through `Source::Handle`; a failure there (out of memory) fails the command.
    // libzip owns the source from then on and frees it by ZIP_SOURCE_FREE.
    template <typename Source> static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* source = static_cast<Source*>(state);
        if (command == ZIP_SOURCE_ERROR)
            return zip_error_to_data(&source->error_, data, length);
        if (command == ZIP_SOURCE_FREE) {
            delete source;
            return 0;
        }
        try {
            return source->Handle(data, length, command);
        } catch (...) {
            return source->Fail(ZIP_ER_MEMORY);
        }
    }

    // Fails the command with libzip's `code` and the system's error `err` that caused it, by the
    // system's own number: ZipErrorText tells it in the system's words.
    zip_int64_t Fail(int code, const os::Error& err = {})
    {
        zip_error_set(&error_, code, err.Code());
        return -1;
    }

protected:
    zip_error_t* Error() { return &error_; }

private:
    zip_error_t error_;
};
