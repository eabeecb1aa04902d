#include "run/Find.h"

#include "FailureOf.h"
#include "TempFolder.h"
#include "Unzip.h"
#include "control/ZipCtl.h"
#include "os/Paths.h"
#include "run/ArchiveRun.h"
#include "run/Restore.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <tuple>

namespace {

using namespace std::chrono;

int64_t Day(year_month_day date)
{
    return sys_days(date).time_since_epoch().count();
}

TEST(StampOfArchiveTest, ArchivesCarryTheStampsTheJobsWrite)
{
    const DaySpan march14 {Day(2026y / March / 14), Day(2026y / March / 14)};
    const DaySpan march {Day(2026y / March / 1), Day(2026y / March / 31)};
    const DaySpan year {Day(2026y / January / 1), Day(2026y / December / 31)};
    const struct {
        const char* name;
        std::optional<DaySpan> span;
    } cases[] = {
        {"Day_2026_03_14.zip", march14},
        {"2026_03_14_Day.zip", march14},
        {"Month_2026_03.zip", march},
        {"2026_03_Month.ZIP", march},
        {"Year_2026.zip", year},
        {"_2026.zip", year},
        {"Day_2026_02_30.zip", DaySpan {Day(30y / January / 1), Day(30y / December / 31)}},  // no such day: the year 30
        {"Day_2026_13.zip", DaySpan {Day(13y / January / 1), Day(13y / December / 31)}},  // a Year stamp of the year 13
        {"Day_2026_03_14.log", {}},
        {"Day2026_03_14.zip", DaySpan {Day(14y / January / 1), Day(14y / December / 31)}},
        {"Day_999_12_31.zip", DaySpan {Day(999y / December / 31), Day(999y / December / 31)}},
        {"Day_0999_12_31.zip", DaySpan {Day(31y / January / 1), Day(31y / December / 31)}},  // no year has a leading zero
        {"backup.zip", {}},
        {"2026.zip", {}},  // a stamp alone is no job's name
    };
    for (const auto& c : cases) {
        const std::optional<DaySpan> span = StampOfArchive(c.name);
        EXPECT_EQ(span.has_value(), c.span.has_value()) << c.name;
        if (span && c.span) {
            EXPECT_TRUE(span->first == c.span->first && span->last == c.span->last) << c.name;
        }
    }
    EXPECT_TRUE(SpanOfDate("2026-03-14").has_value());
    EXPECT_TRUE(SpanOfDate("2026_03").has_value());
    for (const char* notADate : {"2026-03_14", "till1.log", "2026-3-14", "+026-03-14", "2026-02-29"})
        EXPECT_FALSE(SpanOfDate(notADate).has_value()) << notADate;
}

// A restaurant's year: the Day job stores each day's till journals, the Month job zips the month's
// Day archives on its last day, the Year job zips the Month archives on New Year's Eve; each run at
// its own fixed time. Only a few days a month: enough for every layer.
class FindTest : public testing::Test {
protected:
    static constexpr unsigned DaysOfMonth[] = {14, 15};
    static constexpr int Tills = 3;

    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.Path());
        for (const char* place : {"journals", "day", "month", "year", "out"})
            std::filesystem::create_directory(place);
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    static std::string Script(const std::string& source, const std::string& name, const std::string& period)
    {
        return source + "\r\n6\r\n" + name + "\r\n" + period + "/\r\nAfter\r\n" + name + "\r\n0\r\nDelete\r\n";
    }

    void RunJob(const std::string& period, const std::string& source, year_month_day date)
    {
        const std::string script = folder.Write(period + ".txt", Script(source, period, Lower(period)));
        const local_seconds now = local_days(date) + hours(23) + minutes(30);
        ASSERT_EQ(FailureOf([&] { RunArchive(script, zip, [now] { return now; }); }), "") << period;
    }

