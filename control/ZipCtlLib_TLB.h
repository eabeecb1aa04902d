#pragma once

// The dispatch interface of the Zip control: the program sets properties by dispatch id, each
// with one typed value, and reads back a status. Nothing else passes between them.
// The names are those of a COM control's wrapper, as the program was first designed on Windows:
// `_TLB` marks a wrapper made from the control's type library, `Disp` a dispatch id or error, and
// HResult is COM's 32-bit status (negative for a failure).

#include <cstdint>
#include <string>
#include <variant>

namespace ZipCtlLib {

// Dispatch ids of the properties the batch run sets.
enum DispId : int32_t {
    DispZIPFile = 1,
    DispItemList = 2,
    DispExcludeList = 3,
    DispZipComment = 4,
    DispCompressionFactor = 8,
    DispDeleteOriginalFlag = 15,
    DispAction = 40,
};

// Action value that compresses every matched file into the archive and checks it; with
// DeleteOriginalFlag set, the files that went in are recorded for deletion.
constexpr int16_t ActionAdd = 4;
// Action value that deletes the recorded files: the run sets it once the archive holding them is
// stored at its target and flushed to disk, never before.
constexpr int16_t ActionDeleteOriginals = 5;

// A 16-bit boolean: all bits set for true, 0 for false.
struct VariantBool {
    int16_t value;
    static constexpr int16_t True = -1;
    static constexpr int16_t False = 0;
    bool operator==(const VariantBool&) const = default;
};

// The three value types a property put carries: wide string, 16-bit signed, 16-bit boolean.
using Variant = std::variant<std::u16string, int16_t, VariantBool>;

// Status of a dispatch call.
using HResult = int32_t;
constexpr HResult S_Ok = 0;
constexpr HResult DispE_MemberNotFound = static_cast<HResult>(0x80020003u);
constexpr HResult DispE_TypeMismatch = static_cast<HResult>(0x80020005u);
constexpr HResult DispE_Exception = static_cast<HResult>(0x80020009u);

// The control's own code with DispE_Exception when an original could not be deleted: the archive
// holding it is stored all the same, and the run goes on to its end before it reports this.
constexpr HResult ZipE_OriginalsKept = static_cast<HResult>(0x80040201u);

// Filled by the control when it answers DispE_Exception.
struct ExcepInfo {
    std::string description;
    HResult scode = 0;
};

class IZipCtl {
public:
    virtual ~IZipCtl() = default;
    // A property put at locale 0 that asks for no result.
    virtual HResult PutProperty(DispId id, const Variant& value, ExcepInfo& excep) = 0;
};

}  // namespace ZipCtlLib
