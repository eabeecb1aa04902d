#pragma once

#include "deflate/EntryData.h"

#include <cstddef>
#include <zip.h>

// A libzip source that serves entry `index` of `provider` as it is: deflate data is copied into the
// archive without being compressed again. The entry, which is to be entry `archiveIndex` of
// `archive`, is switched to stored when its data comes stored (deflating did not make it smaller).
// Owned by the archive once added to it; nullptr on failure.
zip_source_t* MakeEntrySource(zip_t* archive, zip_uint64_t archiveIndex, EntryDataProvider& provider, size_t index);