    static std::string Lower(std::string text)
    {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    static std::string Journal(int till, year_month_day date)
    {
        std::ostringstream text;
        for (int line = 0; line < 200; ++line)
            text << "till " << till << " " << static_cast<int>(date.year()) << "-" << static_cast<unsigned>(date.month()) << "-"
                 << static_cast<unsigned>(date.day()) << " receipt " << line * till << "\r\n";
        return text.str();
    }

    // The journal's time: the evening of its day, an even second, as a Zip entry keeps it.
    static file_clock::time_point JournalTime(year_month_day date)
    {
        return file_clock::from_sys(sys_seconds(sys_days(date) + hours(22)));
    }

    void BuildYear(const std::function<void(year_month_day)>& beforeMonthJob = nullptr)
    {
        for (unsigned m = 1; m <= 12; ++m) {
            for (const unsigned d : DaysOfMonth) {
                const year_month_day date = 2026y / month(m) / day(d);
                for (int till = 1; till <= Tills; ++till) {
                    const std::string path = folder.Write("journals/till" + std::to_string(till) + ".log", Journal(till, date));
                    std::filesystem::last_write_time(path, JournalTime(date));
                }
                RunJob("Day", "journals/", date);
            }
            const year_month_day last = year_month_day(2026y / month(m) / std::chrono::last);
            if (beforeMonthJob)
                beforeMonthJob(last);
            RunJob("Month", "day/", last);
        }
        RunJob("Year", "month/", 2026y / December / 31);
        ASSERT_TRUE(std::filesystem::exists("year/Year_2026.zip"));
        ASSERT_TRUE(std::filesystem::is_empty("month") && std::filesystem::is_empty("day"));
    }

    // Every hit's layer path, and what could not be read.
    std::vector<std::string> Find(const std::string& pattern, std::vector<std::string>* damaged = nullptr)
    {
        std::vector<std::string> hits;
        FindVisitor visitor;
        visitor.hit = [&](const FoundEntry& hit, zip_t*, zip_uint64_t) { hits.push_back(LayerPath(hit.layers)); };
        visitor.damaged = [&](const std::vector<std::string>& layers, const std::string& reason) {
            if (damaged)
                damaged->push_back(LayerPath(layers) + ": " + reason);
        };
        const bool sound = FindEntries(MakeQuery(pattern), {"year"}, visitor).sound;
        EXPECT_EQ(sound, damaged == nullptr || damaged->empty());
        return hits;
    }

    // What a restore reported, line by line; failures marked "!".
    std::vector<std::string> Restore(const std::string& pattern, int& restored)
    {
        std::vector<std::string> lines;
        restored = RestoreEntries(MakeQuery(pattern), {Year()}, "out", nullptr,
                                  [&](const std::string& line, bool failure) { lines.push_back((failure ? "!" : "") + line); });
        return lines;
    }

    // The journal as Info-ZIP's unzip reads it out of the three layers, one after the other.
    std::string UnzippedThroughLayers(const std::string& dayArchive, const std::string& monthArchive, const std::string& entry)
    {
        folder.Write("layer-month.zip", Unzipped("year/Year_2026.zip", monthArchive));
        folder.Write("layer-day.zip", Unzipped(folder / "layer-month.zip", dayArchive));
        return Unzipped(folder / "layer-day.zip", entry);
    }

    // The paths the program prints, with the system's separator.
    static std::string Year() { return os::InFolder("year", "Year_2026.zip"); }
    static std::string Out(const std::string& name) { return os::InFolder("out", name); }
    const std::string Layers = Year() + " > Month_2026_03.zip > Day_2026_03_14.zip > ";

    TempFolder folder;
    std::filesystem::path previous;
    TZipCtl zip;
};

TEST_F(FindTest, FindsAndRestoresOneDaysJournalsThroughThreeLayersByNameAndByDate)
{
    BuildYear();
    const std::vector<std::string> byName = Find("till1.log");
    EXPECT_EQ(byName.size(), 24u);
    EXPECT_NE(std::find(byName.begin(), byName.end(), Layers + "till1.log"), byName.end());
    for (const char* date : {"2026-03-14", "2026_03_14"})
        EXPECT_EQ(Find(date), (std::vector<std::string> {Layers + "till1.log", Layers + "till2.log", Layers + "till3.log"}))
            << date;
    EXPECT_EQ(Find("2026-03").size(), 6u);  // both days of the month
    EXPECT_TRUE(Find("2026-03-16").empty());  // a day without journals
    EXPECT_EQ(Find("Day_2026_03_1?.zip"), (std::vector<std::string> {Year() + " > Month_2026_03.zip > Day_2026_03_14.zip",
                                                                     Year() + " > Month_2026_03.zip > Day_2026_03_15.zip"}));

    int restored = 0;
    EXPECT_EQ(Restore("2026-03-14", restored),
              (std::vector<std::string> {"restored " + Layers + "till1.log -> " + Out("till1.log"),
                                         "restored " + Layers + "till2.log -> " + Out("till2.log"),
                                         "restored " + Layers + "till3.log -> " + Out("till3.log")}));
    EXPECT_EQ(restored, 3);
    const year_month_day march14 = 2026y / March / 14;
    for (int till = 1; till <= Tills; ++till) {
        const std::string name = "till" + std::to_string(till) + ".log";
        EXPECT_EQ(FileBytes("out/" + name), Journal(till, march14)) << name;
        EXPECT_EQ(UnzippedThroughLayers("Day_2026_03_14.zip", "Month_2026_03.zip", name), Journal(till, march14)) << name;
        EXPECT_EQ(std::filesystem::last_write_time("out/" + name), JournalTime(march14)) << name;
    }
    // Again by name: the copy there already stays as it is, nothing is written over, the next takes " (2)".
    const std::vector<std::string> again = Restore("Day_2026_03_14.zip", restored);
    ASSERT_EQ(restored, 1);
    const std::vector<std::string> lines = Restore("till1.log", restored);
    EXPECT_TRUE(lines.size() == 24u && restored == 24);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "restored already " + Layers + "till1.log -> " + Out("till1.log")), 1);
    EXPECT_EQ(FileBytes("out/till1.log"), Journal(1, march14));
    EXPECT_EQ(FileBytes("out/till1 (2).log"), Journal(1, 2026y / January / 14));  // the first of the year's
    EXPECT_EQ(FileBytes("out/till1 (24).log"), Journal(1, 2026y / December / 15));
    // And once more: every one of them is there already, and nothing more is written.
    const auto files = std::distance(std::filesystem::directory_iterator("out"), {});
    for (const std::string& line : Restore("till1.log", restored))
        EXPECT_TRUE(line.starts_with("restored already ")) << line;
    EXPECT_EQ(restored, 24);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("out"), {}), files);
    for (const auto& entry : std::filesystem::directory_iterator("out"))
        EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();  // no temporary left
}

