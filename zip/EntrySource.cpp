#include "zip/EntrySource.h"

#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "zip/SourceCallback.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A failure here fails the archive's writing.
class EntrySource : public SourceState {
public:
    EntrySource(zip_t* archive, zip_uint64_t archiveIndex, EntryDataProvider& provider, size_t index)
        : archive_(archive), archiveIndex_(archiveIndex), provider_(provider), index_(index)
    {
    }

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT:
            return Stat(static_cast<zip_stat_t*>(data));
        case ZIP_SOURCE_OPEN:
            position_ = 0;
            return Ready() ? 0 : -1;
        case ZIP_SOURCE_READ:
            return Read(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            provider_.Release(index_);  // the data is in the archive: free it for the files still to come
            released_ = true;
            return 0;
        default:
            return Fail(ZIP_ER_OPNOTSUPP);
        }
    }

private:
    bool Ready()
    {
        if (!entry_)
            entry_ = &provider_.Wait(index_);
        if (entry_->failure.empty())
            return true;
        Fail(ZIP_ER_READ);
        return false;
    }

    zip_int64_t Stat(zip_stat_t* st)
    {
        if (!Ready())
            return -1;
        // libzip looks at the entry's method right after this: data that comes stored is written as it is.
        if (!entry_->deflated && zip_set_file_compression(archive_, archiveIndex_, ZIP_CM_STORE, 0) != 0)
            return Fail(ZIP_ER_INTERNAL);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
        st->size = entry_->size;
        st->comp_size = entry_->compressedSize;
        st->comp_method = entry_->deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        if (entry_->deflated) {
            st->valid |= ZIP_STAT_CRC;
            st->crc = entry_->crc;
        }
        return sizeof(*st);
    }

    zip_int64_t Read(unsigned char* data, zip_uint64_t length)
    {
        if (released_)
            return Fail(ZIP_ER_INTERNAL);  // read again after its bytes were freed
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, entry_->compressedSize - position_));
        const os::Handle& file = entry_->spool.IsOpen() ? entry_->spool : entry_->file;
        if (!file.IsOpen()) {
            if (n > 0)  // an empty entry holds no bytes at all
                std::memcpy(data, entry_->data.data() + position_, n);
        } else {
            size_t got = 0;
            if (const os::Error err = os::ReadAt(file, data, n, position_, got))
                return Fail(ZIP_ER_READ, err);
            // A file cut short since it was opened ends where it ends now, as a deflated one does;
            // the entry's size and CRC are those of the bytes read.
            position_ += got;
            return static_cast<zip_int64_t>(got);
        }
        position_ += n;
        return static_cast<zip_int64_t>(n);
    }

    zip_t* archive_;
    const zip_uint64_t archiveIndex_;
    EntryDataProvider& provider_;
    const size_t index_;
    const EntryData* entry_ = nullptr;
    uint64_t position_ = 0;
    bool released_ = false;
};

}  // namespace

zip_source_t* MakeEntrySource(zip_t* archive, zip_uint64_t archiveIndex, EntryDataProvider& provider, size_t index)
{
    auto* state = new EntrySource(archive, archiveIndex, provider, index);
    zip_source_t* source = zip_source_function(archive, &SourceState::Callback<EntrySource>, state);
    if (!source)
        delete state;
    return source;
}
