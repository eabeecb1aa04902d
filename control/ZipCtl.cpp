#include "control/ZipCtl.h"

#include "control/WideText.h"
#include "os/Handle.h"
#include "failure/Failure.h"
#include "source/SourceFiles.h"
#include "zip/ArchiveWriter.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <utility>
#include <variant>

using namespace ZipCtlLib;

namespace {

// The archive is written and checked, but an original could not be deleted.
class OriginalsKept : public Failure {
public:
    using Failure::Failure;
};

std::string Unquoted(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

// The dispatch interface carries a failure as the status DispE_Exception with its description.
HResult Refuse(ExcepInfo& excep, HResult scode, const std::string& description)
{
    excep.description = description;
    excep.scode = scode;
    return DispE_Exception;
}

}  // namespace

std::unique_ptr<IZipCtl> CreateZipCtl()
{
    return std::make_unique<TZipCtl>();
}

std::vector<std::string> SplitItemList(const std::string& itemList)
{
    std::vector<std::string> items;
    size_t i = 0;
    while (i < itemList.size()) {
        if (itemList[i] == ' ') {
            ++i;
        } else if (itemList[i] == '"') {
            const size_t close = std::min(itemList.find('"', i + 1), itemList.size());
            items.push_back(itemList.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const size_t end = std::min(itemList.find(' ', i), itemList.size());
            items.push_back(itemList.substr(i, end - i));
            i = end;
        }
    }
    return items;
}

void TZipCtl::Add()
{
    const std::string archive = Unquoted(zipFile_);
    if (archive.empty())
        throw Failure("No archive name was given");
    const auto report = [this](MajorStatus status) {
        if (OnMajorStatus)
            OnMajorStatus(status);
    };
    toDelete_.clear();
    checked_.clear();
    const WorkingArchive working = OpenWorkingArchive(archive, comment_);
    std::vector<SourceFile> files = CollectFiles(SplitItemList(itemList_), Exclusions(archive, SplitItemList(excludeList_)));
    report(MajorStatus::FilesListed);
    DropSwappedFiles(files);
    // A quiet day: nothing to archive, and no archive is written. An empty leftover (a crash during
    // a first write) holds nothing and goes.
    if (files.empty() && (!working.existing.IsOpen() || RemoveIfEmpty(working)))
        return;
    // A leftover is checked like a new archive before it is stored, new files or not.
    auto entries = files.empty() ? CheckWorkingArchive(working)
                                 : WriteArchive(working, files, std::clamp<int>(compressionFactor_, 0, 9), comment_);
    report(MajorStatus::ArchiveWritten);
    report(MajorStatus::ArchiveChecked);
    if (deleteOriginal_) {
        toDelete_ = std::move(files);
        checked_ = std::move(entries);
    }
}

void TZipCtl::DeleteOriginals()
{
    const std::vector<SourceFile> files = std::exchange(toDelete_, {});
    const std::map<std::string, uint64_t> entries = std::exchange(checked_, {});
    const std::vector<std::string> failures = DeleteArchivedOriginals(files, entries);
    if (OnMajorStatus)
        OnMajorStatus(MajorStatus::OriginalsDeleted);
    if (!failures.empty())
        throw OriginalsKept(failures.front() +
                            (failures.size() > 1 ? " (and " + std::to_string(failures.size() - 1) + " more)" : ""));
}

HResult TZipCtl::ApplyProperty(DispId id, const Variant& value)
{
    const auto* text = std::get_if<std::u16string>(&value);
    const auto* number = std::get_if<int16_t>(&value);
    const auto* flag = std::get_if<VariantBool>(&value);
    switch (id) {
    case DispZIPFile:
        if (!text)
            return DispE_TypeMismatch;
        zipFile_ = FromWide(*text);
        return S_Ok;
    case DispItemList:
        if (!text)
            return DispE_TypeMismatch;
        itemList_ = FromWide(*text);
        return S_Ok;
    case DispExcludeList:
        if (!text)
            return DispE_TypeMismatch;
        excludeList_ = FromWide(*text);
        return S_Ok;
    case DispZipComment:
        if (!text)
            return DispE_TypeMismatch;
        comment_ = FromWide(*text);
        return S_Ok;
    case DispCompressionFactor:
        if (!number)
            return DispE_TypeMismatch;
        compressionFactor_ = *number;
        return S_Ok;
    case DispDeleteOriginalFlag:
        if (!flag)
            return DispE_TypeMismatch;
        deleteOriginal_ = flag->value != VariantBool::False;
        return S_Ok;
    case DispAction:
        if (!number)
            return DispE_TypeMismatch;
        if (*number == ActionAdd)
            Add();
        else if (*number == ActionDeleteOriginals)
            DeleteOriginals();
        else
            throw Failure("The action " + std::to_string(*number) + " is not supported");
        return S_Ok;
    }
    return DispE_MemberNotFound;
}

// A control answers through its dispatch status, never by unwinding into its caller.
HResult TZipCtl::PutProperty(DispId id, const Variant& value, ExcepInfo& excep)
{
    try {
        return ApplyProperty(id, value);
    } catch (const OriginalsKept& failure) {
        return Refuse(excep, ZipE_OriginalsKept, failure.what());
    } catch (const std::bad_alloc&) {
        return Refuse(excep, DispE_Exception, "Cannot make the archive " + Unquoted(zipFile_) + ": out of memory");
    } catch (const std::exception& failure) {
        return Refuse(excep, DispE_Exception, failure.what());
    }
}