TEST_F(FindTest, ASearchEndsAtItsLimitsAndARestoreWritesNoMoreThanTheSearchLists)
{
    BuildYear();
    for (const auto& [limits, stopped, found] :
         {std::tuple {WalkLimits {.hits = 5}, "5 entries found, the most one search lists", 5u},
          std::tuple {WalkLimits {.archives = 3}, "3 archives opened, the most one walk opens", 3u}}) {
        SCOPED_TRACE(stopped);
        std::vector<std::string> hits;
        FindVisitor visitor;
        visitor.hit = [&](const FoundEntry& hit, zip_t*, zip_uint64_t) { hits.push_back(LayerPath(hit.layers)); };
        visitor.damaged = [](const std::vector<std::string>&, const std::string&) {};
        const FindOutcome outcome = FindEntries(MakeQuery("till?.log"), {"year"}, visitor, limits);
        EXPECT_EQ(hits.size(), found);
        EXPECT_FALSE(outcome.sound);
        EXPECT_EQ(outcome.stopped, stopped);

        std::filesystem::remove_all("out");
        std::vector<std::string> lines;
        const int restored = RestoreEntries(
            MakeQuery("till?.log"), {"year"}, "out", nullptr,
            [&](const std::string& line, bool failure) { lines.push_back((failure ? "!" : "") + line); }, limits);
        EXPECT_EQ(restored, -1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("out"), {}), static_cast<std::ptrdiff_t>(found));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "!" + StoppedLine(stopped));
    }
}

// Overwrites bytes of `path` at `offset`.
void Spoil(const std::string& path, std::streamoff offset, const std::string& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset >= 0 ? offset : static_cast<std::streamoff>(std::filesystem::file_size(path)) + offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives `entry` of the archive at `path` another CRC in both its records, which agree then and its
// data does not: the local header starts 30 bytes before the name's first copy, the CRC 14 bytes
// into it; the central record 46 bytes before its last, the CRC 16 bytes into it.
void SpoilCrcOf(const std::string& path, const std::string& entry)
{
    const std::string bytes = FileBytes(path);
    Spoil(path, static_cast<std::streamoff>(bytes.find(entry)) - 30 + 14, "\xff\xff\xff\xff");
    Spoil(path, static_cast<std::streamoff>(bytes.rfind(entry)) - 46 + 16, "\xff\xff\xff\xff");
}

TEST_F(FindTest, ADamagedInnerArchiveIsNamedAndTheRestIsFoundAndRestored)
{
    // Before February's Month job: one Day archive loses the end of its central directory, another
    // holds a journal whose bytes no longer match its CRC.
    BuildYear([](year_month_day last) {
        if (last.month() != February)
            return;
        Spoil("day/Day_2026_02_14.zip", -22, std::string(22, 'x'));
        SpoilCrcOf("day/Day_2026_02_15.zip", "till2.log");
    });
    std::vector<std::string> damaged;
    EXPECT_EQ(Find("till1.log", &damaged).size(), 23u);  // every day but the one that cannot be read
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_TRUE(damaged[0].starts_with(Year() + " > Month_2026_02.zip > Day_2026_02_14.zip: ")) << damaged[0];

    damaged.clear();
    EXPECT_TRUE(Find("2026-02-14", &damaged).empty());
    EXPECT_EQ(damaged.size(), 1u);

    int restored = 0;
    const std::vector<std::string> lines = Restore("2026-02", restored);
    EXPECT_EQ(restored, -1);
    const std::string february = Year() + " > Month_2026_02.zip > ";
    EXPECT_EQ(lines,
              (std::vector<std::string> {"!cannot read " + damaged[0],
                                         "restored " + february + "Day_2026_02_15.zip > till1.log -> " + Out("till1.log"),
                                         "!cannot restore " + february + "Day_2026_02_15.zip > till2.log: CRC error",
                                         "restored " + february + "Day_2026_02_15.zip > till3.log -> " + Out("till3.log")}));
    EXPECT_EQ(FileBytes("out/till3.log"), Journal(3, 2026y / February / 15));
    EXPECT_FALSE(std::filesystem::exists("out/till2.log"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("out"), {}), 2);  // no temporary left
}

}  // namespace
