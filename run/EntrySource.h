#pragma once

#include "run/EntryData.h"

#include <zip.h>

// A libzip source that serves entry `index` of `provider` as it is: deflate data is copied into the
// archive without being compressed again. Owned by the archive once added to it; nullptr on failure.
zip_source_t* MakeEntrySource(zip_t* archive, EntryDataProvider& provider, size_t index);
