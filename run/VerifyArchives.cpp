#include "run/VerifyArchives.h"

#include "source/PathParts.h"
#include "zip/ArchiveCheck.h"
#include "zip/ArchiveFolders.h"
#include "zip/WalkBudget.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>

namespace {

// One archive's line; its exit code.
int VerifyOne(const ListedArchive& archive, WalkBudget& budget, std::ostream& out)
{
    const std::string path = ShownName(archive.shown);
    const ArchiveVerdict verdict = VerifyArchive(archive.file, ShownName(NamePart(archive.shown)), budget);
    switch (verdict.verdict) {
    case Verdict::Ok:
        out << "ok " << path << (verdict.extraBytes.empty() ? "" : " (" + verdict.extraBytes + ")") << '\n';
        return VerifySound;
    case Verdict::CannotCheck:
        out << "cannot check " << path << ": " << verdict.reason << '\n';
        return VerifyCannotCheck;
    case Verdict::Stopped:  // a bound of the check, not the archive's own
        out << "cannot check " << path << ": " << verdict.reason << '\n';
        return VerifyDamaged;
    case Verdict::NotZip:
        out << "not a zip archive " << path << ": " << verdict.reason << '\n';
        return VerifyDamaged;
    case Verdict::Unreadable:
        out << "unreadable " << path << ": " << verdict.reason << '\n';
        return VerifyDamaged;
    case Verdict::Damaged:
        break;
    }
    out << "damaged " << path << ": " << verdict.reason << '\n';
    return VerifyDamaged;
}

// Damage outweighs an archive that could not be checked, which outweighs sound ones.
int Worse(int a, int b)
{
    return a == VerifyDamaged || b == VerifyDamaged ? VerifyDamaged : std::max(a, b);
}

}  // namespace

int VerifyArchives(const std::vector<std::string>& paths, std::ostream& out)
{
    WalkBudget budget;
    int code = VerifySound;
    std::size_t checked = 0;
    FolderVisitor folders;
    folders.archive = [&](ListedArchive& archive) {
        code = Worse(code, VerifyOne(archive, budget, out));
        ++checked;
        out.flush();  // a long check shows as it goes, in a terminal or the journal
    };
    folders.unreadable = [&](const std::string& shown, const std::string& why) {
        out << "unreadable " << ShownName(shown) << ": " << why << '\n';
        code = VerifyDamaged;
    };
    folders.folderDone = [&](const std::string& shown, std::size_t archives) {
        if (archives == 0)
            out << "no archive in " << ShownName(shown) << '\n';
    };
    ListArchives(paths, budget, folders);
    if (budget.Over()) {
        out << "stopped: " << budget.Exceeded() << "; the archives after it were not checked\n";
        code = VerifyDamaged;
    } else if (checked == 0) {
        out << "no archive checked: nothing to vouch for\n";
        code = VerifyDamaged;
    }
    out.flush();
    return code;
}
