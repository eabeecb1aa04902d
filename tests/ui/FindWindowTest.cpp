#include "WindowTestSupport.h"
#include "ui/uFind.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <zip.h>

namespace {

// The bytes of an archive of `entries` (name -> bytes), written by libzip, each entry of 1 March
// 2026: a date whose archives were written days before the 14th, and are passed over for it unless
// their stamp covers it.
std::string ArchiveOf(const std::map<std::string, std::string>& entries)
{
    std::tm march1 {};
    march1.tm_year = 126;
    march1.tm_mon = 2;
    march1.tm_mday = 1;
    march1.tm_hour = 12;
    march1.tm_isdst = -1;
    const std::time_t written = std::mktime(&march1);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(zip_file_add(archive, name.c_str(), data, 0)), written, 0);
    }
    zip_close(archive);
    zip_stat_t st;
    zip_source_stat(buffer, &st);
    std::string out(st.size, '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, out.data(), st.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

class FindWindow : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        const std::string day = ArchiveOf({{"till1.log", "first till\n"}, {"till2.log", "second till\n"}});
        const std::string month = ArchiveOf({{"Day_2026_03_14.zip", day},
                                             {"Day_2026_03_15.zip", ArchiveOf({{"till1.log", "next day\n"}})},
                                             {"Day_2026_03_16.zip", "PK\3\4 no archive"}});
        folder.Write("archives/Year_2026.zip", ArchiveOf({{"Month_2026_03.zip", month}}));
        form.FolderEdit->setText(QString::fromStdString(NativePath(folder / "archives")));
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    std::vector<std::string> Hits() const
    {
        std::vector<std::string> hits;
        for (int i = 0; i < form.HitList->topLevelItemCount(); ++i)
            hits.push_back(form.HitList->topLevelItem(i)->text(0).toStdString());
        return hits;
    }

    ScratchFolder folder;
    TFindForm form;
};

TEST_F(FindWindow, EveryPartIsReachedByTheKeyboardAndNamed)
{
    EXPECT_EQ(QApplication::focusWidget(), form.PatternEdit);
    const std::vector<QWidget*> order = {form.CbFind,  form.HitList,    form.StatusLabel, form.CbRestore,
                                         form.CbClose, form.FolderEdit, form.CbBrowse,    form.PatternEdit};
    form.CbRestore->setEnabled(true);  // reached once there are hits
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    QStringList names;
    for (QWidget* part : form.findChildren<QWidget*>()) {
        if (part->focusPolicy() == Qt::NoFocus || !part->isVisibleTo(&form) || part->parentWidget() != &form)
            continue;
        const QAccessibleInterface* told = QAccessible::queryAccessibleInterface(part);
        ASSERT_NE(told, nullptr);
        EXPECT_FALSE(told->text(QAccessible::Name).isEmpty()) << part->objectName().toStdString();
        names << told->text(QAccessible::Name);
    }
    EXPECT_EQ(names.size(), 8);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 8);
    for (QLabel* label : {form.FolderLabel, form.PatternLabel, form.HitsLabel})
        EXPECT_EQ((label->buddy()->accessibleName() + ":").toStdString(), label->text().remove('&').toStdString());
}

TEST_F(FindWindow, ADayTypedAndEnterListsItsJournalsWhichRestoreToAFolderChosen)
{
    // The folder browsed for, which the dialog answers with '/' everywhere, shown as the system writes it.
    form.FolderEdit->clear();
    dialogs.folderAnswers.push_back(QString::fromStdString(folder / "archives"));
    QTest::mouseClick(form.CbBrowse, Qt::LeftButton);
    EXPECT_EQ(form.FolderEdit->text().toStdString(), NativePath(folder / "archives"));

    QTest::keyClicks(form.PatternEdit, "2026-03-14");
    QTest::keyClick(form.PatternEdit, Qt::Key_Return);
    const std::string layers = NativePath(folder / "archives/Year_2026.zip") + " > Month_2026_03.zip > Day_2026_03_14.zip > ";
    EXPECT_EQ(Hits(), (std::vector<std::string> {layers + "till1.log", layers + "till2.log"}));
    EXPECT_EQ(form.StatusLabel->text().toStdString(), "2 found.");
    EXPECT_EQ(QApplication::focusWidget(), form.HitList);

    // The second hit alone, selected from the keyboard, restored through the folder dialog.
    QTest::keyClick(form.HitList, Qt::Key_Down);
    ASSERT_EQ(form.HitList->selectedItems().size(), 1);
    dialogs.folderAnswers.push_back(QString::fromStdString(folder / "out"));
    QDir().mkpath(QString::fromStdString(folder / "out"));
    form.CbRestore->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.CbRestore, Qt::Key_Space);
    EXPECT_EQ(dialogs.folderCaptions, (std::vector<std::string> {"Folder of the archives", "Restore to"}));
    EXPECT_EQ(FileBytes(folder / "out/till2.log"), "second till\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder / "out/till1.log")));
    EXPECT_EQ(dialogs.informations,
              std::vector<std::string> {"restored " + layers + "till2.log -> " + NativePath(folder / "out/till2.log")});
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(FindWindow, ADamagedLayerIsNamedBesideTheHits)
{
    form.PatternEdit->setText("till1.log");
    QTest::keyClick(form.CbFind, Qt::Key_Space);
    EXPECT_EQ(Hits().size(), 2u);
    const QString status = form.StatusLabel->text();
    EXPECT_TRUE(status.startsWith("2 found.\ncannot read ")) << status.toStdString();
    EXPECT_TRUE(status.contains("Month_2026_03.zip > Day_2026_03_16.zip: ")) << status.toStdString();

    form.PatternEdit->setText("till9.log");
    QTest::keyClick(form.PatternEdit, Qt::Key_Return);
    EXPECT_TRUE(Hits().empty());
    EXPECT_FALSE(form.CbRestore->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), form.PatternEdit);
}

}  // namespace
