#pragma once

#include "run/ZipCtlLib_TLB.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The Zip control: a component driven through its dispatch interface. Setting Action to 4
// compresses every file matched by ItemList (less those ExcludeList names) into the archive
// ZIPFile, writes it safely, reads it back, and only then deletes the archived originals when
// DeleteOriginalFlag is true.
class TZipCtl : public ZipCtlLib::IZipCtl {
public:
    // The stages of an archive action, reported as each is reached.
    enum class MajorStatus { FilesListed, ArchiveWritten, ArchiveChecked, OriginalsDeleted };
    std::function<void(MajorStatus)> OnMajorStatus;

    ZipCtlLib::HResult PutProperty(ZipCtlLib::DispId id, const ZipCtlLib::Variant& value, ZipCtlLib::ExcepInfo& excep) override;

    // The settings as they stand, in the program's byte strings.
    std::string ZIPFile() const { return zipFile_; }
    std::string ItemList() const { return itemList_; }
    std::string ExcludeList() const { return excludeList_; }
    int16_t CompressionFactor() const { return compressionFactor_; }
    bool DeleteOriginalFlag() const { return deleteOriginal_; }

    // Compresses the matched files (Action = 4); raises a Failure naming file and reason.
    void Add();

private:
    // Stores a setting, or runs the action; raises what goes wrong.
    ZipCtlLib::HResult ApplyProperty(ZipCtlLib::DispId id, const ZipCtlLib::Variant& value);

    std::string zipFile_;
    std::string itemList_;
    std::string excludeList_;
    int16_t compressionFactor_ = 5;
    bool deleteOriginal_ = false;
};

// Creates the control that the start window owns; tests put a stand-in in its place.
using ZipCtlFactory = std::function<std::unique_ptr<ZipCtlLib::IZipCtl>()>;
std::unique_ptr<ZipCtlLib::IZipCtl> CreateZipCtl();

// The items of an item list: double-quoted texts or words, separated by blanks.
std::vector<std::string> SplitItemList(const std::string& itemList);
