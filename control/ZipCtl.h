#pragma once

#include "control/ZipCtlLib_TLB.h"
#include "source/SourceFiles.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The Zip control: a component driven through its dispatch interface. Setting Action to 4
// compresses every file matched by ItemList (less those ExcludeList names) into the archive
// ZIPFile, whose comment becomes ZipComment, writes it safely and reads it back; with
// DeleteOriginalFlag true it records the files that went in. Setting Action to 5 deletes them: the
// run asks for that only once the archive holding them is stored for good.
// The leading T marks a class, as in the form designer the program was first built with.
class TZipCtl : public ZipCtlLib::IZipCtl {
public:
    // The stages of an archive action, reported as each is reached.
    enum class MajorStatus { FilesListed, ArchiveWritten, ArchiveChecked, OriginalsDeleted };
    std::function<void(MajorStatus)> OnMajorStatus;

    ZipCtlLib::HResult PutProperty(ZipCtlLib::DispId id, const ZipCtlLib::Variant& value, ZipCtlLib::ExcepInfo& excep) override;

    // Compresses the matched files (Action = 4); raises a Failure naming file and reason.
    void Add();
    // Deletes the files the last Add recorded that are still as they were read (Action = 5).
    void DeleteOriginals();

private:
    // Stores a setting, or runs the action; raises what goes wrong.
    ZipCtlLib::HResult ApplyProperty(ZipCtlLib::DispId id, const ZipCtlLib::Variant& value);

    std::string zipFile_;
    std::string itemList_;
    std::string excludeList_;
    std::string comment_;
    int16_t compressionFactor_ = 5;
    bool deleteOriginal_ = false;
    std::vector<SourceFile> toDelete_;  // the files the last Add put in the archive
    std::map<std::string, uint64_t> checked_;  // the archive's entries, checked, by name: size
};

// Creates the control that the start window owns; tests put a stand-in in its place.
using ZipCtlFactory = std::function<std::unique_ptr<ZipCtlLib::IZipCtl>()>;
std::unique_ptr<ZipCtlLib::IZipCtl> CreateZipCtl();

// The items of an item list: double-quoted texts or words, separated by blanks.
std::vector<std::string> SplitItemList(const std::string& itemList);
