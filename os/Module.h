#pragma once

namespace os {

// A library of the program's own, loaded while the program runs: the windows, which a batch run
// never needs. It stays loaded until the program ends, since what it made (Qt's own state among it)
// may outlive any object of ours.
class Module {
public:
    // Loads the library at `path`; a relative path is taken from the folder of the program's own
    // executable. A library that is missing or cannot be loaded leaves the module empty.
    explicit Module(const char* path);

    bool Loaded() const { return handle_ != nullptr; }

    // The address of the function the library exports as `name`; nullptr where there is none.
    void* Function(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace os
