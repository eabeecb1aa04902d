#include "run/ScriptCheck.h"

#include "failure/Failure.h"
#include "os/Error.h"
#include "os/Files.h"
#include "os/Handle.h"
#include "os/Paths.h"
#include "run/DateStamp.h"
#include "run/DryRun.h"
#include "run/Preparation.h"
#include "script/Job.h"
#include "script/Period.h"
#include "script/ScriptFile.h"
#include "source/PathParts.h"
#include "source/SourceFiles.h"
#include "store/Destination.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <iomanip>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

enum Field : std::size_t { Sourcepath, Compression, Destname, Destpath, Position, Period, Days, Delete };

constexpr std::array<const char*, 8> FieldNames = {"Sourcepath", "Compression", "Destname", "Destpath",
                                                   "Position",   "Period",      "Days",     "Delete"};

// A text with what cannot be seen (an LF, a tab, a control byte) written out.
std::string Visible(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 32 || byte == 127) {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\x%02x", byte);  // always fits
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string Quoted(const std::string& text)
{
    return "\"" + Visible(text) + "\"";
}

constexpr int FieldWidth = 11;  // "Compression"

std::string FolderShown(const std::string& folder)
{
    return folder.empty() ? "the current folder" : "the folder " + folder;
}

// The lines of the report: each line of the script, then warnings, as they are found.
class Report {
public:
    Report(std::ostream& out, const JobReading& reading) : out_(out), reading_(reading), lines_(reading.text.lines) {}

    void Explain(Field field, const std::string& meaning)
    {
        const ScriptLine& line = lines_[field];
        out_ << "line " << line.number << "  " << std::left << std::setw(FieldWidth) << FieldNames[field] << "  "
             << (line.present ? Quoted(line.text) : "(missing)") << "  " << Visible(meaning) << '\n';
        if (!line.present)
            Warn(field, "missing (the file ends before it): read as empty, which means: " + meaning);
    }

    void Warn(Field field, const std::string& text) { WarnAt(lines_[field].number, text); }
    void WarnAt(std::size_t number, const std::string& text)
    {
        out_ << "warning: line " << number << ": " << Visible(text) << '\n';
    }

    const ScriptLine& operator[](Field field) const { return lines_[field]; }
    const JobReading& Reading() const { return reading_; }
    const Job& JobRead() const { return reading_.job; }
    std::ostream& Out() { return out_; }

private:
    std::ostream& out_;
    const JobReading& reading_;
    const std::array<ScriptLine, 8>& lines_;
};

// Names the script line a failing step belongs to while the step's failure leaves, untouched, for
// the failure frame to report in the run's own words.
class FailureAtLine {
public:
    FailureAtLine(Report& report, std::size_t line, std::string what)
        : report_(report), line_(line), what_(std::move(what)), failures_(std::uncaught_exceptions())
    {
    }
    ~FailureAtLine()
    {
        if (line_ != 0 && std::uncaught_exceptions() > failures_)
            report_.WarnAt(line_, "a run fails here, at " + what_ + "; the reason follows on standard error");
    }
    FailureAtLine(const FailureAtLine&) = delete;
    FailureAtLine& operator=(const FailureAtLine&) = delete;

private:
    Report& report_;
    std::size_t line_;
    std::string what_;
    int failures_;
};

// Where each step of the run stands in the script, and what a failure there is a failure of.
struct StepPlace {
    std::size_t line = 0;
    std::string what;
};

StepPlace PlaceOf(Step step, const Report& report, const std::string& workingName, const std::string& target)
{
    switch (step) {
    case Step::Destination:
        return {report[Destpath].number, "the destination " + target};
    case Step::Lock:
        return {report[Destname].number, "the job's lock beside the working archive " + workingName};
    case Step::Leftover:
        return {report[Destname].number, "the working archive " + workingName};
    case Step::Source:
        return {report[Sourcepath].number, "the source"};
    case Step::Write:
    case Step::Store:
    case Step::Delete:
        return {report[Destpath].number, "the target " + target};
    }
    return {};
}

// The words a line may hold, and what anything else reads as: only the words spelled exactly so count.
struct Spelling {
    Field field;
    std::vector<const char*> words;
    const char* fallback;
};
const std::array<Spelling, 3>& Spellings()
{
    static const std::array<Spelling, 3> spellings = {Spelling {Position, {"Before", "After"}, "After"},
                                                      Spelling {Period, PeriodWords(), RowOf(DatePeriod::Day).word},
                                                      Spelling {Delete, {"Delete", "Leave"}, "Leave, and the originals stay"}};
    return spellings;
}

// What is amiss with the word on the line of `spelling`: "" when it is one of its words, or missing.
std::string SpelledOtherwise(const std::array<ScriptLine, 8>& lines, const Spelling& spelling)
{
    const ScriptLine& line = lines[spelling.field];
    if (!line.present)
        return "";
    std::string listed;
    std::size_t count = 0;
    for (const char* word : spelling.words) {
        if (line.text == word)
            return "";
        ++count;
        listed += (count == 1 ? "" : count == spelling.words.size() ? " or " : ", ") + std::string(word);
    }
    return Quoted(line.text) + " is not spelled " + listed + " (case and blanks count): read as " + spelling.fallback;
}

void WarnUnlessSpelled(Report& report, Field field)
{
    for (const Spelling& spelling : Spellings())
        if (spelling.field == field)
            if (const std::string amiss = SpelledOtherwise(report.Reading().text.lines, spelling); !amiss.empty())
                report.Warn(field, amiss);
}

bool EndsInSeparator(const std::string& path)
{
    return !path.empty() && os::LastSeparator(path) == path.size() - 1;
}

// The script editor's text for a path not chosen yet, saved as it was shown: explained and warned of
// on its line in place of what a run would make of it.
bool ExplainedAsPlaceholder(Report& report, Field field, const char* placeholder)
{
    if (!report[field].present || report[field].text != placeholder)
        return false;
    report.Explain(field, "no folder chosen");
    report.Warn(field, Quoted(placeholder) + " is the script editor's text for a path not chosen yet: choose the folder "
                                             "in the editor, or write it on this line");
    return true;
}

void ExplainSourcepath(Report& report)
{
    if (ExplainedAsPlaceholder(report, Sourcepath, SourcepathPlaceholder))
        return;
    const std::string& text = report[Sourcepath].text;
    if (text.find('\n') != std::string::npos) {
        report.Explain(Sourcepath, "everything up to the first CR, read as one path");
        report.Warn(Sourcepath, "the file's lines end in LF alone, which ends no line here: everything up to the first CR "
                                "reads as this one line; end every line with CR LF (unix2dos)");
        return;
    }
    if (text.empty() || EndsInSeparator(text)) {
        report.Explain(Sourcepath, "the files directly in " + FolderShown(text));
        return;
    }
    const std::string folder = FolderPrefix(text), prefix = NamePart(text), asFolder = os::InFolder(text, "");
    report.Explain(Sourcepath, "the files named " + prefix + "*.* in " + FolderShown(folder));
    report.Warn(Sourcepath, Quoted(text) + " does not end in " + os::Separator() +
                                ": its last part is a prefix of file names, so a run takes the files named " + prefix +
                                "*.* in " + FolderShown(folder) + ", not the files in " + asFolder + "; write " + asFolder +
                                " for those");
}

void ExplainCompression(Report& report)
{
    const ScriptLine& word = report[Compression];
    const std::size_t expected = report[Sourcepath].number + 1;
    if (word.present && word.number > expected)
        report.WarnAt(expected, "empty: the compression factor is read from line " + std::to_string(word.number) +
                                    ", and every line after it moves up");
    const std::optional<int32_t> factor = report.Reading().factor;
    if (!factor) {
        report.Explain(Compression, "no whole number: a run fails on it");
        return;
    }
    if (*factor <= 0)
        report.Explain(Compression, "factor 0: the files are stored as they are, not compressed");
    else
        report.Explain(Compression, "factor " + std::to_string(std::min(*factor, 9)) + " of 9 (9 makes the smallest archive)");
    if (*factor > 9)
        report.Warn(Compression, std::to_string(*factor) + " is above 9: a run compresses at 9");
    if (*factor < 0)
        report.Warn(Compression, std::to_string(*factor) + " is below 0: a run stores the files as factor 0 does");
}

void ExplainDestination(Report& report)
{
    const std::string& destname = report[Destname].text;
    const std::string working = MakeWorkingName(report[Sourcepath].text, destname);
    report.Explain(Destname, "the archive's name; the working archive is " + working + " in the current folder");
    if (ExplainedAsPlaceholder(report, Destpath, DestpathPlaceholder))
        return;
    const std::string& destpath = report[Destpath].text;
    if (destpath.empty() || EndsInSeparator(destpath)) {
        report.Explain(Destpath, "the archive is stored in " + FolderShown(destpath));
        return;
    }
    report.Explain(Destpath, "the archive is stored in " + FolderShown(FolderPrefix(destpath)) + ", its name starting with " +
                                 NamePart(destpath));
    report.Warn(Destpath, Quoted(destpath) + " does not end in " + os::Separator() +
                              ": its last part begins the archive's name, in " + FolderShown(FolderPrefix(destpath)) +
                              "; write " + os::InFolder(destpath, "") + " to store into " + destpath);
}

void ExplainWords(Report& report)
{
    const Job& job = report.JobRead();
    report.Explain(Position,
                   job.position == DatePosition::Before ? "the date goes before the name" : "the date goes after the name");
    WarnUnlessSpelled(report, Position);

    const PeriodRow& period = RowOf(job.period);
    report.Explain(Period, "the name carries " + std::string(period.carried) + ": " + period.form);
    WarnUnlessSpelled(report, Period);

    const std::optional<int32_t> days = report.Reading().days;
    report.Explain(Days, !days         ? "no whole number: a run fails on it"
                         : *days == 0  ? "today's date"
                         : *days == -1 ? "yesterday's date"
                                       : "today's date moved by " + std::to_string(*days) + " days");

    report.Explain(Delete, job.deleteOriginals ? "Delete: the archived originals are deleted once the archive is stored"
                                               : "Leave: the originals stay");
    WarnUnlessSpelled(report, Delete);
}

// No run would take or store what was meant from a path the editor left unchosen: the check fails
// before the run's checks, which might well pass on it.
void FailOnEditorPlaceholders(const Report& report)
{
    std::vector<std::string> unchosen;
    for (const auto& [field, placeholder] : {std::pair {Sourcepath, SourcepathPlaceholder}, {Destpath, DestpathPlaceholder}}) {
        if (report[field].present && report[field].text == placeholder)
            unchosen.push_back(std::string(FieldNames[field]) + " " + Quoted(placeholder));
    }
    if (unchosen.size() == 1)
        throw Failure("The " + unchosen[0] + " is still the script editor's placeholder: no folder was chosen");
    if (unchosen.size() == 2)
        throw Failure("The " + unchosen[0] + " and the " + unchosen[1] +
                      " are still the script editor's placeholders: no folder was chosen");
}

// What the run's checks found: how many files it would take, and where it would store them.
void Summarize(Report& report, const PreparedRun& run, bool targetExists)
{
    std::ostream& out = report.Out();
    const std::size_t files = run.files.size();
    if (files == 0)
        report.Warn(Sourcepath, "no file matches: a run archives nothing" +
                                    std::string(run.leftover == Leftover::None ? " and stores nothing"
                                                                               : ", and stores only the working archive"));
    else
        out << "The Sourcepath matches " << files << (files == 1 ? " file" : " files") << ".\n";
    out << "Working archive: " << run.workingName << LeftoverShown(run.leftover) << '\n';
    out << "Target: " << run.target << (targetExists ? " (it exists: it would be added to, never emptied)" : "") << '\n';
}

// Archives stored among the files a job archives: its own are left alone, but anything else there is
// taken, another job's archives too.
void WarnIfStoredAmongTheSource(Report& report, const PreparedRun& run)
{
    os::FileInfo source;
    os::FileInfo destination;
    const std::string sourceFolder = FolderPrefix(run.job.sourcepath);
    if (os::InfoOfPath(sourceFolder.empty() ? "." : sourceFolder, source) || os::InfoOf(run.destination.folder, destination) ||
        source.id != destination.id)
        return;
    report.Warn(Destpath, "the archives are stored in the Sourcepath folder: a run leaves this job's own archives there "
                          "alone, but takes every other file in it, other jobs' archives too; give the archives a folder "
                          "of their own");
}

// With Delete, whether the run can tell that a journal is open elsewhere, asked of the first file it
// would archive: where it cannot, it keeps every journal, and the check says why.
void WarnIfOpenCannotBeTold(Report& report, const PreparedRun& run)
{
    if (!run.job.deleteOriginals || run.files.empty())
        return;
    const ListedFile first = OpenListed(run.files.front());
    if (!first.handle.IsOpen())
        return;
    if (const std::string why = os::HowOpenIsTold(first.handle); !why.empty())
        report.Warn(Delete, "before it deletes a journal the run asks whether another program has it open, but " + why);
}

// The run's checks, in the run's order, each failure named by its line.
void CheckLikeTheRun(Report& report, std::chrono::local_seconds now)
{
    const JobReading& reading = report.Reading();
    const Job& job = [&]() -> const Job& {
        const FailureAtLine factorAt(report, reading.text.badFactorLine, "the compression factor");
        const FailureAtLine daysAt(report, reading.text.badFactorLine == 0 ? report[Days].number : 0, "the Days line");
        const Job& sound = JobOf(reading);
        (void)MakeDateStamp(sound.period, sound.days, now);  // a date out of range fails on the Days line too
        return sound;
    }();
    // The names the steps' failures are told by, made as the preparation makes them.
    const std::string workingName = WorkingNameOf(job), target = TargetOf(job, now);
    std::optional<FailureAtLine> at;
    const auto begin = [&](Step step) {
        at.reset();
        const StepPlace place = PlaceOf(step, report, workingName, target);
        at.emplace(report, place.line, place.what);
    };
    const PreparedRun run = Prepare(job, now, RunMode::DryRun, begin);
    bool targetExists = false;
    if (!run.NothingToStore()) {  // a quiet day stores nothing, and reads no target
        begin(Step::Store);
        targetExists = CheckStore(run);
    }
    at.reset();
    WarnIfStoredAmongTheSource(report, run);
    WarnIfOpenCannotBeTold(report, run);
    Summarize(report, run, targetExists);
}

}  // namespace

std::vector<std::string> WordsSpelledOtherwise(const JobReading& reading)
{
    std::vector<std::string> found;
    for (const Spelling& spelling : Spellings()) {
        const ScriptLine& line = reading.text.lines[spelling.field];
        if (const std::string amiss = SpelledOtherwise(reading.text.lines, spelling); !amiss.empty())
            found.push_back("line " + std::to_string(line.number) + ": " + amiss);
    }
    return found;
}

void CheckScript(const std::string& path, std::ostream& out, std::chrono::local_seconds now)
{
    const JobReading reading = ReadJob(path);
    const std::array<ScriptLine, 8>& lines = reading.text.lines;
    out << "Check of " << path << ": nothing is written, deleted or locked.\n";
    if (lines[Sourcepath].number > 1)
        out << "The last block of eight lines counts: it starts at line " << lines[Sourcepath].number
            << "; the lines before it are passed over.\n";
    Report report(out, reading);
    ExplainSourcepath(report);
    ExplainCompression(report);
    ExplainDestination(report);
    ExplainWords(report);
    FailOnEditorPlaceholders(report);
    CheckLikeTheRun(report, now);
}
