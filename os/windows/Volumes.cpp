#include "os/windows/Native.h"

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

// A file's identity is its volume's serial number and its id on that volume. Asking for the serial
// costs a round trip to Wine's mount manager (half a millisecond, against a microsecond for the id),
// and the run asks after every file several times: so the volume of each open handle is kept, told
// once by the system or taken from the folder the handle was opened through.
namespace os::windows {

namespace {

// What is kept of a volume: its serial number, and whether its files are told apart by their 64-bit
// index alone (NTFS and FAT) or need the 128-bit id (ReFS, and any file system not known here).
struct Volume {
    DWORD serial = 0;
    bool wideIds = true;
};

class KnownVolumes {
public:
    bool Find(HANDLE handle, Volume& volume)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = byHandle_.find(handle);
        if (found == byHandle_.end())
            return false;
        volume = found->second;
        return true;
    }

    void Keep(HANDLE handle, const Volume& volume)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        byHandle_[handle] = volume;
    }

    void Forget(HANDLE handle)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        byHandle_.erase(handle);
    }

    // Whether the volume of `serial` needs 128-bit ids, asked of the system once a volume.
    bool WideIds(DWORD serial, HANDLE onIt)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (const auto found = wideBySerial_.find(serial); found != wideBySerial_.end())
                return found->second;
        }
        wchar_t system[MAX_PATH + 1] = {};
        const bool narrow = ::GetVolumeInformationByHandleW(onIt, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1) &&
                            (std::wcscmp(system, L"NTFS") == 0 || std::wcscmp(system, L"FAT") == 0 ||
                             std::wcscmp(system, L"FAT32") == 0 || std::wcscmp(system, L"exFAT") == 0);
        const std::lock_guard<std::mutex> hold(lock_);
        return wideBySerial_[serial] = !narrow;
    }

private:
    std::mutex lock_;
    std::unordered_map<HANDLE, Volume> byHandle_;
    std::map<DWORD, bool> wideBySerial_;
};

// Never destroyed: a handle may still close as the program ends, after static objects are gone.
KnownVolumes& Known()
{
    static auto* const known = new KnownVolumes;
    return *known;
}

// The 64-bit index of the open file: what NTFS and FAT tell files apart by.
Error IndexOf(HANDLE handle, std::uint64_t& index)
{
    constexpr int FileInternalInformation = 6;
    LARGE_INTEGER number {};
    IO_STATUS_BLOCK io {};
    const NTSTATUS status = ::NtQueryInformationFile(handle, &io, &number, sizeof number,
                                                     static_cast<FILE_INFORMATION_CLASS>(FileInternalInformation));
    if (!NT_SUCCESS(status))
        return ErrorOfStatus(status, "NtQueryInformationFile");
    index = static_cast<std::uint64_t>(number.QuadPart);
    return {};
}

// The identity the system tells of the open file: its 128-bit id where it has one (Windows 8 and
// later, Wine), else the 64-bit index; with its volume's serial number either way.
Error FullIdOf(HANDLE handle, FileId& id)
{
    FILE_ID_INFO full {};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &full, sizeof full)) {
        std::memcpy(&id.low, full.FileId.Identifier, 8);
        std::memcpy(&id.high, full.FileId.Identifier + 8, 8);
        id.volume = full.VolumeSerialNumber;
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle, &info))
        return LastError("GetFileInformationByHandle");
    id = {info.dwVolumeSerialNumber, 0, (std::uint64_t {info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return {};
}

}  // namespace

Error IdOf(HANDLE handle, FileId& id)
{
    Volume volume;
    if (!Known().Find(handle, volume)) {
        if (const Error err = FullIdOf(handle, id))
            return err;
        volume.serial = static_cast<DWORD>(id.volume);
        volume.wideIds = Known().WideIds(volume.serial, handle);
        Known().Keep(handle, volume);
    } else if (volume.wideIds) {
        return FullIdOf(handle, id);
    }
    if (volume.wideIds)
        return {};
    // On a volume of 64-bit indexes every id is made the same way, whichever call told it first.
    std::uint64_t index = 0;
    if (const Error err = IndexOf(handle, index))
        return err;
    id = {volume.serial, 0, index};
    return {};
}

void SameVolumeAs(HANDLE handle, HANDLE other)
{
    if (Volume volume; Known().Find(other, volume))
        Known().Keep(handle, volume);
}

void ForgetVolume(HANDLE handle)
{
    Known().Forget(handle);
}

}  // namespace os::windows
