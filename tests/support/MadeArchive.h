#pragma once

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

// An archive at `path` holding `entries` (pairs of name and bytes), deflated, with `comment`, as
// libzip writes one: a fixture made by a writer other than the program's.
inline void MakeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                        const std::string& comment = "")
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries)
        ASSERT_GE(zip_file_add(archive, name.c_str(), zip_source_buffer(archive, bytes.data(), bytes.size(), 0), 0), 0);
    if (!comment.empty()) {
        ASSERT_EQ(zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size())), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}
