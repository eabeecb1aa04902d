#include "run/VerifyArchives.h"

#include "os/Handle.h"
#include "os/System.h"
#include "source/PathParts.h"
#include "zip/ArchiveCheck.h"
#include "zip/ArchiveFolders.h"
#include "zip/WalkBudget.h"
#include "zip/ZipRecords.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>

namespace {

// One archive's line; its exit code.
int VerdictLine(const std::string& path, const ArchiveVerdict& verdict, std::string& line)
{
    switch (verdict.verdict) {
    case Verdict::Ok:
        line = "ok " + path + (verdict.extraBytes.empty() ? "" : " (" + verdict.extraBytes + ")");
        return VerifySound;
    case Verdict::CannotCheck:
        line = "cannot check " + path + ": " + verdict.reason;
        return VerifyCannotCheck;
    case Verdict::Stopped:  // a bound of the check, not the archive's own
        line = "cannot check " + path + ": " + verdict.reason;
        return VerifyDamaged;
    case Verdict::NotZip:
        line = "not a zip archive " + path + ": " + verdict.reason;
        return VerifyDamaged;
    case Verdict::Unreadable:
        line = "unreadable " + path + ": " + verdict.reason;
        return VerifyDamaged;
    case Verdict::Damaged:
        break;
    }
    line = "damaged " + path + ": " + verdict.reason;
    return VerifyDamaged;
}

// Damage outweighs an archive that could not be checked, which outweighs sound ones.
int Worse(int a, int b)
{
    return a == VerifyDamaged || b == VerifyDamaged ? VerifyDamaged : std::max(a, b);
}

// The lines of a check, in the order of the archives and paths named, each written once it and those
// before it are known: archives are checked side by side, and their verdicts come in later.
class Lines {
public:
    explicit Lines(std::ostream& out) : out_(out) {}

    // A line known now.
    void Add(std::string line)
    {
        lines_.emplace_back(std::move(line));
        Write();
    }
    // A line to come: the index to Fill.
    std::size_t Later()
    {
        lines_.emplace_back();
        return first_ + lines_.size() - 1;
    }
    void Fill(std::size_t index, std::string line)
    {
        lines_[index - first_] = std::move(line);
        Write();
    }

private:
    void Write()
    {
        bool wrote = false;
        for (; !lines_.empty() && lines_.front(); ++first_, wrote = true) {
            out_ << *lines_.front() << '\n';
            lines_.pop_front();
        }
        if (wrote)
            out_.flush();  // a long check shows as it goes, in a terminal or the journal
    }

    std::ostream& out_;
    std::deque<std::optional<std::string>> lines_;
    std::size_t first_ = 0;  // the index of lines_'s first
};

}  // namespace

int VerifyArchives(const std::vector<std::string>& paths, std::ostream& out)
{
    WalkBudget budget;
    int code = VerifySound;
    std::size_t checked = 0;
    Lines lines(out);
    ArchiveChecks checks(budget, os::CpuCount());
    FolderVisitor folders;
    folders.archive = [&](ListedArchive& archive) {
        const std::size_t line = lines.Later();
        checks.Check(std::make_shared<const os::Handle>(std::move(archive.file)), ShownName(NamePart(archive.shown)),
                     [&, line, path = ShownName(archive.shown)](const ArchiveVerdict& verdict) {
                         std::string text;
                         code = Worse(code, VerdictLine(path, verdict, text));
                         lines.Fill(line, std::move(text));
                     });
        ++checked;
    };
    folders.unreadable = [&](const std::string& shown, const std::string& why) {
        lines.Add("unreadable " + ShownName(shown) + ": " + why);
        code = VerifyDamaged;
    };
    folders.folderDone = [&](const std::string& shown, std::size_t archives) {
        if (archives == 0)
            lines.Add("no archive in " + ShownName(shown));
    };
    ListArchives(paths, budget, folders);
    checks.Finish();
    if (budget.Over()) {
        lines.Add("stopped: " + budget.Exceeded() + "; the archives after it were not checked");
        code = VerifyDamaged;
    } else if (checked == 0) {
        lines.Add("no archive checked: nothing to vouch for");
        code = VerifyDamaged;
    }
    out.flush();
    return code;
}
