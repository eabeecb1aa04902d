#include "zip/MergeEntries.h"

#include "zip/KeepEntries.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Copies the extra fields of entry `from` (an exact time, for one) as they are; libzip writes the
// Zip64 and Unicode name fields itself.
bool CopyExtraFields(zip_t* source, zip_uint64_t from, zip_t* target, zip_uint64_t to)
{
    constexpr zip_uint16_t Zip64 = 0x0001, UnicodePath = 0x7075;
    for (const zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
        const zip_int16_t count = zip_file_extra_fields_count(source, from, where);
        for (zip_int16_t k = 0; k < count; ++k) {
            zip_uint16_t id = 0, length = 0;
            const zip_uint8_t* data = zip_file_extra_field_get(source, from, static_cast<zip_uint16_t>(k), &id, &length, where);
            if (!data || id == Zip64 || id == UnicodePath)
                continue;
            if (zip_file_extra_field_set(target, to, id, ZIP_EXTRA_FIELD_NEW, data, length, where) != 0)
                return false;
        }
    }
    return true;
}

// Copies entry `i` of `working`, whose status is `st`, into `merged` as `name` or a free variant of it,
// with its time, attributes and extra fields.
void CopyEntry(zip_t* merged, const EntryNames& held, zip_t* working, zip_uint64_t i, const zip_stat_t& st, std::string name,
               std::set<std::string>& taken, const StoreFailure& fail)
{
    zip_source_t* source = zip_source_zip(merged, working, i, 0, 0, -1);
    const zip_int64_t index = source ? held.Add(source, name, taken) : -1;
    if (index < 0) {
        zip_source_free(source);
        fail(zip_error_strerror(zip_get_error(merged)));
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(working, i, 0, &system, &attributes) != 0 ||
        zip_file_set_external_attributes(merged, static_cast<zip_uint64_t>(index), 0, system, attributes) != 0 ||
        zip_file_set_mtime(merged, static_cast<zip_uint64_t>(index), st.mtime, 0) != 0 ||
        !CopyExtraFields(working, i, merged, static_cast<zip_uint64_t>(index)))
        fail(zip_error_strerror(zip_get_error(merged)));
}

}  // namespace

void AddEntries(zip_t* merged, zip_t* working, const StoreFailure& fail)
{
    const EntryNames held(merged);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(working, 0));
    std::vector<zip_stat_t> entries(count);
    std::set<std::string> taken;  // every name of the working archive's, so that no free name takes one
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_init(&entries[i]);
        if (zip_stat_index(working, i, ZIP_FL_ENC_RAW, &entries[i]) != 0 || !(entries[i].valid & ZIP_STAT_NAME) ||
            !(entries[i].valid & ZIP_STAT_SIZE) || !(entries[i].valid & ZIP_STAT_MTIME))
            fail(zip_error_strerror(zip_get_error(working)));
        taken.insert(entries[i].name);
    }
    for (zip_uint64_t i = 0; i < count; ++i) {
        const std::string name = entries[i].name;
        std::unique_ptr<EntryReader> reader;
        const auto open = [&]() -> ByteReader {
            reader = std::make_unique<EntryReader>(working, i);
            return [&reader](void* data, size_t n) { return reader->Read(data, n); };
        };
        if (held.Holder(name, entries[i].size, open, name))
            continue;  // the target holds these bytes already
        CopyEntry(merged, held, working, i, entries[i], held.Contains(name) ? held.FreeName(name, taken) : name, taken, fail);
    }
}
