// Who else may change a folder on Windows, as its access list says and a privileged run reads it.
// The cases give a scratch folder an access list, read back what the system kept, and ask the core.
#include "FailureOf.h"
#include "Succeeded.h"
#include "TempFolder.h"
#include "os/Files.h"
#include "os/System.h"
#include "trust/TrustRules.h"
#include "windows/AccessList.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <span>
#include <string>

namespace {

struct Access {
    const char* what;
    const char* others;  // the entries besides the system's and the runner's
    const char* kept;  // what the list read back holds when the system kept those entries
    bool othersMayWrite;
    bool othersMayRename;
};

class WindowsAccess : public testing::Test {
protected:
    // The folder `name` in the scratch folder, with the access list of `access`: the list read back.
    std::string Made(const std::string& name, const Access& access)
    {
        std::filesystem::create_directory(temp_.Path() / name);
        return SetAccess(temp_ / name, access.others);
    }

    os::FileInfo InfoOf(const std::string& name)
    {
        os::Handle folder;
        os::FileInfo info;
        EXPECT_TRUE(Succeeded(os::OpenFolder(temp_ / name, folder)));
        EXPECT_TRUE(Succeeded(os::InfoOf(folder, info)));
        return info;
    }

    void Check(const Access& access, const os::FileInfo& info)
    {
        SCOPED_TRACE(access.what);
        EXPECT_EQ(os::OthersMayWrite(info), access.othersMayWrite);
        EXPECT_EQ(os::OthersMayRename(info), access.othersMayRename);
        EXPECT_FALSE(os::OwnedByOther(info));
    }

    enum class ListRead { Required, Optional };

    // Gives each case a folder of its own and checks what the core reads of it; a case whose entries
    // the system did not keep is named in `unkept` with what it read back instead.
    void CheckEach(std::span<const Access> cases, ListRead list, std::string& unkept)
    {
        int k = 0;
        for (const Access& access : cases) {
            const std::string name = "folder" + std::to_string(++k);
            const std::string read = Made(name, access);
            if (list == ListRead::Required) {
                ASSERT_NE(read.find("D:"), std::string::npos) << read;
            }
            if (read.find(access.kept) == std::string::npos) {
                unkept += std::string("; ") + access.what + ": read back as " + read;
                continue;
            }
            Check(access, InfoOf(name));
        }
    }

    TempFolder temp_;
};

// Entries for everyone, reading or changing all.
const Access everyone[] = {
    {"the system's and the runner's alone", "", "", false, false},
    {"everyone may read", "(A;OICI;0x1200a9;;;WD)", ";WD)", false, false},
    {"everyone may change", "(A;OICI;0x1301ff;;;WD)", ";WD)", true, true},
};

TEST_F(WindowsAccess, TellsWhetherEveryoneMayChangeAFolder)
{
    std::string unkept;
    ASSERT_NO_FATAL_FAILURE(CheckEach(everyone, ListRead::Required, unkept));
    if (!unkept.empty())
        GTEST_SKIP() << "the system did not keep the access list" << unkept;
}

// Finer entries: rights to add names alone, for groups of users, only for what is made inside.
const Access finer[] = {
    {"everyone may only add", "(A;OICI;0x100006;;;WD)", "0x100006;;;WD)", true, false},
    {"Users may modify", "(A;OICI;0x1301bf;;;BU)", ";BU)", true, true},
    {"Authenticated Users may only add folders, as on a drive's root", "(A;;0x100004;;;AU)", ";AU)", true, false},
    {"Users get full control of what is made inside", "(A;OICIIO;FA;;;BU)", "IO;FA;;;BU)", false, false},
};

TEST_F(WindowsAccess, TellsWhatFinerEntriesLetOthersDo)
{
    std::string unkept;
    CheckEach(finer, ListRead::Optional, unkept);
    if (!unkept.empty())
        GTEST_SKIP() << "the system did not keep the access list" << unkept;
}

// An elevated administrator's or SYSTEM's run refuses a working folder everyone may change, in the
// words of a root run on Linux and with the icacls line that leaves that very folder to the system
// and the administrators, and trusts one only the system and the runner may.
TEST_F(WindowsAccess, APrivilegedRunRefusesAWorkingFolderEveryoneMayChange)
{
    if (!os::IsPrivileged())
        GTEST_SKIP() << "the run is neither an elevated administrator's nor SYSTEM's, and distrusts nothing";
    const std::string what = "Will not keep the working archive Day.zip in this folder";
    const auto refusal = [&](const std::string& name) {
        os::Handle folder;
        EXPECT_TRUE(Succeeded(os::OpenFolder(temp_ / name, folder)));
        return FailureOf([&] { RefuseFoldersOfOthers(folder, RunPlace::Working, what); });
    };
    ASSERT_NE(Made("work", everyone[2]).find(everyone[2].kept), std::string::npos);
    const std::string refused = what + ": the path goes through the folder work, in which other users may rename files" +
                                "; where no other account needs to change it, leave it to the system and the administrators "
                                "alone, from an administrator's command prompt: icacls \"" +
                                (temp_ / "work") + "\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F";
    EXPECT_EQ(refusal("work"), refused);
    Made("own", everyone[0]);
    EXPECT_EQ(refusal("own"), "");
    std::filesystem::create_directory(temp_.Path() / "work" / "daily");
    EXPECT_EQ(refusal("work\\daily"), refused);
}

}  // namespace
