#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// A scratch folder removed with everything in it at the end of a test.
class TempFolder {
public:
    TempFolder()
    {
        // A random name, made only where nothing stands: no other test's folder, nor anyone's link.
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / ("orvandel-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_))
                return;
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = *this / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

private:
    std::filesystem::path path_;
};

// The bytes of the file at `path`.
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
